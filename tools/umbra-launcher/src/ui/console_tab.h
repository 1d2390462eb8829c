// The Build & Console tab: the coloured console log with auto-scroll, Clear Log and Copy All.
#pragma once

#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

#include "ui/context.h"
#include "ui/theme.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace umbra::ui {

inline constexpr Rgb console_error_colour{245, 105, 90};
inline constexpr Rgb console_warning_colour{240, 200, 100};
inline constexpr Rgb console_normal_colour{218, 212, 202};

// The colour of one console line: "===" at the start, then "error:" anywhere, "[error]" at
// the start, "warning:" anywhere; case-sensitive, the first match wins.
Rgb console_line_colour(std::string_view line);

// What "Copy All" puts on the clipboard: the lines joined with single line feeds.
std::string join_log(const std::vector<std::string>& lines);

class ConsoleTab : public QWidget {
  Q_OBJECT
 public:
  explicit ConsoleTab(UiContext& ui, QWidget* parent = nullptr);
  void sync();
  QPlainTextEdit* view() const { return view_; }

 private:
  void rebuild();
  void append_from(std::size_t first);
  void scroll_to_end();
  // Runs a change of the view's contents; the scroll moves it makes are not the player's.
  template <typename F>
  void edit_view(F&& edit);

  UiContext& ui_;
  QCheckBox* auto_scroll_;
  QPushButton* clear_;
  QPushButton* copy_;
  QPlainTextEdit* view_;
  std::vector<std::string> shown_;  // the lines the view holds, to find what is new
  // Whether the view is held at the end: true until the player scrolls away from it, true
  // again once the player is back there. Every growth of the scroll range (new lines, or a
  // shorter view when the status line appears above it) keeps a held view at the end.
  bool at_end_ = true;
  bool editing_ = false;
};

}  // namespace umbra::ui
