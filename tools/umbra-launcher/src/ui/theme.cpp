/*
 * Gives the application a fixed dark look through a palette and a style that work together. Tables
 * of role colours become a QPalette, with later tables overriding earlier ones, and a proxy over
 * Fusion paints the parts a palette cannot describe. apply_theme() installs both on the
 * application. For single widgets, helpers change the widget's own palette or font;
 * set_button_fill() also sets a property that the style reads back when it paints that button.
 */
#include "theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <string>

namespace umbra::ui {

namespace {

// One table entry: a palette role and the colour that set_roles() gives it in the chosen groups.
struct RoleColour {
  QPalette::ColorRole role;
  Rgb colour;
};

// The standard dark palette: neutral greys, used wherever the theme says nothing.
constexpr RoleColour standard_dark_roles[] = {
    {QPalette::Window, {32, 32, 32}},        {QPalette::WindowText, text_normal},
    {QPalette::Base, {24, 24, 24}},          {QPalette::AlternateBase, {38, 38, 38}},
    {QPalette::ToolTipBase, {40, 40, 40}},   {QPalette::ToolTipText, text_normal},
    {QPalette::PlaceholderText, text_weak},  {QPalette::Text, text_normal},
    {QPalette::Button, {60, 60, 60}},        {QPalette::ButtonText, text_normal},
    {QPalette::BrightText, text_strong},     {QPalette::Light, {80, 80, 80}},
    {QPalette::Midlight, {70, 70, 70}},      {QPalette::Mid, {72, 72, 72}},
    {QPalette::Dark, {20, 20, 20}},          {QPalette::Shadow, {0, 0, 0}},
    {QPalette::Highlight, {0, 92, 128}},     {QPalette::HighlightedText, text_strong},
    {QPalette::Link, {90, 170, 255}},        {QPalette::LinkVisited, {170, 130, 255}},
};

// Applied after the table above and to the Disabled group only. Roles not listed here keep their
// normal colour when disabled.
constexpr RoleColour standard_dark_disabled_roles[] = {
    {QPalette::WindowText, text_disabled}, {QPalette::Text, text_disabled},
    {QPalette::ButtonText, text_disabled}, {QPalette::Button, {48, 48, 48}},
};

// The theme entries that are palette roles. The central panel fill is applied by the window
// to its one panel; the three widget fills and the outline are painted by LauncherStyle.
constexpr RoleColour theme_roles[] = {
    {QPalette::Window, window_fill},
    {QPalette::Base, extreme_fill},
    {QPalette::Highlight, selection_fill},
};

// The order of the tests decides: disabled wins over pressed, and pressed over hover. darker(130)
// divides the brightness by 1.3, so 130 becomes 100.
QColor widget_fill(const QStyleOption& option, bool pressed) {
  if (!(option.state & QStyle::State_Enabled)) return qcolor(widget_idle_fill).darker(130);
  if (pressed) return qcolor(widget_pressed_fill);
  if (option.state & QStyle::State_MouseOver) return qcolor(widget_hover_fill);
  return qcolor(widget_idle_fill);
}

// Disabled is tested first, so a disabled box does not get the focus colour.
QColor box_outline(const QStyleOption& option) {
  if (!(option.state & QStyle::State_Enabled)) return qcolor(control_outline).darker(160);
  return qcolor(option.state & QStyle::State_HasFocus ? focus_outline : control_outline);
}

QColor mark_colour(const QStyleOption& option) {
  return (option.state & QStyle::State_Enabled) ? qcolor(text_strong) : qcolor(text_disabled);
}

// Fusion, with the boxes of check boxes and radio buttons and the slider tracks filled in the
// theme's widget colours, and selected list entries outlined in the accent.
class LauncherStyle : public QProxyStyle {
 public:
  // The proxy takes ownership of the Fusion style created here and passes on whatever the
  // overrides below do not handle.
  LauncherStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  // Cases that return replace Fusion's drawing entirely; those that break go on to the base call
  // at the end.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    switch (element) {
      case PE_IndicatorCheckBox: draw_check_box(*option, painter); return;
      case PE_IndicatorRadioButton: draw_radio_button(*option, painter); return;
      case PE_PanelButtonCommand:
        // Qt may call a style without a widget, so the pointer is tested first. A button without
        // the property yields an invalid value, which reads as false, and Fusion draws it.
        if (widget && widget->property(filled_button_property).toBool()) {
          draw_filled_button(*option, painter);
        } else {
          QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
        // Drawn last, over both kinds of button, and only once the keyboard has moved the focus.
        // The inset of 2 keeps the line inside the button's edge.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
          draw_focus_outline(QRectF(option->rect).adjusted(2, 2, -2, -2), painter);
        }
        return;
      case PE_FrameLineEdit: draw_field_outline(*option, painter); return;
      case PE_FrameFocusRect:
        // Shown once the keyboard has moved the focus, as Qt's own styles do.
        if (option->state & State_KeyboardFocusChange) {
          draw_focus_outline(QRectF(option->rect), painter);
        }
        return;
      case PE_PanelItemViewItem:
        // Only selected entries are painted here; the others go on to Fusion.
        if (option->state & State_Selected) {
          draw_selection(QRectF(option->rect), painter);
          return;
        }
        break;
      default: break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  // Replaces the slider's groove and leaves its handle to Fusion; other complex controls pass
  // through unchanged.
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    if (control == CC_Slider) {
      // The cast gives null if the option is not really a slider option, and the base call below
      // then handles it.
      if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
        QRectF groove = subControlRect(CC_Slider, slider, SC_SliderGroove, widget);
        // The groove shows the pressed colour only while the handle is held, not while a click on
        // the track moves the slider.
        const bool pressed = (slider->state & State_Sunken) &&
                             (slider->activeSubControls & SC_SliderHandle);
        const qreal thickness = 6;
        if (slider->orientation == Qt::Horizontal) {
          // Narrows the groove to a bar 6 thick around its centre line. A groove 20 high starting
          // at 0 has its centre at 10, so the bar runs from 7 to 13.
          groove = QRectF(groove.left(), groove.center().y() - thickness / 2, groove.width(),
                          thickness);
        } else {
          groove = QRectF(groove.center().x() - thickness / 2, groove.top(), thickness,
                          groove.height());
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(widget_fill(*slider, pressed));
        painter->drawRoundedRect(groove, thickness / 2, thickness / 2);
        painter->restore();
        QStyleOptionSlider handle_only(*slider);
        // Works on a copy because the option is const. With the groove bit removed, Fusion draws
        // the remaining parts on top; otherwise it would paint its own groove over the bar.
        handle_only.subControls = slider->subControls & ~SC_SliderGroove;
        QProxyStyle::drawComplexControl(control, &handle_only, painter, widget);
        return;
      }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // Combo popups are plain lists, so their entries show the theme's selection.
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }

