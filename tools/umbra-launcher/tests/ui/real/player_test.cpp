// The window as a player reads and drives it on a real display: the console keeps the lines
// being read while the cap drops old ones, the FPS limit can be set to any common rate, every
// control can be seen and reached from the keyboard, nothing moves when the status line comes,
// the folder picker starts at the folder set, a compile shows how far it is, the compiler
// launcher's settings show on the checklist, and a hanging tool probe holds nothing up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "../../core/support_fs.h"
#include "../support.h"
#include "pipeline.h"
#include "settings.h"
#include "ui/console_tab.h"
#include "ui/setup_play_tab.h"
#include "ui/options_tab.h"
#include "ui/widgets.h"
#include "x_input.h"

namespace umbra::ui::test {
namespace {

void open_active(Harness& h, LauncherTab tab) {
  h.open(tab);
  h.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*h.window, 10000)) << "the window manager activates it";
  settle(300);
}

// What reached the screen inside the widget.
QImage on_screen(QWidget* widget) {
  QWidget* top = widget->window();
  const QPoint at = widget->mapTo(top, QPoint(0, 0));
  return top->screen()
      ->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage();
}

// A picture for the eye, when the run asks for them (UMBRA_TEST_PICTURES names a folder).
void keep_picture(QWidget* widget, const char* name) {
  const char* folder = std::getenv("UMBRA_TEST_PICTURES");
  if (!folder || !*folder) return;
  on_screen(widget).save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name));
}

double luminance(const QColor& c) {
  const auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The contrast ratio of two colours, as the accessibility guidelines define it.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast against `ground` along a row of the picture.
double edge_contrast(const QImage& image, int y, int x_from, int x_to, const QColor& ground) {
  double best = 1;
  for (int x = x_from; x <= x_to; ++x) best = std::max(best, contrast(image.pixelColor(x, y), ground));
  return best;
}

int accent_pixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - accent.r) < 12 && std::abs(c.green() - accent.g) < 12 &&
          std::abs(c.blue() - accent.b) < 12) {
        ++count;
      }
    }
  }
  return count;
}

QLineEdit* game_field_of(QWidget& window) {
  for (QLineEdit* field : window.findChildren<QLineEdit*>()) {
    if (field->isVisible()) return field;
  }
  return nullptr;
}

QLineEdit* game_field(Harness& h) { return game_field_of(*h.window); }

// The text of the first line the console shows at its top.
QString top_line(QPlainTextEdit* view) {
  return view->cursorForPosition(QPoint(4, 4)).block().text();
}

::testing::AssertionResult end_in_view(QPlainTextEdit* view) {
  QTextCursor end(view->document());
  end.movePosition(QTextCursor::End);
  if (view->viewport()->rect().contains(view->cursorRect(end))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the last line is out of view";
}

TEST(Player, ConsoleKeepsTheLinesBeingReadWhileTheCapDropsOldOnes) {
  Harness w;
  w.app.log_lines.clear();
  for (int i = 0; i < 3990; ++i) append_log(w.app.log_lines, "line " + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::BuildConsole));
  QPlainTextEdit* view = w.window->findChild<ConsoleTab*>()->view();
  ASSERT_TRUE(end_in_view(view));

  // The player scrolls up some way (Auto-scroll stays on) and reads.
  point_at(view->viewport());
  wheel(-40);
  const QString reading = top_line(view);
  ASSERT_TRUE(reading.startsWith(QStringLiteral("line 3"))) << reading.toStdString();
  ASSERT_FALSE(end_in_view(view));

  // The log passes its cap twice over while the player reads: 1000 entries go.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) append_log(w.app.log_lines, "new line " + std::to_string(i));
    w.window->frame();
    settle(100);
    EXPECT_EQ(top_line(view), reading) << "after round " << round;
  }
  ASSERT_LT(w.app.log_lines.size(), 4000u);
  ASSERT_EQ(view->document()->blockCount(), static_cast<int>(w.app.log_lines.size()));
  EXPECT_EQ(view->document()->firstBlock().text(), QString::fromStdString(w.app.log_lines.front()));

  // A new run brings the console back to the end, as Auto-scroll is on.
  ASSERT_TRUE(start_pipeline(w.app.pipeline, {BuildStep{"Echo", "echo", {"fresh"}, {}, {}}}));
  w.window->frame();
  ASSERT_TRUE(wait_until([&] { return w.app.status_line.has_value(); }));
  settle();
  EXPECT_TRUE(end_in_view(view));
  keep_picture(&*w.window, "console-after-new-run.png");
}

