// The window frame: first start, header while a run goes on, tab bar, status line, timer,
// the enable rules of the build buttons.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "pipeline.h"
#include "settings.h"
#include "support.h"
#include "ui/console_tab.h"
#include "ui/setup_play_tab.h"
#include "ui/widgets.h"

namespace umbra::ui::test {
namespace {

// Drives a LauncherWindow with clicks and reads the outcome from its widgets and from the
// LauncherApp it was built on. Each window test declares the app first and the window after it,
// since the window works on that same app and has to go before it. Widgets are found by their
// visible text, so a changed label breaks a test. Runs finish in the background and are awaited
// with wait_until. The last test needs no window and calls the enable rules directly.
QString console_text(LauncherWindow& window) {
  auto* console = window.findChild<ConsoleTab*>();
  return console->view()->toPlainText();
}

TEST(Window, FirstStartShowsWelcomeLinesNoStatusAndDefaultSize) {
  // A settings folder of its own, so there is no settings file yet.
  QTemporaryDir fresh;
  const QByteArray shared = qgetenv("RECOMPLAUNCHER_DATA");
  qputenv("RECOMPLAUNCHER_DATA", fresh.path().toLocal8Bit());
  // Puts the variable back even when an ASSERT leaves the test early. It is declared before the
  // app and the window, so both are gone by the time the shared folder counts again.
  struct Restore {
    QByteArray value;
    ~Restore() { qputenv("RECOMPLAUNCHER_DATA", value); }
  } restore{shared};
  // Proves that the new folder is in use before the app is created; a leftover settings file would
  // make this an ordinary start.
  ASSERT_FALSE(fs::exists(config_file_path()));
  LauncherApp app = create_launcher_app();
  LauncherWindow window(app);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle(), QStringLiteral("Gloamhold 2 — Recomp Launcher"));
  EXPECT_EQ(window.size(), QSize(780, 620));
  EXPECT_EQ(window.minimumSize(), QSize(660, 500));
  // A size below the minimum is raised in both directions: 400x300 becomes 660x500.
  window.resize(400, 300);
  EXPECT_EQ(window.size(), QSize(660, 500));

  EXPECT_EQ(app.tab, LauncherTab::SetupPlay);
  EXPECT_EQ(window.findChild<QStackedWidget*>()->currentIndex(), 0);
  EXPECT_FALSE(app.status_line.has_value());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("status_line"))->isVisible());
  // The timer may run at first while the tool probes are out, hence a wait of up to 20 seconds
  // instead of a direct check.
  EXPECT_TRUE(wait_until([&] { return !window.frame_timer_active(); }, 20000))
      << "an idle window runs no timer once the tool probes have answered";

  find_text<SelectableLabel>(&window, QStringLiteral("🖥 Build & Console"))->click();
  EXPECT_EQ(console_text(window),
            QStringLiteral("Welcome to the Gloamhold 2 Recomp Launcher.\n"
                           "Select your UMBRA installation folder, click 'Build Everything' once, "
                           "then hit Play!"));
  // Checked last, so the resize and the tab change above are covered as well.
  EXPECT_FALSE(fs::exists(config_file_path())) << "starting saves nothing";
}

TEST(Window, TabBarSelectsTabsAndKeepsStatusLine) {
  FakeProject project(true);
  FakeGame game;
  LauncherApp app = app_for(project.root(), game.root());
  // Set before the window exists, so the window has to show a message it did not produce itself.
  // The false makes it a failure, which is why the bad colour is expected below.
  app.status_line = StatusLine{false, "Could not auto-detect Gloamhold 2 in Steam/GOG libraries."};
  LauncherWindow window(app);
  window.show();
  const struct {
    const char* label;
    LauncherTab tab;
  } cases[] = {{"⚙ Graphics & Options", LauncherTab::GraphicsOptions},
               {"🖥 Build & Console", LauncherTab::BuildConsole},
               {"⚔ Setup & Play", LauncherTab::SetupPlay}};
  // Setup & Play comes last in the table, so another tab is showing by then and its click has to
  // change something.
  for (const auto& c : cases) {
    auto* label = find_text<SelectableLabel>(&window, QString::fromUtf8(c.label));
    ASSERT_NE(label, nullptr) << c.label;
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(app.tab, c.tab);
    EXPECT_TRUE(label->isChecked());
    // The cast ties the order of the stacked pages to the order of the LauncherTab values; moving
    // one without the other fails here.
    EXPECT_EQ(window.findChild<QStackedWidget*>()->currentIndex(), static_cast<int>(c.tab));
    ASSERT_TRUE(app.status_line.has_value());
    // Looked up again after each click, so the test holds whether the window keeps the label or
    // makes a new one.
    auto* text = find_text<QLabel>(&window, QString::fromStdString(app.status_line->text));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text_colour(text), qcolor(status_bad_colour));
  }
}