 private:
  // A pen is centred on the path it follows, so the rectangle shrinks by half the pen width and
  // the whole outline stays inside the entry. save() and restore() keep these painter settings
  // from reaching what is drawn next.
  static void draw_selection(QRectF rect, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal half = selection_outline_width / 2;
    painter->setPen(QPen(qcolor(selection_outline), selection_outline_width));
    painter->setBrush(qcolor(selection_fill));
    painter->drawRoundedRect(rect.adjusted(half, half, -half, -half), 2, 2);
    painter->restore();
  }

  static void draw_field_outline(const QStyleOption& option, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool focused = option.state & State_HasFocus;
    painter->setPen(QPen(qcolor(focused ? focus_outline : control_outline), 1));
    // No brush: only the outline is drawn, and the field's background stays as it is.
    painter->setBrush(Qt::NoBrush);
    // The inset of 0.5 puts the one-pixel pen on pixel centres. An edge at 0 moves to 0.5 and
    // covers the pixel from 0 to 1; without the inset, antialiasing would spread it over two
    // pixels.
    painter->drawRoundedRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
  }

  // What holds the keyboard focus (the text of a button, check box or radio button): an
  // accent line around it, also on a filled button.
  static void draw_focus_outline(QRectF rect, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(qcolor(focus_outline), 1));
    painter->setBrush(Qt::NoBrush);
    // Without antialiasing, a one-pixel pen draws a rectangle one pixel wider and higher than its
    // size. Taking off 1 keeps a box 20 wide on pixels 0 to 19.
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->restore();
  }

  // A button with a fill of its own shows exactly that fill (Fusion would brighten a dark
  // one and lay a gradient over it); hovering outlines it, pressing darkens it.
  static void draw_filled_button(const QStyleOption& option, QPainter* painter) {
    // The palette's current group follows the widget's state, so a disabled button gets the darker
    // fill that set_button_fill() stored for it.
    const QColor fill = option.palette.color(QPalette::Button);
    const bool enabled = option.state & State_Enabled;
    // State_On lets a checked toggle button look pressed as well.
    const bool pressed = option.state & (State_Sunken | State_On);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (enabled && (option.state & State_MouseOver) && !pressed) {
      painter->setPen(QPen(fill.lighter(170), 1));
    } else {
      painter->setPen(Qt::NoPen);
    }
    // A disabled button is not darkened again here, because its fill already comes from the
    // Disabled group.
    painter->setBrush(enabled && pressed ? fill.darker(120) : fill);
    painter->drawRoundedRect(box, 3, 3);
    painter->restore();
  }