TEST(Player, FpsLimitTakesEveryCommonRateByMouseKeyboardAndTyping) {
  Harness w;
  w.app.config.fps_limit = 60;
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::GraphicsOptions));
  auto* page = w.window->findChild<OptionsTab*>();
  QSlider* fps = page->findChildren<QSlider*>().front();
  QSpinBox* box = nullptr;
  for (QSpinBox* b : page->findChildren<QSpinBox*>()) {
    if (b->suffix() == QStringLiteral(" FPS")) box = b;
  }
  ASSERT_NE(box, nullptr) << "a spin box beside the slider";
  EXPECT_EQ(box->text(), QStringLiteral("60 FPS"));
  keep_picture(&*w.window, "options-fps.png");

  // The track grows with the window, to at least one pixel per value.
  QStyleOptionSlider option;
  option.initFrom(fps);
  option.orientation = Qt::Horizontal;
  option.minimum = fps->minimum();
  option.maximum = fps->maximum();
  const auto span = [&] {
    option.rect = fps->rect();
    const QRect handle =
        fps->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, fps);
    return fps->width() - handle.width();
  };
  const int narrow = span();
  w.window->resize(1100, 700);
  settle(300);
  EXPECT_GT(span(), narrow) << "the slider grows with the window";
  ASSERT_GE(span(), 240) << "every value has a pixel of its own";

  // A drag of the handle to each common rate's place sets exactly that rate.
  for (int rate : {75, 90, 120, 165}) {
    option.rect = fps->rect();
    option.sliderPosition = fps->value();
    const QRect handle =
        fps->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, fps);
    const int half = handle.width() / 2;
    const int x = QStyle::sliderPositionFromValue(0, 240, rate, span()) + half;
    point_at(fps, handle.center());
    press_button();
    point_at(fps, QPoint((handle.center().x() + x) / 2, handle.center().y()));
    point_at(fps, QPoint(x, handle.center().y()));
    release_button();
    EXPECT_TRUE(wait_until([&] { return w.app.config.fps_limit == uint32_t(rate); }, 2000))
        << "dragged to " << rate << ", got " << w.app.config.fps_limit;
  }

  // A click on the track beyond the handle moves it by 10; PgUp and PgDn too.
  const uint32_t before = w.app.config.fps_limit;
  point_at(fps, QPoint(fps->width() - 3, fps->height() / 2));
  click();
  EXPECT_TRUE(wait_until([&] { return w.app.config.fps_limit == before + 10; }, 2000))
      << w.app.config.fps_limit;
  ASSERT_TRUE(fps->hasFocus());
  press_key(QStringLiteral("Prior"));
  EXPECT_EQ(w.app.config.fps_limit, before + 20);
  press_key(QStringLiteral("Next"));
  press_key(QStringLiteral("Next"));
  press_key(QStringLiteral("Next"));
  EXPECT_EQ(w.app.config.fps_limit, before - 10);

  // A typed value, taken on Return and saved.
  click_on(box);
  ASSERT_TRUE(wait_until([&] { return box->hasFocus(); }, 2000));
  press_key(QStringLiteral("ctrl+a"));
  type_text(QStringLiteral("144"));
  press_key(QStringLiteral("Return"));
  EXPECT_TRUE(wait_until([&] { return w.app.config.fps_limit == 144u; }, 2000));
  EXPECT_EQ(fps->value(), 144);
}

