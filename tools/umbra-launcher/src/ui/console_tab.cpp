/*
 * Shows the launcher's log in a read-only text view and keeps the two in step without rewriting
 * the view each time. sync() compares the log with `shown_`, a copy of what the view holds, then
 * removes entries from the front and appends new ones, or rebuilds when the log changed in another
 * way. `shown_` and the document must therefore change together. `at_end_` decides whether the
 * view follows new output, and `editing_` keeps scroll moves caused by edits from changing it.
 */
#include "ui/console_tab.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "build_progress.h"
#include "pipeline.h"

#include "ui/widgets.h"

namespace umbra::ui {

namespace {

struct LineRule {
  enum class Test { StartsWith, Contains } test;
  std::string_view text;
  Rgb colour;
};

// Checked in order; the first that matches gives the colour.
constexpr LineRule line_rules[] = {
    {LineRule::Test::StartsWith, "===", accent},
    {LineRule::Test::Contains, "error:", console_error_colour},
    {LineRule::Test::StartsWith, "[error]", console_error_colour},
    {LineRule::Test::Contains, "warning:", console_warning_colour},
};

}  // namespace

// Judges a whole entry, so a StartsWith rule looks only at the entry's first characters, not at
// later lines inside it. substr shortens itself for a line shorter than the rule, which then fails
// to match. A line with both "error:" and "warning:" gets the error colour, as that rule comes
// first.
Rgb console_line_colour(std::string_view line) {
  for (const LineRule& rule : line_rules) {
    const bool hit = rule.test == LineRule::Test::StartsWith
                         ? line.substr(0, rule.text.size()) == rule.text
                         : line.find(rule.text) != std::string_view::npos;
    if (hit) return rule.colour;
  }
  return console_normal_colour;
}

std::string join_log(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

ConsoleTab::ConsoleTab(UiContext& ui, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      auto_scroll_(new QCheckBox(QStringLiteral("Auto-scroll"))),
      clear_(new QPushButton(QStringLiteral("Clear Log"))),
      copy_(new QPushButton(QStringLiteral("Copy All"))),
      view_(new QPlainTextEdit),
      progress_(new QProgressBar) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(8);
  toolbar->addWidget(auto_scroll_);
  toolbar->addWidget(clear_);
  toolbar->addWidget(copy_);
  toolbar->addSpacing(8);
  // How far the running compile is; the row keeps its height while it is hidden.
  progress_->setTextVisible(true);
  progress_->setFormat(QStringLiteral("%v/%m"));
  QSizePolicy keep = progress_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  keep.setHorizontalPolicy(QSizePolicy::Expanding);
  progress_->setSizePolicy(keep);
  progress_->hide();
  toolbar->addWidget(progress_, 1);
  layout->addLayout(toolbar);
  layout->addSpacing(4);

  auto* frame = new SectionFrame(2, &extreme_fill);
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  view_->setReadOnly(true);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With undo on, the document would also store every append and removal.
  view_->setUndoRedoEnabled(false);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(12);
  view_->setFont(mono);
  frame->content()->addWidget(view_);
  layout->addWidget(frame, 1);

  QScrollBar* bar = view_->verticalScrollBar();
  // Also runs when a resize wraps the lines anew, so a held view stays at the end without new
  // output.
  connect(bar, &QScrollBar::rangeChanged, this, [this] {
    if (ui_.app.auto_scroll && at_end_) scroll_to_end();
  });
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!editing_) at_end_ = value >= bar->maximum();
  });
  // clicked comes from the user only, so the setChecked in sync() does not lead back here.
  connect(auto_scroll_, &QCheckBox::clicked, this, [this](bool on) {
    ui_.app.auto_scroll = on;
    if (on) scroll_to_end();
    ui_.frame();
  });
  // Empties the log alone; the view follows when the frame syncs this tab.
  connect(clear_, &QPushButton::clicked, this, [this] {
    ui_.app.log_lines.clear();
    ui_.frame();
  });
  connect(copy_, &QPushButton::clicked, this, [this] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(to_qstring(join_log(ui_.app.log_lines)));
    }
    ui_.frame();
  });
}

void ConsoleTab::sync() {
  auto_scroll_->setChecked(ui_.app.auto_scroll);
  // Comes before the comparison below, so that a new run moves the view to the end even if no line
  // has changed yet.
  follow_new_run();
  show_progress();
  const std::vector<std::string>& lines = ui_.app.log_lines;
  if (lines == shown_) return;
  // A view with nothing to scroll (a cleared or short log) is at its end.
  if (view_->verticalScrollBar()->maximum() == 0) at_end_ = true;
  // Usually lines were only added, often after the cap dropped the oldest ones; a clear
  // rewrites the view.
  edit_view([&] {
    const std::optional<std::size_t> dropped = dropped_in_front(shown_, lines);
    if (!dropped) {
      rebuild();
      return;
    }
    drop_front(*dropped);
    // drop_front has shortened `shown_` by now, so its size is the index of the first new entry:
    // 10 shown, 4 dropped and 9 in the log leave 6, and entries 6 to 8 are added.
    append_from(shown_.size());
  });
  if (ui_.app.auto_scroll && at_end_) scroll_to_end();
}

