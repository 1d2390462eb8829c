// The real launcher program as a player uses it: started, its PLAY button clicked, its window
// closed with Alt+F4 while the game runs. The game goes on to its end although the console its
// output went to is gone.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include <fstream>

#include "../../core/support_fs.h"
#include "../support.h"
#include "settings.h"
#include "x_input.h"

namespace umbra::ui::test {
namespace {

// What xdotool printed, or empty when it failed.
QString xdotool_output(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), args);
  if (!process.waitForFinished(15000) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The middle of the area of the screen filled with exactly this colour, if there is one.
std::optional<QPoint> find_fill(Rgb fill) {
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  const QColor wanted = qcolor(fill);
  QRect found;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      if (screen.pixelColor(x, y) == wanted) found |= QRect(x, y, 1, 1);
    }
  }
  if (found.width() < 20 || found.height() < 10) return std::nullopt;
  return found.center();
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Lifetime, TheGameOutlivesTheClosedWindow) {
  FakeProject project{true};
  FakeGame game;
  // A game that prints a line every quarter second for three seconds, noting each step in a
  // file, and notes its end.
  const fs::path notes = project.root() / "notes";
  const fs::path binary = project.root() / "build" / "umbra_recomp";
  umbra::test::write_file(binary, "#!/bin/sh\n"
                                  "i=0\n"
                                  "while [ $i -lt 12 ]; do\n"
                                  "  echo \"tick $i\"\n"
                                  "  echo \"tick $i\" >> '" + notes.string() + "'\n"
                                  "  i=$((i+1))\n"
                                  "  sleep 0.25\n"
                                  "done\n"
                                  "echo finished >> '" + notes.string() + "'\n");
  fs::permissions(binary, fs::perms::owner_all);
  LauncherConfig config;
  config.repo_dir = project.root().string();
  config.game_dir = game.root().string();
  ASSERT_TRUE(save_config(config).ok);

  // A copy of the program outside this source tree, started outside it, so that it takes its
  // project folder from the settings rather than finding this one.
  umbra::test::TempDir installed;
  const fs::path program = installed.path() / "umbra-launcher";
  fs::copy_file(UMBRA_TEST_LAUNCHER_EXE, program);
  QProcess launcher;
  launcher.setProgram(QString::fromStdString(program.string()));
  launcher.setWorkingDirectory(QString::fromStdString(installed.path().string()));
  launcher.setProcessChannelMode(QProcess::ForwardedChannels);
  launcher.start();
  ASSERT_TRUE(launcher.waitForStarted());
  const QString window = xdotool_output({QStringLiteral("search"), QStringLiteral("--sync"),
                                         QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                         QStringLiteral("Recomp Launcher")})
                             .section(QLatin1Char('\n'), 0, 0);
  ASSERT_FALSE(window.isEmpty()) << "the launcher's window appears";
  xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
  settle(500);

  // PLAY is the one area in its fill.
  std::optional<QPoint> play;
  ASSERT_TRUE(wait_until([&] { return (play = find_fill(play_fill)).has_value(); }, 10000))
      << "PLAY is shown and enabled";
  xdotool({QStringLiteral("mousemove"), QString::number(play->x()), QString::number(play->y())});
  settle(100);
  click();
  ASSERT_TRUE(wait_until([&] { return lines_of(notes).size() >= 2; }, 10000)) << "the game runs";

  press_key(QStringLiteral("alt+F4"));
  ASSERT_TRUE(wait_until([&] { return launcher.state() == QProcess::NotRunning; }, 5000))
      << "Alt+F4 closes the launcher";
  const std::size_t at_close = lines_of(notes).size();
  ASSERT_LT(at_close, 12u) << "the game was still running when the window closed";

  ASSERT_TRUE(wait_until([&] {
    const auto lines = lines_of(notes);
    return !lines.empty() && lines.back() == "finished";
  }, 10000)) << "the game went on to its end; it stopped after " << lines_of(notes).size()
             << " of 12 lines (" << at_close << " when the window closed)";
  EXPECT_EQ(lines_of(notes).size(), 13u);
}

}  // namespace
}  // namespace umbra::ui::test