TEST(Player, FieldsAndBoxesHaveOutlinesAndFocusShows) {
  Harness w;
  w.app.config.fullscreen = false;
  w.app.env_status.built_ok = true;
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::SetupPlay));
  const QColor panel = qcolor(panel_fill);

  // The folder field's edge stands out from the panel as a control should (3:1).
  QLineEdit* field = game_field(w);
  const QImage field_image = on_screen(field);
  EXPECT_GE(edge_contrast(field_image, field->height() / 2, 0, 1, panel), 3.0)
      << "the folder field's outline";

  // So does an unchecked box.
  QCheckBox* box = w.find<QCheckBox>("Borderless Fullscreen");
  ASSERT_FALSE(box->isChecked());
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  EXPECT_GE(edge_contrast(on_screen(box), indicator.center().y(), indicator.left(),
                          indicator.left() + 1, panel),
            3.0)
      << "an unchecked box's outline";

  // The keyboard reaches PLAY and a tab label, and each shows that it has the focus.
  QPushButton* play = w.find<QPushButton>("▶  PLAY GLOAMHOLD 2");
  auto* tab = w.find_in_window<SelectableLabel>("⚙ Graphics & Options");
  const int play_plain = accent_pixels(on_screen(play));
  const int tab_plain = accent_pixels(on_screen(tab));
  bool play_seen = false, tab_seen = false;
  for (int i = 0; i < 40 && !(play_seen && tab_seen); ++i) {
    press_key(QStringLiteral("Tab"));
    if (play->hasFocus()) {
      play_seen = true;
      keep_picture(&*w.window, "focus-on-play.png");
      EXPECT_GT(accent_pixels(on_screen(play)), play_plain + 20) << "PLAY shows its focus";
    }
    if (tab->hasFocus()) {
      tab_seen = true;
      keep_picture(&*w.window, "focus-on-tab.png");
      EXPECT_GT(accent_pixels(on_screen(tab)), tab_plain + 20) << "the tab label shows its focus";
    }
  }
  EXPECT_TRUE(play_seen) << "Tab reaches PLAY";
  EXPECT_TRUE(tab_seen) << "Tab reaches the tab labels";

  // Return on a focused button clicks it.
  for (int i = 0; i < 40 && !tab->hasFocus(); ++i) press_key(QStringLiteral("Tab"));
  ASSERT_TRUE(tab->hasFocus());
  press_key(QStringLiteral("Return"));
  EXPECT_TRUE(wait_until([&] { return w.app.tab == LauncherTab::GraphicsOptions; }, 2000))
      << "Return selects the focused tab";
}

TEST(Player, KeysSwitchTabsFromAnywhere) {
  Harness w;
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::SetupPlay));
  // Typing in the folder field, then reading the console: the keys work in both.
  click_on(game_field(w));
  const struct {
    const char* keys;
    LauncherTab after;
  } steps[] = {
      {"ctrl+Tab", LauncherTab::GraphicsOptions},  {"ctrl+Tab", LauncherTab::BuildConsole},
      {"ctrl+Tab", LauncherTab::SetupPlay},        {"ctrl+shift+Tab", LauncherTab::BuildConsole},
      {"ctrl+Prior", LauncherTab::GraphicsOptions}, {"ctrl+Next", LauncherTab::BuildConsole},
      {"ctrl+Next", LauncherTab::SetupPlay},        {"alt+3", LauncherTab::BuildConsole},
      {"alt+2", LauncherTab::GraphicsOptions},      {"alt+1", LauncherTab::SetupPlay},
  };
  for (const auto& s : steps) {
    press_key(QString::fromUtf8(s.keys));
    EXPECT_EQ(w.app.tab, s.after) << s.keys;
  }
  press_key(QStringLiteral("alt+3"));
  click_on(w.window->findChild<ConsoleTab*>()->view()->viewport());
  press_key(QStringLiteral("ctrl+Tab"));
  EXPECT_EQ(w.app.tab, LauncherTab::SetupPlay) << "ctrl+Tab from the console";
  press_key(QStringLiteral("alt+3"));
  press_key(QStringLiteral("ctrl+Prior"));
  EXPECT_EQ(w.app.tab, LauncherTab::GraphicsOptions) << "ctrl+PgUp from the console";
}

TEST(Player, StatusLineMovesNothingAndThePickerStartsAtTheGameFolder) {
  Harness w;
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::SetupPlay));
  QPushButton* build = w.find<QPushButton>("🔨 Build Everything");
  const QPoint before = build->mapTo(&*w.window, QPoint(0, 0));
  w.app.status_line = StatusLine{false, "Could not auto-detect Gloamhold 2 in Steam/GOG libraries."};
  w.window->frame();
  settle();
  EXPECT_EQ(build->mapTo(&*w.window, QPoint(0, 0)), before) << "a status line appearing";
  w.app.status_line = StatusLine{true, "Completed successfully."};
  w.window->frame();
  settle();
  EXPECT_EQ(build->mapTo(&*w.window, QPoint(0, 0)), before) << "another message";

  // Browse opens the picker in the game folder; Escape closes it and changes nothing.
  QString opened_in;
  bool seen = false;
  QTimer watch;
  watch.setInterval(50);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || seen) return;
    seen = true;
    opened_in = dialog->directory().absolutePath();
    keep_picture(dialog, "folder-picker.png");
    dialog->reject();
  });
  watch.start();
  QPushButton* browse = nullptr;
  for (QPushButton* b : w.window->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("Browse...") && b->isVisible()) browse = b;
  }
  ASSERT_NE(browse, nullptr);
  const std::string game_dir = w.app.config.game_dir;
  click_on(browse);
  ASSERT_TRUE(wait_until([&] { return seen; }, 10000)) << "the picker opened";
  EXPECT_EQ(opened_in.toStdString(), fs::canonical(game_dir).string());
  EXPECT_EQ(w.app.config.game_dir, game_dir);
}