TEST(Window, BuildEverythingRunsOnTheConsoleTabAndEnablesPlay) {
  FakeProject project(true);
  FakeGame game;
  LauncherApp app = app_for(project.root(), game.root());
  LauncherWindow window(app);
  window.show();
  // These pointers are used until the end of the test, so the window must hide, show and enable
  // the same buttons rather than create new ones for a run.
  auto* play = find_text<QPushButton>(&window, QStringLiteral("▶  PLAY GLOAMHOLD 2"));
  auto* build = find_text<QPushButton>(&window, QStringLiteral("🔨 Build Everything"));
  auto* refresh = find_text<QPushButton>(&window, QStringLiteral("↻ Refresh Status"));
  auto* stop = find_text<QPushButton>(&window, QStringLiteral("■ Stop"));
  ASSERT_TRUE(play && build && refresh && stop);
  EXPECT_FALSE(play->isEnabled()) << "nothing built yet";
  ASSERT_TRUE(build->isEnabled());

  QTest::mouseClick(build, Qt::LeftButton);
  // The click returns after the button's handler has run, so the tab, the header and the timer are
  // checked without waiting.
  EXPECT_EQ(app.tab, LauncherTab::BuildConsole);
  EXPECT_TRUE(stop->isVisible());
  EXPECT_FALSE(refresh->isVisible());
  EXPECT_TRUE(window.frame_timer_active());

  // No status line is set while the build goes on, so its arrival marks the end of the run.
  ASSERT_TRUE(wait_until([&] { return app.status_line.has_value(); }));
  EXPECT_TRUE(app.status_line->ok) << app.status_line->text;
  EXPECT_EQ(app.status_line->text, "Completed successfully.");
  auto* mark = find_text<QLabel>(&window, QStringLiteral("✔"));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(text_colour(mark), qcolor(status_ok_colour));
  EXPECT_TRUE(console_text(window).contains(QStringLiteral("=== Configure CMake (Ninja) ===")));
  // Tested with endsWith because nothing may be logged after the closing line.
  EXPECT_TRUE(console_text(window).endsWith(QStringLiteral("\n[done] Completed successfully.")));
  EXPECT_TRUE(refresh->isVisible());
  EXPECT_FALSE(stop->isVisible());
  EXPECT_FALSE(window.frame_timer_active()) << "the timer ends with the run";
  // No one clicked Refresh Status: the end of the run renewed env_status, and that is what enables
  // Play further down.
  EXPECT_TRUE(app.env_status.built_ok) << "the checklist was refreshed";

  // Play now runs the built game without leaving the tab it was started from.
  find_text<SelectableLabel>(&window, QStringLiteral("⚔ Setup & Play"))->click();
  ASSERT_TRUE(play->isEnabled());
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_EQ(app.tab, LauncherTab::SetupPlay);
  // The build has already left a status line, so the wait also asks for the pipeline to be at
  // rest.
  ASSERT_TRUE(wait_until([&] { return !is_running(app.pipeline) && app.status_line; }));
  EXPECT_TRUE(app.status_line->ok);
  const auto& log = app.log_lines;
  // Compares a whole log line, so an extra or missing game argument fails too.
  EXPECT_NE(std::find(log.begin(), log.end(), "game-started --vulkan --game-dir " +
                                                  game.root().string()),
            log.end());
}

