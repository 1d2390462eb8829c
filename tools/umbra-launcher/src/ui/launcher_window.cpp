#include "ui/launcher_window.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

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

std::optional<QString> pick_folder_with_dialog(QWidget* parent, const QString& title) {
  const QString folder = QFileDialog::getExistingDirectory(parent, title);
  if (folder.isEmpty()) return std::nullopt;
  // Qt hands back "/" separators everywhere; the folder is stored as the system writes it.
  return QDir::toNativeSeparators(folder);
}

}  // namespace

void save_settings(const LauncherApp& app) { (void)save_config(app.config); }

LauncherWindow::LauncherWindow(LauncherApp& app, QWidget* parent)
    : QWidget(parent), ui_{app, false, {}, {}} {
  ui_.frame = [this] { frame(); };
  ui_.pick_folder = [this](const QString& title) { return pick_folder_with_dialog(this, title); };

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

  timer_.setInterval(frame_interval_ms);
  connect(&timer_, &QTimer::timeout, this, [this] { frame(); });
  frame();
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
  return status_;
}

void LauncherWindow::frame() {
  pump_pipeline(ui_.app);
  sync();
  // Frames come every 50 ms while a run is on (and until its completion is taken in); an idle
  // window has no timer at all.
  bool more = is_running(ui_.app.pipeline);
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

  const QString step = to_qstring(app.pipeline.current_step);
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