  static void draw_check_box(const QStyleOption& option, QPainter* painter) {
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(box_outline(option), 1));
    painter->setBrush(widget_fill(option, option.state & State_Sunken));
    painter->drawRoundedRect(box, 2, 2);
    // A checked box gets a tick, a partly checked one a dash, and an unchecked one no mark.
    if (option.state & (State_On | State_NoChange)) {
      painter->setPen(QPen(mark_colour(option), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      const qreal w = box.width(), h = box.height();
      const QPointF o = box.topLeft();
      if (option.state & State_On) {
        // The points are fractions of the box, so the tick scales with it. In a box 10 wide and
        // high it runs from (2.2, 5.2) through (4.2, 7.2) to (7.8, 2.8).
        const QPointF check[] = {o + QPointF(w * 0.22, h * 0.52), o + QPointF(w * 0.42, h * 0.72),
                                 o + QPointF(w * 0.78, h * 0.28)};
        painter->drawPolyline(check, 3);
      } else {
        painter->drawLine(o + QPointF(w * 0.25, h * 0.5), o + QPointF(w * 0.75, h * 0.5));
      }
    }
    painter->restore();
  }

  static void draw_radio_button(const QStyleOption& option, QPainter* painter) {
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(box_outline(option), 1));
    painter->setBrush(widget_fill(option, option.state & State_Sunken));
    painter->drawEllipse(box);
    painter->setPen(Qt::NoPen);
    if (option.state & State_On) {
      painter->setBrush(mark_colour(option));
      // Taking 30% off each side leaves a dot of 40% of the width: a circle 15 wide has an inset
      // of 4.5 and a dot of 6.
      const qreal inset = box.width() * 0.3;
      painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    }
    painter->restore();
  }
};

// Writes each entry from begin up to, but not including, end into each given group. Colours
// already set for the same role and group are replaced, so the order of calls matters.
void set_roles(QPalette& palette, const RoleColour* begin, const RoleColour* end,
               std::initializer_list<QPalette::ColorGroup> groups) {
  for (const RoleColour* it = begin; it != end; ++it) {
    for (QPalette::ColorGroup group : groups) palette.setColor(group, it->role, qcolor(it->colour));
  }
}

}  // namespace

QPalette standard_dark_palette() {
  QPalette palette;
  set_roles(palette, std::begin(standard_dark_roles), std::end(standard_dark_roles),
            {QPalette::Active, QPalette::Inactive, QPalette::Disabled});
  // Must come second: the call above also fills the Disabled group, and this one replaces the
  // roles that should look dimmed.
  set_roles(palette, std::begin(standard_dark_disabled_roles),
            std::end(standard_dark_disabled_roles), {QPalette::Disabled});
  return palette;
}

// Starts from the standard palette and overrides the window, base and highlight colours in the
// three groups, disabled included.
QPalette launcher_palette() {
  QPalette palette = standard_dark_palette();
  set_roles(palette, std::begin(theme_roles), std::end(theme_roles),
            {QPalette::Active, QPalette::Inactive, QPalette::Disabled});
  return palette;
}

void apply_theme(QApplication& app) {
  // An explicit style and palette: the desktop's light or dark preference is never consulted.
  app.setStyle(new LauncherStyle);
  // Set after the style, since changing the style can reset the application's palette. The
  // application owns the style passed above.
  app.setPalette(launcher_palette());
}

// A string_view need not end in a zero byte, so the length is passed along. Bytes that are not
// valid UTF-8 become U+FFFD.
QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt reads a single ampersand in a button's text as the mark of a shortcut letter. Doubling it
// makes "Intro & Briefing" show its ampersand instead of losing it.
QString mnemonic_safe(std::string_view text) {
  QString q = to_qstring(text);
  q.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return q;
}

void set_text_colour(QWidget* widget, Rgb colour) {
  // Only WindowText is compared, as the three roles are written together below. The second test
  // checks that the colour was really set, so one that merely happens to match is still written.
  if (widget->palette().color(QPalette::Active, QPalette::WindowText) == qcolor(colour) &&
      widget->palette().isBrushSet(QPalette::Active, QPalette::WindowText)) {
    return;  // already so: no palette change, no repaint
  }
  QPalette palette = widget->palette();
  // The Disabled group is left out, so the text still dims when the widget is disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, qcolor(colour));
    palette.setColor(group, QPalette::Text, qcolor(colour));
    palette.setColor(group, QPalette::ButtonText, qcolor(colour));
  }
  widget->setPalette(palette);
}

// The property tells LauncherStyle to paint the button itself, and the palette carries the colours
// to it. Both are needed: without the property, Fusion would draw the button with its own shading.
void set_button_fill(QWidget* widget, Rgb fill, Rgb text) {
  widget->setProperty(filled_button_property, true);
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, qcolor(fill));
    palette.setColor(group, QPalette::ButtonText, qcolor(text));
  }
  // A disabled button keeps its hue at a lower brightness: darker(160) divides it by 1.6, so 160
  // becomes 100. Its text colour is not changed for that state.
  palette.setColor(QPalette::Disabled, QPalette::Button, qcolor(fill).darker(160));
  widget->setPalette(palette);
}

// Starts from the widget's current font, so family and weight stay as they are. The size must be
// greater than zero.
void set_point_size(QWidget* widget, double points) {
  QFont font = widget->font();
  font.setPointSizeF(points);
  widget->setFont(font);
}

}  // namespace umbra::ui
