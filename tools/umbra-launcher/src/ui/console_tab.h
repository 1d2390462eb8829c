// The Build & Console tab: the coloured console log with auto-scroll, Clear Log and Copy All.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/context.h"
#include "ui/theme.h"

class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace umbra::ui {

inline constexpr Rgb console_error_colour{245, 105, 90};
inline constexpr Rgb console_warning_colour{240, 200, 100};
inline constexpr Rgb console_normal_colour{218, 212, 202};

// The colour of one console line: "===" at the start, then "error:" anywhere, "[error]" at
// the start, "warning:" anywhere; case-sensitive, the first match wins.
Rgb console_line_colour(std::string_view line);

// How many of the oldest entries the view shows are gone from `lines` when the rest were
// kept and new ones may have come after them (the cap drops them in batches); none when the
// log was rewritten otherwise, as by a clear.
std::optional<std::size_t> dropped_in_front(const std::vector<std::string>& shown,
                                            const std::vector<std::string>& lines);

// What "Copy All" puts on the clipboard: the lines joined with single line feeds.
std::string join_log(const std::vector<std::string>& lines);

class ConsoleTab : public QWidget {
  Q_OBJECT
 public:
  explicit ConsoleTab(UiContext& ui, QWidget* parent = nullptr);
  void sync();
  QPlainTextEdit* view() const { return view_; }
  QProgressBar* progress() const { return progress_; }

 private:
  void rebuild();
  // Removes the oldest entries from the view; a view scrolled away from the end keeps showing
  // the same lines.
  void drop_front(std::size_t entries);
  void follow_new_run();
  void show_progress();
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
  QProgressBar* progress_;
  std::vector<std::string> shown_;  // the lines the view holds, to find what is new
  // Whether the view is held at the end: true until the player scrolls away from it, true
  // again once the player is back there. Every growth of the scroll range (new lines, or a
  // shorter view when the status line appears above it) keeps a held view at the end.
  bool at_end_ = true;
  bool editing_ = false;
  const void* seen_run_ = nullptr;  // the channel of the latest run the view has followed
};

}  // namespace umbra::ui