TEST(Window, WhileRunningTheHeaderShowsStopAndTheActionsAreDisabled) {
  FakeProject project(true);
  FakeGame game;
  LauncherApp app = app_for(project.root(), game.root());
  // Stands in for a finished build, so that Play starts out enabled and its later disabling can be
  // put down to the run.
  app.env_status.built_ok = true;
  LauncherWindow window(app);
  window.show();
  const QString actions[] = {QStringLiteral("Auto-Detect"), QStringLiteral("▶  PLAY GLOAMHOLD 2"),
                             QStringLiteral("🔨 Build Everything"),
                             QStringLiteral("Re-lift VAULTEX.EXE"),
                             QStringLiteral("Rebuild C/Vulkan Binary")};
  for (const QString& text : actions) {
    EXPECT_TRUE(find_text<QPushButton>(&window, text)->isEnabled()) << text.toStdString();
  }

  auto* auto_detect = find_text<QPushButton>(&window, QStringLiteral("Auto-Detect"));
  auto* build = find_text<QPushButton>(&window, QStringLiteral("🔨 Build Everything"));
  EXPECT_EQ(auto_detect->toolTip(),
            QStringLiteral("Scan Steam libraries (libraryfolders.vdf), GOG, Heroic, and Wine"));
  EXPECT_EQ(build->toolTip(), QStringLiteral("Lifts VAULTEX.EXE (if needed), configures CMake, "
                                             "and compiles build/umbra_recomp"));

  // Started past the buttons, so no click handler has updated the window and frame() is called by
  // hand. The 30 seconds keep the step alive during the checks; Stop ends it long before.
  ASSERT_TRUE(start_pipeline(app.pipeline, {BuildStep{"Sleeping", "sleep", {"30"}, {}, {}}}));
  window.frame();
  EXPECT_TRUE(auto_detect->toolTip().isEmpty()) << "tooltips show only on enabled buttons";
  EXPECT_TRUE(build->toolTip().isEmpty());
  for (const QString& text : actions) {
    EXPECT_FALSE(find_text<QPushButton>(&window, text)->isEnabled()) << text.toStdString();
  }
  // The Browse buttons share one text, so all buttons are walked through instead of asking
  // find_text for a single one.
  for (QPushButton* browse : window.findChildren<QPushButton*>()) {
    if (browse->text() == QStringLiteral("Browse...")) {
      EXPECT_FALSE(browse->isEnabled());
    }
  }
  // A run locks the actions but not the text fields.
  for (QLineEdit* field : window.findChildren<QLineEdit*>()) EXPECT_TRUE(field->isEnabled());
  auto* step = find_text<QLabel>(&window, QStringLiteral("Sleeping"));
  ASSERT_NE(step, nullptr);
  EXPECT_TRUE(step->isVisible());
  EXPECT_EQ(text_colour(step), qcolor(step_text_colour));
  EXPECT_TRUE(window.findChild<BusySpinner*>()->isVisible());
  EXPECT_FALSE(find_text<QPushButton>(&window, QStringLiteral("↻ Refresh Status"))->isVisible());

  // Stop while the step's child runs kills it: the step fails.
  bool child_running = false;
  // The child is read under its mutex, held for one check at a time. A status line ends the wait
  // too, so a step that could not start shows its log at once instead of running into the time
  // limit.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(app.pipeline.child->mutex);
    child_running = app.pipeline.child->child.has_value();
    return child_running || app.status_line.has_value();
  }));
  ASSERT_TRUE(child_running) << join_log(app.log_lines);
  QTest::mouseClick(find_text<QPushButton>(&window, QStringLiteral("■ Stop")), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return app.status_line.has_value(); }));
  EXPECT_FALSE(app.status_line->ok);
  // The text is the step's label followed by "failed", here from the label "Sleeping".
  EXPECT_EQ(app.status_line->text, "Sleeping failed");
  auto* mark = find_text<QLabel>(&window, QStringLiteral("✖"));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(text_colour(mark), qcolor(status_bad_colour));
  EXPECT_FALSE(step->isVisible());
  EXPECT_FALSE(window.findChild<BusySpinner*>()->isVisible());
  EXPECT_TRUE(find_text<QPushButton>(&window, QStringLiteral("↻ Refresh Status"))->isVisible());
  EXPECT_TRUE(find_text<QPushButton>(&window, QStringLiteral("Auto-Detect"))->isEnabled());
}

TEST(Window, EnableRulesOfTheBuildButtons) {
  EnvStatus full;
  // The base row, in which everything is allowed; each case below changes one thing in it, or only
  // the running flag.
  full.project_ok = full.data_ok = full.generated_ok = full.built_ok = true;
  full.game_exe = "/games/g2/VAULTEX.EXE";
  full.checks = {{"cmake", "cmake version 3.25", true}};
  full.compilers_known = true;
  // Play needs a binary and the game data. Build needs the project, the game executable and no
  // tool row that is not ok, so an empty list passes. Rebuild needs the project, lifted code and
  // known compilers, but neither the executable nor good tool rows. A run blocks all three.
  struct Case {
    const char* what;
    std::function<void(EnvStatus&)> change;
    bool running, play, build, rebuild;
  } cases[] = {
      {"all there", [](EnvStatus&) {}, false, true, true, true},
      {"running", [](EnvStatus&) {}, true, false, false, false},
      {"no binary", [](EnvStatus& e) { e.built_ok = false; }, false, false, true, true},
      {"no data", [](EnvStatus& e) { e.data_ok = false; }, false, false, true, true},
      {"no game exe", [](EnvStatus& e) { e.game_exe.reset(); }, false, true, false, true},
      {"a tool missing", [](EnvStatus& e) { e.checks[0].ok = false; }, false, true, false, true},
      {"no tool rows", [](EnvStatus& e) { e.checks.clear(); }, false, true, true, true},
      {"not lifted", [](EnvStatus& e) { e.generated_ok = false; }, false, true, true, false},
      {"a tool still checking",
       [](EnvStatus& e) { e.checks[0] = {"cmake", checking_detail, false, true}; }, false, true,
       false, true},
      {"the compilers still checking", [](EnvStatus& e) { e.compilers_known = false; }, false,
       true, true, false},
      {"no project", [](EnvStatus& e) { e.project_ok = false; }, false, true, false, false},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so that one change does not reach the next row.
    EnvStatus env = full;
    c.change(env);
    EXPECT_EQ(can_play(env, c.running), c.play) << c.what;
    EXPECT_EQ(can_build(env, c.running), c.build) << c.what;
    EXPECT_EQ(can_rebuild(env, c.running), c.rebuild) << c.what;
  }
}

}  // namespace
}  // namespace umbra::ui::test
