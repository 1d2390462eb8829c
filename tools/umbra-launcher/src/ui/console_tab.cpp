#include "ui/console_tab.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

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
      view_(new QPlainTextEdit) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(8);
  toolbar->addWidget(auto_scroll_);
  toolbar->addWidget(clear_);
  toolbar->addWidget(copy_);
  toolbar->addStretch(1);
  layout->addLayout(toolbar);
  layout->addSpacing(4);

  auto* frame = new SectionFrame(2, &extreme_fill);
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  view_->setReadOnly(true);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setUndoRedoEnabled(false);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(12);
  view_->setFont(mono);
  frame->content()->addWidget(view_);
  layout->addWidget(frame, 1);

  QScrollBar* bar = view_->verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this] {
    if (ui_.app.auto_scroll && at_end_) scroll_to_end();
  });
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!editing_) at_end_ = value >= bar->maximum();
  });
  connect(auto_scroll_, &QCheckBox::clicked, this, [this](bool on) {
    ui_.app.auto_scroll = on;
    if (on) scroll_to_end();
    ui_.frame();
  });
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
  const std::vector<std::string>& lines = ui_.app.log_lines;
  if (lines == shown_) return;
  // A view with nothing to scroll (a cleared or short log) is at its end.
  if (view_->verticalScrollBar()->maximum() == 0) at_end_ = true;
  // Usually lines were only added; a clear or the cap's trimming rewrites the view.
  edit_view([&] {
    if (lines.size() >= shown_.size() &&
        std::equal(shown_.begin(), shown_.end(), lines.begin())) {
      append_from(shown_.size());
    } else {
      rebuild();
    }
  });
  if (ui_.app.auto_scroll && at_end_) scroll_to_end();
}

template <typename F>
void ConsoleTab::edit_view(F&& edit) {
  editing_ = true;
  edit();
  editing_ = false;
}

void ConsoleTab::rebuild() {
  const int old_scroll = view_->verticalScrollBar()->value();
  view_->clear();
  shown_.clear();
  append_from(0);
  if (!(ui_.app.auto_scroll && at_end_)) view_->verticalScrollBar()->setValue(old_scroll);
}

void ConsoleTab::append_from(std::size_t first) {
  const std::vector<std::string>& lines = ui_.app.log_lines;
  QTextCursor cursor(view_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (std::size_t i = first; i < lines.size(); ++i) {
    QTextCharFormat format;
    format.setForeground(qcolor(console_line_colour(lines[i])));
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
  at_end_ = true;
}

}  // namespace umbra::ui
