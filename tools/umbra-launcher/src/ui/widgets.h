// The small building blocks the launcher's tabs share and Qt lacks: a busy spinner, a drag
// value, a collapsing header, the framed section with its heading, the checklist row, the
// resolution picker and the selectable label of the tab bar.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/theme.h"

class QToolButton;

namespace umbra::ui {

enum class Emphasis { Normal, Strong, Weak };

// A plain-text label (no rich text, no shortcut marks) with an optional colour and size.
QLabel* make_label(std::string_view text, Emphasis emphasis = Emphasis::Normal,
                   const Rgb* colour = nullptr, double point_size = 0);
QLabel* make_label(std::string_view text, Rgb colour, double point_size = 0);

// A one-line label that gives way when space is short, ending its text with "…". It asks
// for its whole text; it never gets narrower than that text or `keep_width` points, whichever
// is less, so a short text is never cut.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(Qt::Alignment alignment, int keep_width = 0, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  // The text as drawn at the present width.
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int keep_width_;
};

// The wheel over `widget` changes its value only while it has keyboard focus (a click or the
// Tab key gives it); otherwise the wheel goes on to what is behind it, such as the page's
// scroll area. The wheel itself never gives focus.
void wheel_needs_focus(QWidget* widget);

// Return and Enter click a focused push button, tool button or tab label below `root`, as
// Space does (check boxes and radio buttons keep Space alone).
void return_clicks_buttons(QWidget* root);

QFrame* horizontal_separator();
QFrame* vertical_separator();

// A rotating arc shown while something runs; it animates only while visible.
class BusySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit BusySpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

// A number field that changes by `per_point` for every point the mouse is dragged sideways;
// a click without dragging gives it focus and edits the number as text. A press does not give
// focus by itself, so a drag never turns into a text selection. The value stays inside the
// range.
class DragValue : public QSpinBox {
  Q_OBJECT
 public:
  DragValue(int minimum, int maximum, int per_point, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int per_point_;
  bool pressed_ = false;
  bool dragging_ = false;
  int press_x_ = 0;
  int press_value_ = 0;
};

// A header line with an arrow that shows or hides the body below it.
class CollapsingHeader : public QWidget {
  Q_OBJECT
 public:
  CollapsingHeader(QWidget* body, bool open, QWidget* parent = nullptr);
  void set_title(std::string_view title);
  QString title() const;
  bool is_open() const;
  void set_open(bool open);
  QToolButton* toggle() const { return toggle_; }

 private:
  void show_open();

  QToolButton* toggle_;
  QWidget* body_;
  bool open_ = false;
};

// A group frame: thin outline, small rounding, the given inner margin, an optional fill. Its
// content stretches to the full width.
class SectionFrame : public QFrame {
  Q_OBJECT
 public:
  explicit SectionFrame(int margin = 6, const Rgb* fill = nullptr, QWidget* parent = nullptr);
  QVBoxLayout* content() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
  bool filled_ = false;
  QColor fill_;
};

// The first line of every framed section: accent colour, strong, default size.
QLabel* section_heading(std::string_view text);

// One checklist row: mark, label, dash, detail.
class StatusRow : public QWidget {
  Q_OBJECT
 public:
  explicit StatusRow(QWidget* parent = nullptr);
  void set(bool ok, std::string_view label, std::string_view detail, bool pending = false);
  QLabel* mark() const { return mark_; }
  QLabel* label() const { return label_; }
  QLabel* detail() const { return detail_; }

 private:
  QLabel* mark_;
  QLabel* label_;
  QLabel* detail_;
};

QWidget* status_row(bool ok, std::string_view label, std::string_view detail);

struct ResolutionPreset {
  uint32_t width;
  uint32_t height;
  const char* label;
};

inline constexpr std::array<ResolutionPreset, 15> RESOLUTION_PRESETS{{
    {640, 480, "640×480 (4:3)"},
    {800, 600, "800×600 (4:3)"},
    {1024, 768, "1024×768 (4:3 — Default)"},
    {1280, 720, "1280×720 (16:9 — 720p)"},
    {1280, 800, "1280×800 (16:10)"},
    {1280, 1024, "1280×1024 (5:4)"},
    {1366, 768, "1366×768 (16:9)"},
    {1600, 900, "1600×900 (16:9)"},
    {1600, 1200, "1600×1200 (4:3)"},
    {1920, 1080, "1920×1080 (16:9 — 1080p)"},
    {1920, 1200, "1920×1200 (16:10)"},
    {2560, 1080, "2560×1080 (21:9)"},
    {2560, 1440, "2560×1440 (16:9 — 1440p)"},
    {3440, 1440, "3440×1440 (21:9 — Ultrawide)"},
    {3840, 2160, "3840×2160 (16:9 — 4K)"},
}};

// Index of the first preset with these values, or -1.
int preset_index(uint32_t width, uint32_t height);
// What the closed picker shows: the preset's label, or "{w}×{h} (Custom)".
std::string resolution_text(uint32_t width, uint32_t height);

// The resolution picker: a closed combo box of a fixed width listing the presets. `picked` is
// emitted whenever the user picks an entry, also the current one.
class ResolutionCombo : public QComboBox {
  Q_OBJECT
 public:
  ResolutionCombo(const QString& id, int width, QWidget* parent = nullptr);
  // Shows the values (without emitting anything).
  void show_values(uint32_t width, uint32_t height);
  QString shown_text() const;

 signals:
  void picked(uint32_t width, uint32_t height);

 protected:
  // Draws the custom text, which stands for no entry of the list, like any current entry.
  void paintEvent(QPaintEvent* event) override;

 private:
  QString custom_;  // "{w}×{h} (Custom)" while no preset matches, else empty
};

ResolutionCombo* resolution_combo(const QString& id, int width);

// A label that can be selected, as in the tab bar: the selected one is filled with the
// selection colour and outlined in the accent.
class SelectableLabel : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SelectableLabel(std::string_view text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hovered_ = false;
};

}  // namespace umbra::ui
