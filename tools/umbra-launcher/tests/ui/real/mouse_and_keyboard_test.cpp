// A shown, active launcher window driven by the X server's mouse and keyboard: the console
// follows the end of every run, the resolution drag values drag, and the wheel scrolls the
// options page instead of changing the value under the pointer.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTextBlock>

#include <fstream>
#include <iterator>

#include "../support.h"
#include "pipeline.h"
#include "settings.h"
#include "ui/console_tab.h"
#include "ui/options_tab.h"
#include "ui/widgets.h"
#include "x_input.h"

namespace umbra::ui::test {
namespace {

// Opens the window on `tab` and waits until the window manager has activated it.
void open_active(Harness& h, LauncherTab tab) {
  h.open(tab);
  h.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*h.window, 10000)) << "the window manager activates it";
  settle(300);
}

std::optional<LauncherConfig> stored_config() {
  std::ifstream in(config_file_path(), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  return parse_config(text, LauncherConfig{});
}

// The console shows its last text line whole.
::testing::AssertionResult end_in_view(QPlainTextEdit* view) {
  QTextCursor end(view->document());
  end.movePosition(QTextCursor::End);
  const QRect caret = view->cursorRect(end);
  const QRect shown = view->viewport()->rect();
  if (shown.contains(caret)) return ::testing::AssertionSuccess();
  QScrollBar* bar = view->verticalScrollBar();
  return ::testing::AssertionFailure()
         << "the last line is at y " << caret.top() << ".." << caret.bottom()
         << " of a view 0.." << shown.bottom() << " high (scroll " << bar->value() << " of "
         << bar->maximum() << ")";
}

TEST(RealWindow, ConsoleFollowsTheEndOfEveryRun) {
  Harness w;
  for (int i = 0; i < 80; ++i) append_log(w.app.log_lines, "earlier line " + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::SetupPlay));
  QPlainTextEdit* view = w.window->findChild<ConsoleTab*>()->view();

  // Build Everything switches to the console; the run ends with the status line appearing
  // above the console in the same frame as the last lines.
  click_on(w.find_in_window<QPushButton>("🔨 Build Everything"));
  ASSERT_TRUE(wait_until([&] { return w.app.tab == LauncherTab::BuildConsole; }, 3000));
  ASSERT_TRUE(wait_until([&] { return w.app.status_line.has_value(); }));
  ASSERT_TRUE(w.app.status_line->ok) << w.app.status_line->text;
  settle(300);
  EXPECT_TRUE(view->document()->lastBlock().text().endsWith(
      QStringLiteral("[done] Completed successfully.")));
  EXPECT_TRUE(end_in_view(view)) << "after the first run";

  // The next run, Play, started from its tab with the console then brought up while the game
  // writes, is followed as well.
  click_on(w.find_in_window<SelectableLabel>("⚔ Setup & Play"));
  QPushButton* play = w.find_in_window<QPushButton>("▶  PLAY GLOAMHOLD 2");
  ASSERT_TRUE(play->isEnabled());
  w.app.status_line.reset();
  click_on(play);
  click_on(w.find_in_window<SelectableLabel>("🖥 Build & Console"));
  ASSERT_TRUE(wait_until([&] { return w.app.status_line.has_value(); }));
  settle(300);
  EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("game-started --vulkan")));
  EXPECT_TRUE(end_in_view(view)) << "after the second run";

  // A third run that ends while the console is not shown: brought up, it shows the end.
  click_on(w.find_in_window<SelectableLabel>("⚔ Setup & Play"));
  w.app.status_line.reset();
  const std::size_t lines_before = w.app.log_lines.size();
  click_on(play);
  ASSERT_TRUE(wait_until([&] { return w.app.status_line.has_value(); }));
  ASSERT_GT(w.app.log_lines.size(), lines_before);
  click_on(w.find_in_window<SelectableLabel>("🖥 Build & Console"));
  EXPECT_TRUE(wait_until([&] { return bool(end_in_view(view)); }, 3000))
      << "after a run that ended behind another tab: " << end_in_view(view).message();

  // Scrolling up by hand stops the following; back at the end it resumes.
  point_at(view->viewport());
  wheel(-5);
  EXPECT_TRUE(wait_until([&] { return !end_in_view(view); }, 3000));
  append_log(w.app.log_lines, "a line while scrolled up");
  w.window->frame();
  settle();
  EXPECT_FALSE(end_in_view(view)) << "the view stays where the player put it";
  wheel(8);
  EXPECT_TRUE(wait_until([&] { return bool(end_in_view(view)); }, 3000));
  append_log(w.app.log_lines, "a line once back at the end");
  w.window->frame();
  settle();
  EXPECT_TRUE(end_in_view(view));
}

