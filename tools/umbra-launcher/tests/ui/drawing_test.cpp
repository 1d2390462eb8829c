// What the window draws, read back from grabs of its widgets: the fills of Play and Stop, the
// colour of a custom resolution in the closed picker, and a header in which the step text
// shows whole at the default size and nothing covers anything at the minimum size.
#include <gtest/gtest.h>

#include <QPushButton>

#include "pipeline.h"
#include "support.h"
#include "ui/widgets.h"

namespace umbra::ui::test {
namespace {

QColor pixel(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

// The brightest pixel of a grab inside `area`: the colour of a text's fully covered parts.
QColor brightest(QWidget* widget, QRect area) {
  const QImage image = widget->grab().toImage();
  QColor best(0, 0, 0);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue()) best = c;
    }
  }
  return best;
}

struct ShownWindow {
  FakeProject project{true};
  FakeGame game;
  LauncherApp app = app_for(project.root(), game.root());
  std::optional<LauncherWindow> window;

  void open(LauncherTab tab) {
    app.tab = tab;
    window.emplace(app);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*window));
  }
  void start_run(const std::string& step_title) {
    ASSERT_TRUE(start_pipeline(app.pipeline, {BuildStep{step_title, "sleep", {"30"}, {}, {}}}));
    window->frame();
  }
  void stop_run() {
    cancel_pipeline(app.pipeline);
    ASSERT_TRUE(wait_until([&] { return !is_running(app.pipeline); }));
  }
};

TEST(Drawing, PlayAndStopShowExactlyTheirFills) {
  ShownWindow w;
  w.app.env_status.built_ok = true;
  ASSERT_NO_FATAL_FAILURE(w.open(LauncherTab::SetupPlay));
  auto* play = find_text<QPushButton>(&*w.window, QStringLiteral("▶  PLAY GLOAMHOLD 2"));
  ASSERT_TRUE(play->isEnabled());
  const int middle = play->height() / 2;
  // Above and below the text, and beside it.
  EXPECT_EQ(pixel(play, {play->width() / 2, 4}), qcolor(play_fill));
  EXPECT_EQ(pixel(play, {play->width() / 2, play->height() - 5}), qcolor(play_fill));
  EXPECT_EQ(pixel(play, {2, middle}), qcolor(play_fill));

  ASSERT_NO_FATAL_FAILURE(w.start_run("Sleeping"));
  auto* stop = find_text<QPushButton>(&*w.window, QStringLiteral("■ Stop"));
  ASSERT_TRUE(stop->isVisible());
  EXPECT_EQ(pixel(stop, {stop->width() / 2, 3}), qcolor(stop_fill));
  EXPECT_EQ(pixel(stop, {2, stop->height() / 2}), qcolor(stop_fill));
  ASSERT_NO_FATAL_FAILURE(w.stop_run());
}

TEST(Drawing, CustomResolutionIsDrawnInTheNormalTextColour) {
  ShownWindow w;
  w.app.config.res_width = 1000;
  w.app.config.res_height = 700;
  ASSERT_NO_FATAL_FAILURE(w.open(LauncherTab::GraphicsOptions));
  auto* combo = w.window->findChild<ResolutionCombo*>(QStringLiteral("options_res_combo"));
  ASSERT_EQ(combo->shown_text(), QStringLiteral("1000×700 (Custom)"));
  // The text, left of the arrow.
  const QRect text_area(2, 2, combo->width() * 2 / 3, combo->height() - 4);
  const QColor custom = brightest(combo, text_area);
  const QColor normal = combo->palette().color(QPalette::Active, QPalette::ButtonText);
  for (const auto& [got, want] : {std::pair{custom.red(), normal.red()},
                                  std::pair{custom.green(), normal.green()},
                                  std::pair{custom.blue(), normal.blue()}}) {
    EXPECT_NEAR(got, want, 6) << "custom text drawn in (" << custom.red() << ", "
                              << custom.green() << ", " << custom.blue() << ")";
  }
}

// The header row: the title's parent.
QWidget* header_of(LauncherWindow& window) {
  return find_text<QLabel>(&window, QStringLiteral("GLOAMHOLD 2 — RECOMP LAUNCHER"))
      ->parentWidget();
}

bool shows_whole(const QLabel* label) {
  return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}

// Every visible text and control of the header lies inside it, none covers another, and a
// text narrower than it needs is one that ends in "…".
void expect_nothing_covered(LauncherWindow& window, const char* when) {
  QWidget* header = header_of(window);
  std::vector<std::pair<QWidget*, QRect>> shown;
  for (QWidget* widget : header->findChildren<QWidget*>()) {
    const bool leaf = qobject_cast<QLabel*>(widget) || qobject_cast<QPushButton*>(widget) ||
                      qobject_cast<BusySpinner*>(widget);
    if (!leaf || !widget->isVisibleTo(&window)) continue;
    const QRect rect(widget->mapTo(header, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(header->rect().contains(rect))
        << when << ": " << widget->metaObject()->className() << " outside the header";
    for (const auto& [other, other_rect] : shown) {
      EXPECT_FALSE(rect.intersects(other_rect))
          << when << ": " << widget->metaObject()->className() << " covers "
          << other->metaObject()->className();
    }
    shown.emplace_back(widget, rect);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_TRUE(shows_whole(label) || qobject_cast<ElidedLabel*>(label))
          << when << ": \"" << label->text().toStdString() << "\" is cut off instead of "
          << "ending in an ellipsis";
    }
  }
}

TEST(Drawing, HeaderShowsTheWholeStepTextAndNothingCoversAnything) {
  ShownWindow w;
  ASSERT_NO_FATAL_FAILURE(w.open(LauncherTab::SetupPlay));
  std::vector<std::string> steps{lift_step_title};
  for (const BuildStep& step : build_steps(w.app.config, w.app.env_status)) {
    steps.push_back(step.title);
  }
  const QSize sizes[] = {{780, 620}, {660, 500}};
  for (const QSize size : sizes) {
    w.window->resize(size);
    QTest::qWait(20);
    expect_nothing_covered(*w.window, size == sizes[0] ? "idle, default size" : "idle, minimum");
  }
  for (const std::string& step : steps) {
    ASSERT_NO_FATAL_FAILURE(w.start_run(step));
    for (const QSize size : sizes) {
      w.window->resize(size);
      QTest::qWait(20);
      const bool full = size == sizes[0];
      expect_nothing_covered(*w.window, full ? "running, default size" : "running, minimum");
      auto* label = find_text<ElidedLabel>(&*w.window, QString::fromStdString(step));
      ASSERT_NE(label, nullptr) << step;
      if (full) {
        for (QLabel* text : header_of(*w.window)->findChildren<QLabel*>()) {
          EXPECT_TRUE(shows_whole(text))
              << "\"" << text->text().toStdString() << "\" shows whole at the default size";
        }
      }
    }
    ASSERT_NO_FATAL_FAILURE(w.stop_run());
  }
}

}  // namespace
}  // namespace umbra::ui::test