TEST(Player, CompileShowsHowFarItIs) {
  Harness w;
  // Six build edges, one after the other, each taking a moment.
  umbra::test::write_file(
      w.project.root() / "CMakeLists.txt",
      "cmake_minimum_required(VERSION 3.20)\n"
      "project(fake_game NONE)\n"
      "set(previous \"\")\n"
      "foreach(i RANGE 1 6)\n"
      "  set(out ${CMAKE_BINARY_DIR}/part${i}.txt)\n"
      "  add_custom_command(OUTPUT ${out} COMMAND sleep 0.4 COMMAND ${CMAKE_COMMAND} -E touch "
      "${out} DEPENDS ${previous} COMMENT \"part ${i}\")\n"
      "  set(previous ${out})\n"
      "endforeach()\n"
      "add_custom_target(parts ALL DEPENDS ${previous})\n");
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::SetupPlay));
  click_on(w.find<QPushButton>("Rebuild C/Vulkan Binary"));
  ASSERT_TRUE(wait_until([&] { return w.app.tab == LauncherTab::BuildConsole; }, 3000));
  QProgressBar* bar = w.window->findChild<ConsoleTab*>()->progress();
  ASSERT_TRUE(wait_until([&] { return bar->isVisible() && bar->value() >= 2; }, 20000))
      << "the bar shows the compile's progress";
  EXPECT_LT(bar->value(), bar->maximum());
  const QString count = QStringLiteral("%1/%2").arg(bar->value()).arg(bar->maximum());
  EXPECT_EQ(bar->text(), count);
  auto* step = find_text<ElidedLabel>(&*w.window, QStringLiteral("Compile umbra_recomp (-j%1) — %2")
                                                      .arg(processor_count())
                                                      .arg(count));
  EXPECT_NE(step, nullptr) << "the step text shows the count too";
  keep_picture(&*w.window, "compile-progress.png");
  ASSERT_TRUE(wait_until([&] { return w.app.status_line.has_value(); }, 20000));
  EXPECT_TRUE(w.app.status_line->ok) << w.app.status_line->text;
  settle();
  EXPECT_FALSE(bar->isVisible()) << "no bar once the run is over";
}

TEST(Player, CompilerLauncherSettingsShowOnTheChecklist) {
  Harness w;
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::GraphicsOptions));
  auto* page = w.window->findChild<OptionsTab*>();
  QCheckBox* use = w.find<QCheckBox>("Compiler cache or launcher (ccache / sccache from PATH)");
  QLineEdit* command = nullptr;
  for (QLineEdit* field : page->findChildren<QLineEdit*>()) {
    if (field->placeholderText().startsWith(QStringLiteral("ccache or sccache"))) command = field;
  }
  ASSERT_NE(command, nullptr);
  QSpinBox* extra = nullptr;
  for (QSpinBox* box : page->findChildren<QSpinBox*>()) {
    if (box->maximum() == 1024) extra = box;
  }
  ASSERT_NE(extra, nullptr);
  page->ensureWidgetVisible(extra);
  settle();
  keep_picture(&*w.window, "options-launcher.png");
  const auto launcher_row = [&] { return w.app.env_status.checks.back(); };

  click_on(use);
  EXPECT_FALSE(w.app.config.use_compiler_launcher);
  EXPECT_EQ(launcher_row(), (ToolCheck{compiler_launcher_label, "off (in the settings)", true}));
  EXPECT_FALSE(command->isEnabled());
  click_on(use);
  EXPECT_TRUE(w.app.config.use_compiler_launcher);

  click_on(command);
  type_text(QStringLiteral("no-such-distcc"));
  EXPECT_EQ(w.app.config.compiler_launcher, "no-such-distcc");
  EXPECT_EQ(launcher_row(),
            (ToolCheck{compiler_launcher_label, "no-such-distcc not found in PATH", false}));
  EXPECT_FALSE(can_build(w.app.env_status, false)) << "a launcher that is not there stops Build";

  click_on(extra);
  press_key(QStringLiteral("ctrl+a"));
  type_text(QStringLiteral("24"));
  press_key(QStringLiteral("Return"));
  EXPECT_EQ(w.app.config.extra_jobs, 24u);
  EXPECT_EQ(build_steps(w.app.config, w.app.env_status)[1].title,
            "Compile umbra_recomp (-j" + std::to_string(processor_count() + 24) + ")");
  std::ifstream in(config_file_path(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const std::optional<LauncherConfig> stored = parse_config(text, LauncherConfig{});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->compiler_launcher, "no-such-distcc");
  EXPECT_EQ(stored->extra_jobs, 24u);
}