TEST(RealWindow, CustomResolutionDragsEightPerPointAndSaves) {
  Harness w;
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::GraphicsOptions));
  const QList<DragValue*> drags = w.window->findChildren<DragValue*>();
  ASSERT_EQ(drags.size(), 2);
  struct Drag {
    DragValue* field;
    int dx;
    uint32_t LauncherConfig::*setting;
    uint32_t expected;
  } cases[] = {{drags[0], 10, &LauncherConfig::res_width, 1024 + 80},
               {drags[1], -5, &LauncherConfig::res_height, 768 - 40}};
  for (const Drag& d : cases) {
    const QPoint start = d.field->rect().center();
    point_at(d.field, start);
    press_button();
    point_at(d.field, start + QPoint(d.dx / 2, 0));
    point_at(d.field, start + QPoint(d.dx, 0));
    release_button();
    wait_until([&] { return w.app.config.*d.setting == d.expected; }, 3000);
    EXPECT_EQ(w.app.config.*d.setting, d.expected);
    const std::optional<LauncherConfig> stored = stored_config();
    ASSERT_TRUE(stored.has_value()) << "the drag saved the settings";
    EXPECT_EQ((*stored).*d.setting, d.expected);
    EXPECT_FALSE(d.field->hasFocus()) << "a drag is no click into the text";
  }
  auto* combo = w.window->findChild<ResolutionCombo*>(QStringLiteral("options_res_combo"));
  EXPECT_EQ(combo->shown_text(), QStringLiteral("1104×728 (Custom)"));

  // A click without moving edits the number as text.
  click_on(drags[0]);
  ASSERT_TRUE(wait_until([&] { return drags[0]->hasFocus(); }, 3000));
  type_text(QStringLiteral("1280"));
  press_key(QStringLiteral("Return"));
  EXPECT_TRUE(wait_until([&] { return w.app.config.res_width == 1280u; }, 3000));
  EXPECT_EQ(stored_config()->res_width, 1280u);
}

TEST(RealWindow, WheelScrollsTheOptionsPageAndChangesOnlyAFocusedValue) {
  Harness w;
  ASSERT_NO_FATAL_FAILURE(open_active(w, LauncherTab::GraphicsOptions));
  auto* page = w.window->findChild<OptionsTab*>();
  QScrollBar* bar = page->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the page needs scrolling at the default size";
  const QList<QSlider*> sliders = page->findChildren<QSlider*>();
  ASSERT_EQ(sliders.size(), 2);
  const QList<DragValue*> drags = page->findChildren<DragValue*>();
  const struct {
    const char* what;
    QWidget* widget;
  } targets[] = {{"FPS slider", sliders[0]},
                 {"resolution combo", page->findChild<ResolutionCombo*>()},
                 {"width drag value", drags[0]},
                 {"anisotropy slider", sliders[1]}};
  const LauncherConfig before = w.app.config;
  SaveCounter saves;
  for (const auto& t : targets) {
    bar->setValue(0);
    settle();
    point_at(t.widget);
    wheel(1);
    EXPECT_TRUE(wait_until([&] { return bar->value() > 0; }, 3000))
        << "the wheel over the " << t.what << " scrolls the page";
    EXPECT_TRUE(w.app.config == before) << "the wheel over the " << t.what << " changes nothing";
  }
  EXPECT_EQ(saves.count(), 0);

  // A click gives the field keyboard focus; the wheel over it then changes its value.
  bar->setValue(0);
  settle();
  click_on(drags[0]);
  ASSERT_TRUE(wait_until([&] { return drags[0]->hasFocus(); }, 3000));
  wheel(-1);
  EXPECT_TRUE(wait_until([&] { return w.app.config.res_width == before.res_width + 1; }, 3000));
  EXPECT_EQ(bar->value(), 0) << "a wheel that changed a value does not scroll";
  EXPECT_GE(saves.count(), 1);
}

}  // namespace
}  // namespace umbra::ui::test
