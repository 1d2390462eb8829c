/*
 * Shows whether the game can be built and played, and offers the folders, buttons and quick
 * options for it. Free functions turn an EnvStatus into checklist rows, a header title and the
 * enable rules of the buttons, without touching a widget. sync() applies their results and the
 * config to the widgets that the three section builders created. User actions go the other way:
 * they change the config or run an operation on the shared app, and end with ui_.frame(). After a
 * folder changes by typing or browsing, the order is store, save, refresh the folder status, then
 * frame, so that the frame comes after the new status.
 */
#include "ui/setup_play_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "pipeline.h"
#include "ui/widgets.h"

namespace umbra::ui {

namespace {

constexpr const char* auto_detect_tip =
    "Scan Steam libraries (libraryfolders.vdf), GOG, Heroic, and Wine";
constexpr const char* build_tip =
    "Lifts VAULTEX.EXE (if needed), configures CMake, and compiles build/umbra_recomp";

QLineEdit* folder_field(const char* hint) {
  auto* field = new QLineEdit;
  field->setPlaceholderText(to_qstring(hint));
  field->setMinimumWidth(120);
  field->setFixedHeight(24);
  return field;
}

// Writes only when the text differs, because setText() would move the cursor to the end while the
// user is typing in the field.
void set_field_text(QLineEdit* field, const std::string& text) {
  const QString q = to_qstring(text);
  if (field->text() != q) field->setText(q);
}

// Call this after setEnabled(), since it reads the current state: a disabled widget gets an empty
// tip, an enabled one the given text.
void set_tip(QWidget* widget, const char* tip) {
  // Tooltips show only while the widget is enabled.
  const QString wanted = widget->isEnabled() ? to_qstring(tip) : QString();
  if (widget->toolTip() != wanted) widget->setToolTip(wanted);
}

// True for an empty list as well. A row that is still pending counts by its ok flag alone, like
// the others.
bool all_tools_ok(const EnvStatus& env) {
  return std::all_of(env.checks.begin(), env.checks.end(),
                     [](const ToolCheck& row) { return row.ok; });
}

}  // namespace

// Returns four rows, or five when the project files are missing: that row comes first and is left
// out entirely once they are found.
std::vector<ToolCheck> folder_checklist(const EnvStatus& env) {
  std::vector<ToolCheck> rows;
  if (!env.project_ok) {
    rows.push_back({"umbra-recomp runtime files",
                    "Not found next to launcher — select folder containing CMakeLists.txt & "
                    "runtime/",
                    false});
  }
  // The detail is the path itself when the executable was found. The optional is tested before it
  // is read.
  rows.push_back({"VAULTEX.EXE", env.game_exe ? *env.game_exe : "Not found in selected Game Folder",
                  env.game_exe.has_value()});
  rows.push_back({"Game Data/ folder",
                  env.data_ok ? "Found" : "Missing Data/ directory in Game Folder", env.data_ok});
  rows.push_back({"Lifted C11 sources (generated/)",
                  env.generated_ok ? "Ready" : "Not lifted yet — click 'Build Everything'",
                  env.generated_ok});
  rows.push_back({"Native binary (build/umbra_recomp)",
                  env.built_ok ? "Built & ready to play"
                               : "Not compiled yet — click 'Build Everything'",
                  env.built_ok});
  return rows;
}

bool tools_pending(const EnvStatus& env) {
  return std::any_of(env.checks.begin(), env.checks.end(),
                     [](const ToolCheck& row) { return row.pending; });
}

// A tool counts as missing only once it has answered and is not ok. That outranks waiting: with
// one row ok, one failed and one pending, the title says some are missing; with only ok and
// pending rows it says checking. The result points to a string literal, so it stays valid.
const char* dependencies_title(const EnvStatus& env) {
  const bool missing = std::any_of(env.checks.begin(), env.checks.end(), [](const ToolCheck& row) {
    return !row.ok && !row.pending;
  });
  if (missing) return "System Build Dependencies (Some Missing!)";
  if (tools_pending(env)) return "System Build Dependencies (checking…)";
  return "System Build Dependencies (All OK)";
}

// Playing needs the built binary and the game data, but neither the build tools nor the project
// folder.
bool can_play(const EnvStatus& env, bool running) {
  return !running && env.built_ok && env.data_ok;
}

// Building starts from the game's executable, so it needs that, the project files and every listed
// tool to be ok. The Re-lift button uses the same rule.
bool can_build(const EnvStatus& env, bool running) {
  return !running && env.project_ok && env.game_exe.has_value() && all_tools_ok(env);
}

// Rebuilding works from sources that were already lifted, so the game's executable is not
// required, nor that every tool row is ok.
bool can_rebuild(const EnvStatus& env, bool running) {
  // The compiler to configure with is known once the compilers have answered.
  return !running && env.project_ok && env.generated_ok && env.compilers_known;
}

// --- StatusRowList

StatusRowList::StatusRowList(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(3);
}

// Reuses row widgets instead of recreating them. Going from five rows to four hides the fifth
// widget; a later fifth row fills and shows it again.
void StatusRowList::set_rows(const std::vector<ToolCheck>& rows) {
  // sync() passes its rows on each call, changed or not; equal lists end here without touching a
  // widget.
  if (rows == rows_) return;
  rows_ = rows;
  // The list of widgets only grows. Adding one to the layout makes it a child of this list, which
  // then owns it.
  while (widgets_.size() < rows.size()) {
    widgets_.push_back(new StatusRow);
    layout_->addWidget(widgets_.back());
  }
  for (std::size_t i = 0; i < widgets_.size(); ++i) {
    // Widgets past the end of the new rows keep their old text and are only hidden, so rows[i] is
    // read just for valid indexes.
    if (i < rows.size()) widgets_[i]->set(rows[i].ok, rows[i].label, rows[i].detail, rows[i].pending);
    widgets_[i]->setVisible(i < rows.size());
  }
}

// --- SetupPlayTab

SetupPlayTab::SetupPlayTab(UiContext& ui, QWidget* parent)
    : QWidget(parent), ui_(ui), checks_(ui) {
  // The section builders fill in the widget pointers that sync() uses, so they all run here. The
  // final stretch keeps the sections at the top.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(folders_section());
  layout->addSpacing(8);
  layout->addWidget(checklist_section());
  layout->addSpacing(10);
  layout->addWidget(launch_section());
  layout->addStretch(1);
}

QWidget* SetupPlayTab::folders_section() {
  auto* section = new SectionFrame;
  QVBoxLayout* content = section->content();
  content->setSpacing(0);
  folders_heading_ = section_heading("1. Paths");
  content->addWidget(folders_heading_);
  content->addSpacing(4);

  auto* game_row = new QHBoxLayout;
  game_row->addWidget(make_label("UMBRA Game Folder:"));
  game_field_ = folder_field("/path/to/Gloamhold 2 (containing VAULTEX.EXE and Data/)");
  game_row->addWidget(game_field_, 1);
  game_browse_ = new QPushButton(QStringLiteral("Browse..."));
  game_row->addWidget(game_browse_);
  auto_detect_ = new QPushButton(QStringLiteral("Auto-Detect"));
  game_row->addWidget(auto_detect_);
  content->addLayout(game_row);

  // The project folder's label, field and button sit in one widget, so that sync() can hide them
  // together once the project is found.
  project_row_ = new QWidget;
  auto* project_layout = new QVBoxLayout(project_row_);
  project_layout->setContentsMargins(0, 4, 0, 0);
  auto* repo_row = new QHBoxLayout;
  repo_row->addWidget(make_label("umbra-recomp Folder:"));
  repo_field_ = folder_field("Folder containing CMakeLists.txt and runtime/");
  repo_row->addWidget(repo_field_, 1);
  repo_browse_ = new QPushButton(QStringLiteral("Browse..."));
  repo_row->addWidget(repo_browse_);
  project_layout->addLayout(repo_row);
  content->addWidget(project_row_);

  // textEdited is not emitted by setText(), so filling the fields from sync() does not count as an
  // edit. The member pointer tells the shared handler which folder to store.
  connect(game_field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { folder_edited(&LauncherConfig::game_dir, text); });
  connect(repo_field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { folder_edited(&LauncherConfig::repo_dir, text); });
  connect(game_browse_, &QPushButton::clicked, this, [this] {
    browse(&LauncherConfig::game_dir, QStringLiteral("Select Gloamhold 2 Installation Folder"));
  });
  connect(repo_browse_, &QPushButton::clicked, this, [this] {
    browse(&LauncherConfig::repo_dir, QStringLiteral("Select umbra-recomp Folder"));
  });
  connect(auto_detect_, &QPushButton::clicked, this, [this] {
    auto_detect_game_dir(ui_.app);
    ui_.frame();
  });
  return section;
}

QWidget* SetupPlayTab::checklist_section() {
  auto* section = new SectionFrame;
  QVBoxLayout* content = section->content();
  content->setSpacing(0);
  content->addWidget(section_heading("2. Status Checklist"));
  content->addSpacing(4);
  checklist_ = new StatusRowList;
  content->addWidget(checklist_);
  content->addSpacing(4);
  tool_rows_ = new StatusRowList;
  // The tool rows are handed to the header instead of being added to the section. Whether they
  // start open is decided later, in sync(), when the tools have answered.
  tools_header_ = new CollapsingHeader(tool_rows_, false);
  content->addWidget(tools_header_);
  return section;
}

QWidget* SetupPlayTab::launch_section() {
  auto* section = new SectionFrame;
  QVBoxLayout* content = section->content();
  content->setSpacing(0);
  content->addWidget(section_heading("3. Build & Launch"));
  content->addSpacing(6);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(0);
  play_ = new QPushButton(QStringLiteral("▶  PLAY GLOAMHOLD 2"));
  set_point_size(play_, 16);
  // Marks the button with the property that LauncherStyle looks for, so it is painted in exactly
  // this colour instead of by Fusion.
  set_button_fill(play_, play_fill, play_text);
  play_->setMinimumSize(250, 42);
  actions->addWidget(play_);
  actions->addSpacing(8);
  build_ = new QPushButton(QStringLiteral("🔨 Build Everything"));
  set_point_size(build_, 14);
  set_text_colour(build_, text_strong);
  build_->setMinimumSize(170, 42);
  actions->addWidget(build_);
  actions->addSpacing(4);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(2);
  relift_ = new QPushButton(QStringLiteral("Re-lift VAULTEX.EXE"));
  rebuild_ = new QPushButton(QStringLiteral("Rebuild C/Vulkan Binary"));
  stack->addWidget(relift_);
  stack->addWidget(rebuild_);
  actions->addLayout(stack);
  actions->addStretch(1);
  content->addLayout(actions);
  content->addSpacing(6);

  auto* quick = new QHBoxLayout;
  quick->addWidget(make_label("Quick toggles:"));
  quick_vulkan_ = new QRadioButton(QStringLiteral("Vulkan"));
  quick_opengl_ = new QRadioButton(QStringLiteral("OpenGL"));
  // Auto-exclusive is off so that sync() can clear either button; Qt would otherwise refuse to
  // uncheck the checked one.
  for (QRadioButton* radio : {quick_vulkan_, quick_opengl_}) {
    radio->setAutoExclusive(false);
    quick->addWidget(radio);
  }
  quick->addWidget(vertical_separator());
  quick->addWidget(checks_.add("Enhancements (F9)", &LauncherConfig::enhancements_enabled));
  // Groups the two options that sync() hides under OpenGL and disables while enhancements are off.
  quick_vulkan_options_ = new QWidget;
  auto* vulkan_layout = new QHBoxLayout(quick_vulkan_options_);
  vulkan_layout->setContentsMargins(0, 0, 0, 0);
  vulkan_layout->addWidget(checks_.add("Ray Tracing", &LauncherConfig::ray_tracing));
  vulkan_layout->addWidget(checks_.add("Full Path Tracing", &LauncherConfig::path_tracing));
  quick->addWidget(quick_vulkan_options_);
  quick->addStretch(1);
  content->addLayout(quick);
  content->addSpacing(4);

  auto* resolution_row = new QHBoxLayout;
  resolution_row->addWidget(make_label("Resolution:"));
  resolution_ = resolution_combo(QStringLiteral("play_res_combo"), 210);
  resolution_row->addWidget(resolution_);
  resolution_row->addWidget(vertical_separator());
  resolution_row->addWidget(checks_.add("Borderless Fullscreen", &LauncherConfig::fullscreen));
  resolution_row->addStretch(1);
  content->addLayout(resolution_row);

  // Makes a click handler from a plain function. The returned lambda keeps its own copy of the
  // function pointer, because this parameter is gone when the click comes. The operation runs
  // first, so ui_.frame() follows whatever it changed.
  auto run = [this](void (*operation)(LauncherApp&)) {
    return [this, operation] {
      operation(ui_.app);
      ui_.frame();
    };
  };
  connect(play_, &QPushButton::clicked, this, run(&umbra::play));
  connect(build_, &QPushButton::clicked, this, run(&build_everything));
  connect(relift_, &QPushButton::clicked, this, run(&relift));
  connect(rebuild_, &QPushButton::clicked, this, run(&umbra::rebuild));

  connect(quick_vulkan_, &QRadioButton::clicked, this, [this] { set_renderer(Renderer::Vulkan); });
  connect(quick_opengl_, &QRadioButton::clicked, this, [this] { set_renderer(Renderer::OpenGL); });
  // Both numbers are stored before the single save, so no save mixes a new width with an old
  // height.
  connect(resolution_, &ResolutionCombo::picked, this, [this](uint32_t width, uint32_t height) {
    ui_.app.config.res_width = width;
    ui_.app.config.res_height = height;
    save_settings(ui_.app);
    ui_.frame();
  });
  return section;
}

// Serves both folder fields. Each edit stores the text as it stands, so a half-typed path is saved
// and checked too.
void SetupPlayTab::folder_edited(std::string LauncherConfig::*field, const QString& text) {
  if (ui_.syncing) return;
  ui_.app.config.*field = text.toStdString();
  save_settings(ui_.app);
  refresh_folders(ui_.app);
  ui_.frame();
}

// Opens the picker with the stored folder as its starting value. An empty result leaves the
// config, the saved settings and the status as they were.
void SetupPlayTab::browse(std::string LauncherConfig::*field, const QString& title) {
  const std::optional<QString> folder =
      ui_.pick_folder(title, to_qstring(ui_.app.config.*field));
  if (!folder) return;
  // QString holds valid Unicode only, so a path that is not becomes U+FFFD here.
  ui_.app.config.*field = folder->toStdString();
  save_settings(ui_.app);
  refresh_folders(ui_.app);
  ui_.frame();
}

// Saves only a real change but calls ui_.frame() in both cases: a click on the selected button has
// already cleared its mark, and sync() sets it again from the config.
void SetupPlayTab::set_renderer(Renderer renderer) {
  if (ui_.app.config.renderer != renderer) {
    ui_.app.config.renderer = renderer;
    save_settings(ui_.app);
  }
  ui_.frame();
}

// Brings the widgets in line with the app's state; the only state of its own it changes is
// header_decided_. It can run often, since rows, folder texts and tips are compared before they
// are written.
void SetupPlayTab::sync() {
  const LauncherApp& app = ui_.app;
  const EnvStatus& env = app.env_status;
  const LauncherConfig& config = app.config;
  const bool running = is_running(app.pipeline);

  folders_heading_->setText(env.project_ok ? QStringLiteral("1. Game Folder")
                                           : QStringLiteral("1. Paths"));
  set_field_text(game_field_, config.game_dir);
  set_field_text(repo_field_, config.repo_dir);
  project_row_->setVisible(!env.project_ok);
  game_browse_->setEnabled(!running);
  repo_browse_->setEnabled(!running);
  auto_detect_->setEnabled(!running);
  // Has to follow the setEnabled() call above, because set_tip() chooses the text by the enabled
  // state.
  set_tip(auto_detect_, auto_detect_tip);

  checklist_->set_rows(folder_checklist(env));
  tool_rows_->set_rows(env.checks);
  tools_header_->set_title(dependencies_title(env));
  // The header opens by itself when the first answers show something missing; from then on
  // the player opens and closes it.
  if (!header_decided_ && !tools_pending(env)) {
    // Reached once, when no row is pending: the list opens if a tool is not ok and stays closed
    // otherwise. Deciding earlier could judge tools that have not answered yet.
    tools_header_->set_open(!all_tools_ok(env));
    header_decided_ = true;
  }

  play_->setEnabled(can_play(env, running));
  build_->setEnabled(can_build(env, running));
  // Also after setEnabled(), for the same reason as the auto-detect tip.
  set_tip(build_, build_tip);
  relift_->setEnabled(can_build(env, running));
  rebuild_->setEnabled(can_rebuild(env, running));

  // setChecked() does not emit clicked, so showing the renderer does not call set_renderer().
  quick_vulkan_->setChecked(config.renderer == Renderer::Vulkan);
  quick_opengl_->setChecked(config.renderer == Renderer::OpenGL);
  checks_.sync();
  quick_vulkan_options_->setVisible(config.renderer == Renderer::Vulkan);
  quick_vulkan_options_->setEnabled(config.enhancements_enabled);
  resolution_->show_values(config.res_width, config.res_height);
}

}  // namespace umbra::ui
