/*
 * Builds the small widgets and input rules shared by the launcher's tabs. Text reaches the labels
 * through make_label, and colours come from the theme, either directly or through palette roles.
 * Several widgets paint themselves from state that their event handlers and setters change, and
 * then call update() to get repainted. Two event filters change how existing Qt widgets react to
 * the wheel and to Return, and the combo box and the drag field install the wheel one on
 * themselves. The resolution functions share one preset table, whose order must match the entries
 * of the combo box.
 */
#include "ui/widgets.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QRadioButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

namespace umbra::ui {

// A given colour wins over the emphasis. With neither, the label keeps the text colour it
// inherits, and a point size of zero or less keeps its inherited font. The label has no parent
// yet, so the caller must put it in a layout or otherwise own it.
QLabel* make_label(std::string_view text, Emphasis emphasis, const Rgb* colour,
                   double point_size) {
  auto* label = new QLabel(to_qstring(text));
  label->setTextFormat(Qt::PlainText);
  if (colour) {
    set_text_colour(label, *colour);
  } else if (emphasis == Emphasis::Strong) {
    set_text_colour(label, text_strong);
  } else if (emphasis == Emphasis::Weak) {
    set_text_colour(label, text_weak);
  }
  if (point_size > 0) set_point_size(label, point_size);
  return label;
}

QLabel* make_label(std::string_view text, Rgb colour, double point_size) {
  // The pointer refers to this call's own copy of the colour and is read before the call returns,
  // so it is never kept.
  return make_label(text, Emphasis::Normal, &colour, point_size);
}

ElidedLabel::ElidedLabel(Qt::Alignment alignment, int keep_width, QWidget* parent)
    : QLabel(parent), keep_width_(keep_width) {
  setTextFormat(Qt::PlainText);
  setAlignment(alignment | Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// With keep_width 50, a text that measures 80 may shrink to 50, while one that measures 30 stops
// at 31. With the default keep_width of 0 the label may shrink to nothing.
QSize ElidedLabel::minimumSizeHint() const {
  const int whole = fontMetrics().horizontalAdvance(text()) + 1;
  return {std::min(whole, keep_width_), QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shown_text() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// Replaces QLabel's own drawing, which would cut a long text instead of eliding it. text() keeps
// the whole string, so the elision is worked out afresh from the present width at each paint.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(contentsRect(), static_cast<int>(alignment()), shown_text());
}

namespace {

// Install this on widgets alone: the filter casts the watched object to QWidget without a check.
class FocusedWheelFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel && !static_cast<QWidget*>(watched)->hasFocus()) {
      // Ignored and held back from the widget: the application hands it to the parents.
      event->ignore();
      return true;
    }
    return false;
  }
};

class ReturnClicksFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // The Enter key of the number pad carries KeypadModifier, so that bit is masked out before the
    // test for no modifiers. Shift+Return and the like pass through, and so do auto-repeats, so
    // holding the key down clicks once.
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier ||
        key->isAutoRepeat()) {
      return false;
    }
    auto* button = static_cast<QAbstractButton*>(watched);
    if (!button->isEnabled() || !button->isVisible()) return false;
    // animateClick presses the button now and releases it a moment later, so the clicked handlers
    // run after this filter has returned.
    button->animateClick();
    return true;
  }
};

}  // namespace

// Reaches the buttons that exist below root at the time of the call, at any depth; buttons created
// later need another call. One filter serves them all and belongs to root.
void return_clicks_buttons(QWidget* root) {
  auto* filter = new ReturnClicksFilter(root);
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) continue;
    button->installEventFilter(filter);
  }
}

// Only WheelFocus is lowered, to StrongFocus, which still accepts click and Tab; a narrower policy
// such as DragValue's TabFocus stays as it is. The filter is a child of the widget and dies with
// it.
void wheel_needs_focus(QWidget* widget) {
  if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
  widget->installEventFilter(new FocusedWheelFilter(widget));
}

static QFrame* separator(QFrame::Shape shape) {
  auto* line = new QFrame;
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  // A plain-shadow line is drawn in the WindowText colour, so that role is given the softer Mid
  // shade on this frame's palette alone.
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
  line->setPalette(palette);
  return line;
}

