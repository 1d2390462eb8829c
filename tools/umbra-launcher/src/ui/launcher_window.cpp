#include "ui/launcher_window.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "build_progress.h"
#include "pipeline.h"
#include "settings.h"
#include "ui/console_tab.h"
#include "ui/options_tab.h"
#include "ui/setup_play_tab.h"
#include "ui/widgets.h"

namespace umbra::ui {

namespace {

struct TabEntry {
  LauncherTab tab;
  const char* label;
};

// Entry i labels tabs_[i], so this table and that array must have the same length.
constexpr TabEntry tab_entries[] = {
    {LauncherTab::SetupPlay, "⚔ Setup & Play"},
    {LauncherTab::GraphicsOptions, "⚙ Graphics & Options"},
    {LauncherTab::BuildConsole, "🖥 Build & Console"},
};

// After the worker clears its running flag, frames go on for at most this long to take in its
// completion message, which it sends just after.
constexpr int completion_grace_frames = 40;

// Up to this width the step text is never shortened: the titles give way first.
constexpr int step_text_keep_width = 260;

// The folder a picker opens in: the one being replaced when it exists, else its nearest
// existing parent; empty (the dialog's own choice) when there is none.
QString start_folder(const QString& current) {
  if (current.trimmed().isEmpty()) return {};
  QDir dir(current);
  for (int depth = 0; depth < 64; ++depth) {
    if (dir.exists()) return dir.absolutePath();
    if (!dir.cdUp()) break;
  }
  return {};
}

std::optional<QString> pick_folder_with_dialog(QWidget* parent, const QString& title,
                                               const QString& current) {
  const QString folder =
      QFileDialog::getExistingDirectory(parent, title, start_folder(current));
  if (folder.isEmpty()) return std::nullopt;
  // Qt hands back "/" separators everywhere; the folder is stored as the system writes it.
  return QDir::toNativeSeparators(folder);
}

}  // namespace

void save_settings(const LauncherApp& app) { (void)save_config(app.config); }

LauncherWindow::LauncherWindow(LauncherApp& app, QWidget* parent)
    : QWidget(parent), ui_{app, false, {}, {}} {
  ui_.frame = [this] { frame(); };
  ui_.pick_folder = [this](const QString& title, const QString& current) {
    return pick_folder_with_dialog(this, title, current);
  };

  setWindowTitle(to_qstring(window_title));
  resize(initial_width, initial_height);
  setMinimumSize(minimum_width, minimum_height);

  // One central panel fills the whole window.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QWidget;
  panel->setAutoFillBackground(true);
  QPalette panel_palette = panel->palette();
  panel_palette.setColor(QPalette::Window, qcolor(panel_fill));
  panel->setPalette(panel_palette);
  outer->addWidget(panel);

  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(0);
  layout->addWidget(header());
  layout->addSpacing(6);
  layout->addWidget(tab_bar());
  layout->addSpacing(3);
  layout->addWidget(horizontal_separator());
  layout->addSpacing(3);
  layout->addWidget(status_line());
  layout->addSpacing(4);

  setup_ = new SetupPlayTab(ui_);
  auto* setup_scroll = new QScrollArea;
  setup_scroll->setWidgetResizable(true);
  setup_scroll->setFrameShape(QFrame::NoFrame);
  setup_scroll->setWidget(setup_);
  // The scroll areas of the tabs show the panel behind them.
  setup_scroll->viewport()->setAutoFillBackground(false);
  options_ = new OptionsTab(ui_);
  options_->viewport()->setAutoFillBackground(false);
  console_ = new ConsoleTab(ui_);
  pages_ = new QStackedWidget;
  pages_->addWidget(setup_scroll);
  pages_->addWidget(options_);
  pages_->addWidget(console_);
  layout->addWidget(pages_, 1);

  tab_keys();
  return_clicks_buttons(this);

  timer_.setInterval(frame_interval_ms);
  connect(&timer_, &QTimer::timeout, this, [this] { frame(); });
  frame();
}

void LauncherWindow::tab_keys() {
  const auto select = [this](int index) {
    ui_.app.tab = tab_entries[static_cast<std::size_t>(index)].tab;
    frame();
  };
  const int count = static_cast<int>(std::size(tab_entries));
  const auto step = [this, select, count](int by) {
    select((static_cast<int>(ui_.app.tab) + by + count) % count);
  };
  // Ctrl+Tab and Ctrl+PgDn go to the next tab, Ctrl+Shift+Tab and Ctrl+PgUp to the previous
  // one (both round), Alt+1, Alt+2 and Alt+3 to a tab by its place.
  const struct {
    QKeySequence keys;
    int by;
  } steps[] = {{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
               {QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1},
               {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
               {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
  for (const auto& s : steps) {
    auto* shortcut = new QShortcut(s.keys, this);
    connect(shortcut, &QShortcut::activated, this, [step, by = s.by] { step(by); });
  }
  for (int i = 0; i < count; ++i) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | (Qt::Key_1 + i)), this);
    connect(shortcut, &QShortcut::activated, this, [select, i] { select(i); });
  }
}

QWidget* LauncherWindow::header() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // The titles take the room the right-hand side leaves; short of room they end in "…".
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  const struct {
    const char* text;
    Rgb colour;
    double size;
  } title_lines[] = {
      {"GLOAMHOLD 2 — RECOMP LAUNCHER", accent, 20},
      {"Static x86-to-C11 Recompiler  •  Vulkan / Ray Tracing / Path Tracing", subtitle_colour,
       12},
  };
  for (const auto& line : title_lines) {
    auto* label = new ElidedLabel(Qt::AlignLeft);
    label->setText(to_qstring(line.text));
    set_text_colour(label, line.colour);
    set_point_size(label, line.size);
    titles->addWidget(label);
  }
  layout->addLayout(titles, 1);

  // While a run is on: Stop at the right edge with the spinner to its left, and the step text
  // on a line of its own below them, so that it has the header's free width and shows whole.
  busy_ = new QWidget;
  auto* busy = new QVBoxLayout(busy_);
  busy->setContentsMargins(0, 0, 0, 0);
  busy->setSpacing(2);
  auto* controls = new QHBoxLayout;
  controls->setSpacing(6);
  controls->addStretch(1);
  spinner_ = new BusySpinner;
  stop_ = new QPushButton(QStringLiteral("■ Stop"));
  set_button_fill(stop_, stop_fill, text_strong);
  controls->addWidget(spinner_, 0, Qt::AlignVCenter);
  controls->addWidget(stop_, 0, Qt::AlignVCenter);
  busy->addLayout(controls);
  step_text_ = new ElidedLabel(Qt::AlignRight, step_text_keep_width);
  set_text_colour(step_text_, step_text_colour);
  busy->addWidget(step_text_);
  refresh_ = new QPushButton(QStringLiteral("↻ Refresh Status"));
  layout->addWidget(busy_, 0, Qt::AlignVCenter);
  layout->addWidget(refresh_, 0, Qt::AlignVCenter);
  connect(stop_, &QPushButton::clicked, this, [this] {
    cancel_pipeline(ui_.app.pipeline);
    frame();
  });
  connect(refresh_, &QPushButton::clicked, this, [this] {
    refresh_status(ui_.app);
    frame();
  });
  return row;
}

QWidget* LauncherWindow::tab_bar() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    tabs_[i] = new SelectableLabel(tab_entries[i].label);
    layout->addWidget(tabs_[i]);
    // Copied for the lambda, which runs long after the loop and its index are gone.
    const LauncherTab tab = tab_entries[i].tab;
    connect(tabs_[i], &SelectableLabel::clicked, this, [this, tab] {
      ui_.app.tab = tab;
      frame();
    });
  }
  layout->addStretch(1);
  return row;
}