void ConsoleTab::show_progress() {
  const std::optional<BuildProgress> progress =
      is_running(ui_.app.pipeline) ? step_progress(ui_.app.log_lines) : std::nullopt;
  if (progress) {
    // The range goes first, because QProgressBar ignores a value outside its range.
    progress_->setRange(0, static_cast<int>(progress->total));
    progress_->setValue(static_cast<int>(progress->done));
  }
  progress_->setVisible(progress.has_value());
}

void ConsoleTab::follow_new_run() {
  // A new run brings a console that follows the end back there, wherever the player left it.
  const PipelineChannel* run = ui_.app.pipeline.receiver.get();
  // The address only tells one run from the next and is never followed. Having no run is recorded
  // too, as null.
  if (run == seen_run_) return;
  seen_run_ = run;
  if (run && ui_.app.auto_scroll) {
    at_end_ = true;
    scroll_to_end();
  }
}

// Tries the smallest drop first. With a batch of 2, shown a b c d e and lines c d e f: a drop of 0
// would keep 5 entries, more than the 4 there are; a drop of 2 keeps c d e, which match, so the
// result is 2. An empty `shown` gives 0, so all lines count as new. `log_trim` must be above 0 for
// the loop to advance.
std::optional<std::size_t> dropped_in_front(const std::vector<std::string>& shown,
                                            const std::vector<std::string>& lines) {
  // The cap drops the oldest entries in whole batches, one or more between two frames.
  for (std::size_t dropped = 0; dropped <= shown.size(); dropped += log_trim) {
    const std::size_t kept = shown.size() - dropped;
    // The size test must come first: std::equal reads `kept` entries from `lines` without checking
    // where it ends.
    if (kept <= lines.size() &&
        std::equal(shown.begin() + static_cast<std::ptrdiff_t>(dropped), shown.end(),
                   lines.begin())) {
      return dropped;
    }
  }
  return std::nullopt;
}

void ConsoleTab::drop_front(std::size_t entries) {
  if (entries == 0) return;
  // An entry holding line feeds fills one text block per line.
  int blocks = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    blocks += 1 + static_cast<int>(std::count(shown_[i].begin(), shown_[i].end(), '\n'));
  }
  shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(entries));
  QTextDocument* document = view_->document();
  QScrollBar* bar = view_->verticalScrollBar();
  // The scroll position counts laid-out lines from the top: the view stays on the lines it
  // shows by moving up as many as go.
  const int old_scroll = bar->value();
  // Has to be read before the removal, while the old layout stands. Wrapped blocks count as
  // several lines: if 4 blocks go and one of them wraps onto 2 lines, 5 lines are gone and a
  // scroll position of 12 becomes 7.
  const int lines_gone = blocks < document->blockCount()
                             ? document->findBlockByNumber(blocks).firstLineNumber()
                             : document->lineCount();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::Start);
  // With nothing kept there is no following block to move to, so the selection runs to the end.
  // Otherwise it ends at the start of the first kept block and takes the last line break with it.
  if (shown_.empty()) {
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  } else {
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, blocks);
  }
  cursor.removeSelectedText();
  // A position inside the removed lines stops at 0. A view held at the end is left to sync(),
  // which scrolls it after the edit.
  if (!(ui_.app.auto_scroll && at_end_)) bar->setValue(std::max(0, old_scroll - lines_gone));
}

template <typename F>
void ConsoleTab::edit_view(F&& edit) {
  editing_ = true;
  edit();
  editing_ = false;
}

void ConsoleTab::rebuild() {
  // Read before clear(), which resets the scroll position; the scroll bar limits the restored
  // value to its new range.
  const int old_scroll = view_->verticalScrollBar()->value();
  view_->clear();
  shown_.clear();
  append_from(0);
  if (!(ui_.app.auto_scroll && at_end_)) view_->verticalScrollBar()->setValue(old_scroll);
}

// `first` must equal the size of `shown_`, or the copy would no longer match the log.
void ConsoleTab::append_from(std::size_t first) {
  const std::vector<std::string>& lines = ui_.app.log_lines;
  QTextCursor cursor(view_->document());
  cursor.movePosition(QTextCursor::End);
  // Groups the insertions into one change, so the document is not laid out again for each entry.
  cursor.beginEditBlock();
  for (std::size_t i = first; i < lines.size(); ++i) {
    QTextCharFormat format;
    format.setForeground(qcolor(console_line_colour(lines[i])));
    // An empty document already has one block, which the first entry fills; a break before it
    // would leave a blank line on top.
    if (!shown_.empty()) cursor.insertBlock();
    // An entry that holds line feeds spans several text lines in its one colour.
    cursor.insertText(to_qstring(lines[i]), format);
    shown_.push_back(lines[i]);
  }
  cursor.endEditBlock();
}

void ConsoleTab::scroll_to_end() {
  QScrollBar* bar = view_->verticalScrollBar();
  bar->setValue(bar->maximum());
  // Set here as well, because valueChanged does not fire when the bar is already at its maximum
  // and is ignored during an edit.
  at_end_ = true;
}

}  // namespace umbra::ui