QFrame* horizontal_separator() { return separator(QFrame::HLine); }
QFrame* vertical_separator() { return separator(QFrame::VLine); }

// --- BusySpinner

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
  // A step of 24 degrees every 40 ms makes 15 steps to a full turn, or 600 ms.
  timer_.setInterval(40);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 24) % 360;
    update();
  });
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The side equals the font's line height, so the spinner fits beside a line of text without making
// it taller.
QSize BusySpinner::sizeHint() const {
  const int side = fontMetrics().height();
  return {side, side};
}

// The arc spans 270 degrees and leaves a quarter open. Its start angle is negated so that a
// growing angle_ turns it clockwise. Taking 4 off the side leaves room for the 2-wide pen: in a
// 20-point widget the box runs from 2 to 18 and the stroke from 1 to 19.
void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int side = std::min(width(), height()) - 4;
  QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  painter.setPen(QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap));
  // Qt angles are in sixteenths of a degree, counter-clockwise.
  painter.drawArc(box, -angle_ * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent*) { timer_.start(); }
void BusySpinner::hideEvent(QHideEvent*) { timer_.stop(); }

// --- DragValue

DragValue::DragValue(int minimum, int maximum, int per_point, QWidget* parent)
    : QSpinBox(parent), per_point_(per_point) {
  setRange(minimum, maximum);
  setButtonSymbols(QAbstractSpinBox::NoButtons);
  setAlignment(Qt::AlignCenter);
  // While a number is typed, valueChanged waits until the edit is finished; a drag still reports
  // each new value as it goes.
  setKeyboardTracking(false);
  // Only the Tab key gives focus; a click gives it on release, when it was no drag.
  setFocusPolicy(Qt::TabFocus);
  wheel_needs_focus(this);
  // The mouse over the number lands on the embedded line edit, not on the spin box, so drags have
  // to be caught there.
  lineEdit()->installEventFilter(this);
  lineEdit()->setCursor(Qt::SizeHorCursor);
}

// Press, move and release form one gesture held in pressed_ and dragging_. Its events are
// consumed, so the line edit never starts a text selection from them. Events outside a gesture go
// on to QSpinBox.
bool DragValue::eventFilter(QObject* watched, QEvent* event) {
  if (watched != lineEdit()) return QSpinBox::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Once the field has focus the mouse belongs to the text, for placing the cursor and
      // selecting, so no drag starts.
      if (mouse->button() != Qt::LeftButton || lineEdit()->hasFocus()) break;
      pressed_ = true;
      dragging_ = false;
      press_x_ = qRound(mouse->position().x());
      press_value_ = value();
      return true;
    }
    case QEvent::MouseMove: {
      if (!pressed_) break;
      auto* mouse = static_cast<QMouseEvent*>(event);
      const int dx = qRound(mouse->position().x()) - press_x_;
      // Movement under 3 points still counts as a click. Once the drag has begun the threshold no
      // longer applies, so moving back to the start restores the first value.
      if (!dragging_ && std::abs(dx) < 3) return true;
      dragging_ = true;
      // The value is worked out from the press, not from the previous move, so no error builds up:
      // pressed at 100 with per_point_ 5, 10 points to the right gives 150 and 4 to the left gives
      // 80. The sum is made in long long and clamped before the cast, so a long drag cannot
      // overflow int.
      const long long wanted = static_cast<long long>(press_value_) +
                               static_cast<long long>(dx) * per_point_;
      setValue(static_cast<int>(std::clamp<long long>(wanted, minimum(), maximum())));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!pressed_) break;
      pressed_ = false;
      if (!dragging_) {
        // A click without a drag: edit the number as text.
        lineEdit()->setFocus(Qt::MouseFocusReason);
        lineEdit()->selectAll();
      }
      dragging_ = false;
      return true;
    }
    default: break;
  }
  return QSpinBox::eventFilter(watched, event);
}

// --- CollapsingHeader