QWidget* LauncherWindow::status_line() {
  // The line is held free while there is no message, so that one appearing or going moves
  // nothing below it.
  auto* reserved = new QWidget;
  auto* reserved_layout = new QVBoxLayout(reserved);
  reserved_layout->setContentsMargins(0, 0, 0, 0);
  status_ = new QWidget;
  status_->setObjectName(QStringLiteral("status_line"));
  auto* layout = new QHBoxLayout(status_);
  layout->setContentsMargins(0, 0, 0, 4);
  layout->setSpacing(6);
  status_mark_ = make_label("");
  status_text_ = make_label("");
  status_text_->setWordWrap(true);
  status_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(status_mark_);
  layout->addWidget(status_text_, 1);
  reserved_layout->addWidget(status_);
  // The height of a one-line message, its marks included.
  status_mark_->setText(QStringLiteral("✖"));
  status_text_->setText(QStringLiteral("✔ Completed successfully."));
  reserved->setMinimumHeight(status_->sizeHint().height());
  status_mark_->clear();
  status_text_->clear();
  return reserved;
}

void LauncherWindow::frame() {
  pump_pipeline(ui_.app);
  const bool probing = pump_probes(ui_.app);
  sync();
  // Frames come every 50 ms while a run is on (and until its completion is taken in) and while
  // a tool probe has not answered; an idle window has no timer at all.
  bool more = is_running(ui_.app.pipeline) || probing;
  if (more) {
    grace_frames_ = completion_grace_frames;
  } else if (!ui_.app.pipeline.current_step.empty() && grace_frames_ > 0) {
    --grace_frames_;
    more = true;
  }
  if (more && !timer_.isActive()) timer_.start();
  if (!more && timer_.isActive()) timer_.stop();
}

void LauncherWindow::sync() {
  ui_.syncing = true;
  const LauncherApp& app = ui_.app;
  const bool running = is_running(app.pipeline);

  // The step's title, and how far a compile is once Ninja has told.
  std::string step_line = app.pipeline.current_step;
  if (running && !step_line.empty()) {
    if (const auto progress = step_progress(app.log_lines)) {
      step_line += " — " + progress_text(*progress);
    }
  }
  const QString step = to_qstring(step_line);
  if (step_text_->text() != step) step_text_->setText(step);
  busy_->setVisible(running);
  refresh_->setVisible(!running);

  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    tabs_[i]->setChecked(app.tab == tab_entries[i].tab);
  }

  status_->setVisible(app.status_line.has_value());
  if (app.status_line) {
    const Rgb colour = app.status_line->ok ? status_ok_colour : status_bad_colour;
    status_mark_->setText(app.status_line->ok ? QStringLiteral("✔") : QStringLiteral("✖"));
    status_text_->setText(to_qstring(app.status_line->text));
    set_text_colour(status_mark_, colour);
    set_text_colour(status_text_, colour);
  }

  // Only the tab on show is brought up to date; a tab is synced when it is selected.
  switch (app.tab) {
    case LauncherTab::SetupPlay: setup_->sync(); break;
    case LauncherTab::GraphicsOptions: options_->sync(); break;
    case LauncherTab::BuildConsole: console_->sync(); break;
  }
  pages_->setCurrentIndex(static_cast<int>(app.tab));
  ui_.syncing = false;
}

}  // namespace umbra::ui