// PATH with a folder in front for the length of a test.
struct PathInFront {
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit PathInFront(const fs::path& folder) {
    setenv("PATH", (folder.string() + ":" + old).c_str(), 1);
  }
  ~PathInFront() { setenv("PATH", old.c_str(), 1); }
};

int lines_in(const fs::path& file) {
  std::ifstream in(file);
  int count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

TEST(Player, AHangingToolProbeLeavesTheWindowResponsive) {
  // A pkg-config that never answers (within the test), noting each start.
  umbra::test::TempDir tools;
  const fs::path starts = tools.path() / "starts";
  umbra::test::write_file(tools.path() / "pkg-config",
                          "#!/bin/sh\necho \"$@\" >> '" + starts.string() + "'\nexec sleep 20\n");
  fs::permissions(tools.path() / "pkg-config", fs::perms::owner_all);
  PathInFront path(tools.path());

  FakeProject project{true};
  FakeGame game;
  QElapsedTimer clock;
  clock.start();
  LauncherApp app;
  app.config.repo_dir = project.root().string();
  app.config.game_dir = game.root().string();
  refresh_status(app);
  LauncherWindow window(app);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
  // Not held up by the probes (four of which would each take the 30 s limit); the rest is
  // the X server's and the window manager's time.
  EXPECT_LT(clock.elapsed(), 3000) << "the window is up at once";
  EXPECT_TRUE(app.env_status.game_exe.has_value()) << "the folder rows are checked at once";

  // It answers a click at once.
  clock.restart();
  click_on(find_text<SelectableLabel>(&window, QStringLiteral("⚙ Graphics & Options")));
  EXPECT_TRUE(wait_until([&] { return app.tab == LauncherTab::GraphicsOptions; }, 1000));
  EXPECT_LT(clock.elapsed(), 1000) << "the click is answered within a second";
  click_on(find_text<SelectableLabel>(&window, QStringLiteral("⚔ Setup & Play")));

  // The rows of the hanging probes wait, the others answer as they come; Build waits for all.
  auto row = [&](const char* label) -> const ToolCheck& {
    for (const ToolCheck& r : app.env_status.checks) {
      if (r.label == label) return r;
    }
    static const ToolCheck none;
    ADD_FAILURE() << "no row " << label;
    return none;
  };
  ASSERT_TRUE(wait_until([&] { return !row("cmake").pending && !row("C/C++ compiler").pending; },
                         20000));
  EXPECT_EQ(row("SDL2"), (ToolCheck{"SDL2", checking_detail, false, true}));
  EXPECT_TRUE(row("Vulkan").pending);
  auto* header = find_text<QToolButton>(&window, QStringLiteral("System Build Dependencies (checking…)"));
  ASSERT_NE(header, nullptr);
  header->click();
  settle(200);
  keep_picture(&window, "probes-checking.png");
  EXPECT_FALSE(find_text<QPushButton>(&window, QStringLiteral("🔨 Build Everything"))->isEnabled());
  EXPECT_EQ(lines_in(starts), 4) << "four pkg-config probes";

  // Typing in the game folder re-checks the folder rows at once and probes no tool again.
  QLineEdit* field = game_field_of(window);
  click_on(field);
  press_key(QStringLiteral("End"));
  clock.restart();
  type_text(QStringLiteral("/x"));
  EXPECT_TRUE(wait_until([&] { return app.config.game_dir == game.root().string() + "/x"; }, 1000));
  EXPECT_LT(clock.elapsed(), 1000) << "two keystrokes";
  EXPECT_FALSE(app.env_status.game_exe.has_value());
  EXPECT_TRUE(row("SDL2").pending);
  EXPECT_EQ(lines_in(starts), 4);

  // Refresh Status probes everything again.
  click_on(find_text<QPushButton>(&window, QStringLiteral("↻ Refresh Status")));
  EXPECT_TRUE(wait_until([&] { return lines_in(starts) == 8; }, 5000)) << lines_in(starts);
}

}  // namespace
}  // namespace umbra::ui::test
