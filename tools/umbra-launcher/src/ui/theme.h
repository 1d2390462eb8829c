// The launcher's colours, its dark palette and the style that paints the few parts of the
// widgets the palette cannot reach (check-box and radio boxes, slider tracks, selections).
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <string_view>

class QApplication;
class QWidget;

namespace umbra::ui {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline QColor qcolor(Rgb c) { return QColor(c.r, c.g, c.b); }

// The eight theme entries laid over the standard dark palette.
inline constexpr Rgb window_fill{20, 17, 17};
inline constexpr Rgb panel_fill{22, 18, 18};          // the central panel behind all content
inline constexpr Rgb extreme_fill{14, 12, 12};        // text fields and scroll area interiors
inline constexpr Rgb widget_idle_fill{44, 32, 30};    // check and radio boxes, slider tracks
inline constexpr Rgb widget_hover_fill{86, 36, 28};
inline constexpr Rgb widget_pressed_fill{128, 42, 28};
inline constexpr Rgb selection_fill{140, 44, 28};     // selected tab, list entry, text
inline constexpr Rgb selection_outline{242, 178, 68};  // 1 point wide
inline constexpr double selection_outline_width = 1.0;

// The accent: title, section headings, selection outline, "===" console lines.
inline constexpr Rgb accent{242, 178, 68};

// The standard dark palette's text shades: normal, emphasised ("strong") and dimmed ("weak").
inline constexpr Rgb text_normal{210, 206, 200};
inline constexpr Rgb text_strong{255, 255, 255};
inline constexpr Rgb text_weak{140, 136, 130};
inline constexpr Rgb text_disabled{110, 106, 102};

// The outline of text fields and of the boxes of check boxes and radio buttons: the dimmed
// text shade, about 3.5:1 against the panel, so that an empty field or an unchecked box reads
// as a control. A field with keyboard focus, and any focused button or tab label, is outlined
// in the accent.
inline constexpr Rgb control_outline{110, 106, 102};
inline constexpr Rgb focus_outline = accent;

// Colours the window's texts use.
inline constexpr Rgb subtitle_colour{175, 162, 148};
inline constexpr Rgb step_text_colour{245, 195, 95};
inline constexpr Rgb stop_fill{155, 36, 30};
inline constexpr Rgb status_ok_colour{120, 220, 130};
inline constexpr Rgb status_bad_colour{245, 110, 95};
inline constexpr Rgb row_ok_mark{115, 220, 125};
inline constexpr Rgb row_bad_colour{235, 105, 90};
inline constexpr Rgb row_ok_detail{190, 185, 175};
inline constexpr Rgb play_fill{148, 38, 24};
inline constexpr Rgb play_text{255, 255, 255};

// The standard dark palette without the theme entries.
QPalette standard_dark_palette();

// The standard dark palette with the theme entries of the palette's own roles (window, text
// field interiors, selection) replaced.
QPalette launcher_palette();

// Fusion with the launcher palette and the launcher style, whatever the desktop prefers.
void apply_theme(QApplication& app);

// A label text for widgets that read "&" as a shortcut mark: every "&" doubled.
QString mnemonic_safe(std::string_view text);
QString to_qstring(std::string_view text);

// Sets the text colour of a label-like widget (all colour groups but Disabled).
void set_text_colour(QWidget* widget, Rgb colour);
// Gives a push button a fill of its own, drawn flat in exactly that colour (darker while
// disabled).
void set_button_fill(QWidget* widget, Rgb fill, Rgb text);
// The widget property that marks such a button for the launcher's style.
inline constexpr const char* filled_button_property = "launcher_fill";
// Sets the point size of a widget's font.
void set_point_size(QWidget* widget, double points);

}  // namespace umbra::ui
