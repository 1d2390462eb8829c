// What the window draws, read back from the screen: the fills of Play and Stop, the
// colour of a custom resolution in the closed picker, and a header in which the step text
// shows whole at the default size and nothing covers anything at the minimum size.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QScreen>

#include "pipeline.h"
#include "support.h"
#include "ui/widgets.h"

namespace umbra::ui::test {
namespace {

// What the widget shows on the screen (with the offscreen platform: in the window's backing
// store), painted anew first.
QImage on_screen(QWidget* widget) {
  widget->repaint();
  QWidget* top = widget->window();
  const QPoint at = widget->mapTo(top, QPoint(0, 0));
  return top->screen()
      ->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage();
}

QColor pixel(QWidget* widget, QPoint at) { return on_screen(widget).pixelColor(at); }

// The brightest pixel of a grab inside `area`: the colour of a text's fully covered parts.
QColor brightest(QWidget* widget, QRect area) {
  const QImage image = on_screen(widget);
  QColor best(0, 0, 0);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue()) best = c;
    }
  }
  return best;
}

void start_run(Harness& h, const std::string& step_title) {
  ASSERT_TRUE(start_pipeline(h.app.pipeline, {BuildStep{step_title, "sleep", {"30"}, {}, {}}}));
  // The completion of the run before may still be queued in front of this run's messages; the
  // header shows this step once its own Step message is in.
  ASSERT_TRUE(wait_until([&] {
    h.window->frame();
    return h.app.pipeline.current_step == step_title && h.app.pipeline.receiver &&
           h.app.log_lines.back().find(step_title) != std::string::npos;
  }, 5000));
}

void stop_run(Harness& h) {
  cancel_pipeline(h.app.pipeline);
  ASSERT_TRUE(wait_until([&] { return !is_running(h.app.pipeline); }));
}

TEST(Drawing, PlayAndStopShowExactlyTheirFills) {
  Harness w;
  w.app.env_status.built_ok = true;
  ASSERT_NO_FATAL_FAILURE(w.open(LauncherTab::SetupPlay));
  auto* play = w.find_in_window<QPushButton>("▶  PLAY GLOAMHOLD 2");
  ASSERT_TRUE(play->isEnabled());
  const int middle = play->height() / 2;
  // Above and below the text, and beside it.
  EXPECT_EQ(pixel(play, {play->width() / 2, 4}), qcolor(play_fill));
  EXPECT_EQ(pixel(play, {play->width() / 2, play->height() - 5}), qcolor(play_fill));
  EXPECT_EQ(pixel(play, {2, middle}), qcolor(play_fill));

  ASSERT_NO_FATAL_FAILURE(start_run(w, "Sleeping"));
  auto* stop = w.find_in_window<QPushButton>("■ Stop");
  ASSERT_TRUE(stop->isVisible());
  EXPECT_EQ(pixel(stop, {stop->width() / 2, 3}), qcolor(stop_fill));
  EXPECT_EQ(pixel(stop, {2, stop->height() / 2}), qcolor(stop_fill));
  ASSERT_NO_FATAL_FAILURE(stop_run(w));
}

TEST(Drawing, CustomResolutionIsDrawnInTheNormalTextColour) {
  Harness w;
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

// Layouts follow a change through posted events, which a loaded machine may not have
// delivered within a fixed wait: deliver them until the layouts have settled.
void settle() {
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// A window manager may refuse a size; the window must really have it.
void resize_to(Harness& h, QSize size) {
  h.window->resize(size);
  QTest::qWait(20);
  ASSERT_TRUE(wait_until([&] { return h.window->size() == size; }, 2000));
  settle();
  ASSERT_EQ(h.window->size(), size);
}

TEST(Drawing, HeaderShowsTheWholeStepTextAndNothingCoversAnything) {
  Harness w;
  ASSERT_NO_FATAL_FAILURE(w.open(LauncherTab::SetupPlay));
  std::vector<std::string> steps{lift_step_title};
  for (const BuildStep& step : build_steps(w.app.config, w.app.env_status)) {
    steps.push_back(step.title);
  }
  const QSize sizes[] = {{780, 620}, {660, 500}};
  for (const QSize size : sizes) {
    ASSERT_NO_FATAL_FAILURE(resize_to(w, size));
    expect_nothing_covered(*w.window, size == sizes[0] ? "idle, default size" : "idle, minimum");
  }
  for (const std::string& step : steps) {
    ASSERT_NO_FATAL_FAILURE(start_run(w, step));
    settle();
    for (const QSize size : sizes) {
      ASSERT_NO_FATAL_FAILURE(resize_to(w, size));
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
    ASSERT_NO_FATAL_FAILURE(stop_run(w));
  }
}

}  // namespace
}  // namespace umbra::ui::test
