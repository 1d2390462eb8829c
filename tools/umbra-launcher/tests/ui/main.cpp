// The window tests run the real widgets offscreen, with the settings file in a throw-away
// folder. Started as `umbra_launcher_ui_tests --render <folder>` the program instead renders
// each tab of a launcher on this machine's real state to PNG files in that folder.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app.h"
#include "pipeline.h"
#include "support.h"
#include "ui/launcher_window.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

int render_tabs(const QString& folder) {
  using namespace umbra;
  QDir().mkpath(folder);
  LauncherApp app = create_launcher_app();
  // The pictures show the checklist with the probes' answers.
  umbra::ui::test::wait_until([&] { return !pump_probes(app); }, 60000);
  app.log_lines.insert(app.log_lines.end(),
                       {"", "=== a line starting with three equals signs", step_header(BuildStep{
                            "Configure CMake (Ninja)", "cmake", {"-B", "build", "-G", "Ninja"},
                            {}, {}}),
                        "src/game.c:12:5: warning: unused variable 'x'",
                        "src/game.c:40:1: error: expected ';'", "[error] Failed to start 'glslc'",
                        "Error: capital E is an ordinary line", "\n[done] Completed successfully."});
  ui::LauncherWindow window(app);
  window.show();
  QApplication::processEvents();
  struct Shot {
    LauncherTab tab;
    const char* file;
  };
  const Shot shots[] = {{LauncherTab::SetupPlay, "setup_play.png"},
                        {LauncherTab::GraphicsOptions, "graphics_options.png"},
                        {LauncherTab::BuildConsole, "build_console.png"}};
  for (const Shot& shot : shots) {
    app.tab = shot.tab;
    window.frame();
    QTest::qWait(100);
    const QString path = QDir(folder).filePath(QString::fromUtf8(shot.file));
    if (!window.grab().save(path)) {
      std::fprintf(stderr, "could not write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
  }
  // The resolution picker's list, open on the Graphics & Options tab.
  {
    app.tab = LauncherTab::GraphicsOptions;
    window.frame();
    auto* combo = window.findChild<ui::ResolutionCombo*>(QStringLiteral("options_res_combo"));
    combo->showPopup();
    QTest::qWait(100);
    const QString path = QDir(folder).filePath(QStringLiteral("resolution_popup.png"));
    combo->view()->window()->grab().save(path);
    combo->hidePopup();
    std::printf("%s\n", path.toLocal8Bit().constData());
  }
  // Graphics & Options with OpenGL, the enhancements off and a custom resolution (nothing is
  // saved: the settings are only changed in memory).
  {
    const LauncherConfig kept = app.config;
    app.config.renderer = Renderer::OpenGL;
    app.config.enhancements_enabled = false;
    app.config.res_width = 1000;
    app.config.res_height = 700;
    window.frame();
    QTest::qWait(100);
    const QString path = QDir(folder).filePath(QStringLiteral("graphics_options_opengl.png"));
    window.grab().save(path);
    std::printf("%s\n", path.toLocal8Bit().constData());
    app.config = kept;
  }
  // Setup & Play without a project folder and with a tool missing, and a failure message.
  {
    LauncherApp lost;
    lost.env_status = check_environment("", "");
    lost.env_status.checks.push_back({"glslc", "glslc not found in PATH", false});
    lost.status_line = StatusLine{false, "VAULTEX.EXE not found. Please select your Gloamhold 2 "
                                         "folder first."};
    ui::LauncherWindow missing(lost);
    missing.show();
    QTest::qWait(100);
    const QString path = QDir(folder).filePath(QStringLiteral("setup_play_missing.png"));
    missing.grab().save(path);
    std::printf("%s\n", path.toLocal8Bit().constData());
  }
  const auto save = [&](QWidget& shown, const char* file) {
    const QString path = QDir(folder).filePath(QString::fromUtf8(file));
    const bool saved = shown.grab().save(path);
    std::printf("%s\n", path.toLocal8Bit().constData());
    return saved;
  };
  // The console at the end of a run longer than the view: its last lines and the status line.
  start_pipeline(app.pipeline,
                 {BuildStep{"Print 60 lines", "sh",
                            {"-c", "i=1; while [ $i -le 60 ]; do echo \"output line $i\"; "
                                   "i=$((i+1)); done"},
                            {}, {}}});
  app.tab = LauncherTab::BuildConsole;
  window.frame();
  umbra::ui::test::wait_until([&] { return app.status_line.has_value(); }, 10000);
  QTest::qWait(200);
  if (!save(window, "console_end_of_run.png")) return 1;
  // The header while a run is going on, at the default and at the minimum size.
  start_pipeline(app.pipeline, {BuildStep{"Compile umbra_recomp (-j8)", "sleep", {"5"}, {}, {}}});
  window.frame();
  umbra::ui::test::wait_until([&] { return app.pipeline.current_step.size() > 0; }, 2000);
  QTest::qWait(100);
  bool saved = save(window, "running.png");
  window.resize(ui::minimum_width, ui::minimum_height);
  QTest::qWait(100);
  saved = save(window, "running_minimum_size.png") && saved;
  cancel_pipeline(app.pipeline);
  umbra::ui::test::wait_until([&] { return !is_running(app.pipeline); }, 5000);
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const bool render = argc == 3 && std::strcmp(argv[1], "--render") == 0;
  // Never the player's settings file.
  QTemporaryDir data;
  if (!render || !std::getenv("RECOMPLAUNCHER_DATA")) {
    setenv("RECOMPLAUNCHER_DATA", data.path().toLocal8Bit().constData(), 1);
  }
  QTemporaryDir runtime;
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  }
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  umbra::ui::apply_theme(application);
  if (render) return render_tabs(QString::fromLocal8Bit(argv[2]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