CollapsingHeader::CollapsingHeader(QWidget* body, bool open, QWidget* parent)
    : QWidget(parent), toggle_(new QToolButton), body_(body) {
  toggle_->setAutoRaise(true);
  toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(toggle_, 0, Qt::AlignLeft);
  auto* indented = new QHBoxLayout;
  indented->setContentsMargins(18, 0, 0, 0);
  indented->addWidget(body_);
  layout->addLayout(indented);
  // open_ holds the state and the button is not checkable, so a click simply asks for the opposite
  // of open_.
  connect(toggle_, &QToolButton::clicked, this, [this] { set_open(!open_); });
  open_ = open;
  show_open();
}

// The tool button would read a single "&" as a shortcut mark, so "R&D" is stored as "R&&D" and
// title() turns it back. An unchanged title is not set again, which makes frequent calls cheap.
void CollapsingHeader::set_title(std::string_view title) {
  const QString text = mnemonic_safe(title);
  if (toggle_->text() != text) toggle_->setText(text);
}

QString CollapsingHeader::title() const {
  QString text = toggle_->text();
  return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Asking the body whether it is visible would not do: that is false whenever a parent is hidden,
// even with the header open.
bool CollapsingHeader::is_open() const { return open_; }

void CollapsingHeader::set_open(bool open) {
  open_ = open;
  show_open();
}

void CollapsingHeader::show_open() {
  toggle_->setArrowType(open_ ? Qt::DownArrow : Qt::RightArrow);
  body_->setVisible(open_);
}

// --- SectionFrame

SectionFrame::SectionFrame(int margin, const Rgb* fill, QWidget* parent)
    : QFrame(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(margin, margin, margin, margin);
  layout_->setSpacing(4);
  // The colour is copied, so the caller's Rgb need not outlive the constructor.
  if (fill) {
    filled_ = true;
    fill_ = qcolor(*fill);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SectionFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  if (filled_) {
    painter.setBrush(fill_);
  } else {
    painter.setBrush(Qt::NoBrush);
  }
  // The half-point inset puts the 1-wide pen wholly inside the widget: at width 100 the line runs
  // from 0.5 to 99.5 and covers 0 to 1 and 99 to 100. Without it, half the stroke would be
  // clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

QLabel* section_heading(std::string_view text) { return make_label(text, accent); }

// --- StatusRow

StatusRow::StatusRow(QWidget* parent)
    : QWidget(parent),
      mark_(make_label("")),
      label_(make_label("", Emphasis::Strong)),
      detail_(make_label("")) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(mark_);
  layout->addWidget(label_);
  layout->addWidget(make_label("—", Emphasis::Weak));
  // The detail takes all the spare width, which keeps mark, label and dash together at the left.
  layout->addWidget(detail_, 1);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// pending overrides ok, for the mark as well as for both colours. The label keeps its strong
// colour in every state.
void StatusRow::set(bool ok, std::string_view label, std::string_view detail, bool pending) {
  // A row still waiting for its answer is neither good nor bad: a dimmed "…".
  mark_->setText(pending ? QStringLiteral("…") : ok ? QStringLiteral("✔") : QStringLiteral("✖"));
  set_text_colour(mark_, pending ? text_weak : ok ? row_ok_mark : row_bad_colour);
  label_->setText(to_qstring(label));
  detail_->setText(to_qstring(detail));
  set_text_colour(detail_, pending ? text_weak : ok ? row_ok_detail : row_bad_colour);
}

QWidget* status_row(bool ok, std::string_view label, std::string_view detail) {
  auto* row = new StatusRow;
  row->set(ok, label, detail);
  return row;
}

// --- resolution picker

int preset_index(uint32_t width, uint32_t height) {
  // Both values must match, since widths repeat: 1280 occurs in three presets. 1920 by 1080 gives
  // index 9.
  for (std::size_t i = 0; i < RESOLUTION_PRESETS.size(); ++i) {
    if (RESOLUTION_PRESETS[i].width == width && RESOLUTION_PRESETS[i].height == height) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// 1000 by 700 gives "1000×700 (Custom)". Two numbers of at most ten digits, the two-byte sign, the
// suffix and the terminator need 32 bytes, so the buffer cannot cut the text.
std::string resolution_text(uint32_t width, uint32_t height) {
  const int index = preset_index(width, height);
  if (index >= 0) return RESOLUTION_PRESETS[static_cast<std::size_t>(index)].label;
  char text[64];
  std::snprintf(text, sizeof text, "%u×%u (Custom)", static_cast<unsigned>(width),
                static_cast<unsigned>(height));
  return text;
}

ResolutionCombo::ResolutionCombo(const QString& id, int width, QWidget* parent)
    : QComboBox(parent) {
  setObjectName(id);
  setFixedWidth(width);
  setView(new QListView);
  setMaxVisibleItems(static_cast<int>(RESOLUTION_PRESETS.size()));
  // Entries are added in table order, so an entry's index is also its preset's index; the handler
  // below and show_values rely on that.
  for (const ResolutionPreset& preset : RESOLUTION_PRESETS) addItem(to_qstring(preset.label));
  wheel_needs_focus(this);
  // activated comes from the user's choice and not from setCurrentIndex, so show_values can follow
  // a setting without sending picked back.
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(RESOLUTION_PRESETS.size())) return;
    const ResolutionPreset& preset = RESOLUTION_PRESETS[static_cast<std::size_t>(index)];
    emit picked(preset.width, preset.height);
  });
}

void ResolutionCombo::show_values(uint32_t width, uint32_t height) {
  const int index = preset_index(width, height);
  // With no matching preset no entry is current and the combo shows the custom text.
  const QString custom = index < 0 ? to_qstring(resolution_text(width, height)) : QString();
  // Going from one custom size to another leaves the index at -1, so setCurrentIndex would cause
  // no repaint; the changed text has to ask for it.
  if (custom_ != custom) {
    custom_ = custom;
    update();
  }
  if (currentIndex() != index) setCurrentIndex(index);
}

QString ResolutionCombo::shown_text() const {
  return currentIndex() < 0 ? custom_ : currentText();
}

void ResolutionCombo::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // With no current entry the style option's text is empty, so the custom text is put in before
  // the style draws the label.
  option.currentText = shown_text();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

ResolutionCombo* resolution_combo(const QString& id, int width) {
  return new ResolutionCombo(id, width);
}

// --- SelectableLabel

SelectableLabel::SelectableLabel(std::string_view text, QWidget* parent)
    : QAbstractButton(parent) {
  setText(mnemonic_safe(text));
  // A click toggles the checked state; nothing here unchecks the neighbouring labels, so whoever
  // groups them must see to that.
  setCheckable(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
}

QSize SelectableLabel::sizeHint() const {
  // Measured with the same mnemonic flag as the painting, so a doubled "&" counts as one
  // character. The additions leave 6 points at each side and 3 above and below.
  const QSize size = fontMetrics().size(Qt::TextShowMnemonic, text());
  return {size.width() + 12, size.height() + 6};
}

// Checked wins over pressed, and pressed over hovered; a label in none of these states gets no
// background.
void SelectableLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (isChecked()) {
    painter.setPen(QPen(qcolor(selection_outline), selection_outline_width));
    painter.setBrush(qcolor(selection_fill));
    painter.drawRoundedRect(box, 3, 3);
  } else if (hovered_ || isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(isDown() ? widget_pressed_fill : widget_hover_fill));
    painter.drawRoundedRect(box, 3, 3);
  }
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    // The label holding the keyboard focus (once the keyboard has moved it): an accent line
    // just inside its edge.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(qcolor(focus_outline), 1));
    painter.setBrush(Qt::NoBrush);
    // Without antialiasing a 1-wide rectangle covers one pixel more to the right and below, hence
    // the uneven insets. At width 60 an unchecked label's line sits on columns 0 and 59; a checked
    // one's sits on 2 and 57, clear of the selection outline.
    painter.drawRect(rect().adjusted(isChecked() ? 2 : 0, isChecked() ? 2 : 0,
                                     isChecked() ? -3 : -1, isChecked() ? -3 : -1));
    painter.setRenderHint(QPainter::Antialiasing);
  }
  const QColor text_colour = (isChecked() || hovered_) ? qcolor(text_strong)
                                                       : palette().color(QPalette::ButtonText);
  painter.setPen(text_colour);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

void SelectableLabel::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SelectableLabel::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace umbra::ui
