/*
 * Builds the settings page as three framed sections in a scroll area and keeps its widgets matched
 * with the shared ui_.app.config. A user's edit reaches a signal handler, which passes a small
 * lambda to change(); that writes the config, saves it and calls ui_.frame(). In the other
 * direction sync() copies the config into the widgets. Some of those writes raise the same signals
 * as a user's edit, so change() does nothing while ui_.syncing is set. The constructor must have
 * built the sections before sync() runs, because sync() uses the widget pointers they fill in.
 */
#include "ui/options_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/widgets.h"

namespace umbra::ui {

namespace {

// Makes a radio button that can be unchecked from code. With auto-exclusive on, Qt ignores
// setChecked(false) on the checked button of a group, so sync() could not simply write each
// button's state from the config.
QRadioButton* radio(const char* text) {
  auto* button = new QRadioButton(mnemonic_safe(text));
  button->setAutoExclusive(false);  // the settings decide which one is on
  return button;
}

// A slider of whole steps; `page` is what a click on the track and PgUp/PgDn move it by.
QSlider* slider(int minimum, int maximum, int page) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(minimum, maximum);
  s->setSingleStep(1);
  s->setPageStep(page);
  s->setMinimumWidth(160);
  wheel_needs_focus(s);
  return s;
}

// The row has no parent yet; the caller must hand it to a section with addLayout(), which then
// owns it and gives its widgets their parent.
QHBoxLayout* row() {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(6);
  return layout;
}

// The config stores unsigned 32-bit numbers while Qt's widgets take int. A plain cast would turn
// 3000000000 into a negative number; here it becomes 2147483647, and the widget's own range then
// narrows it further.
int clamp_to_int(uint32_t value) {
  return value > 0x7fffffffu ? 0x7fffffff : static_cast<int>(value);
}

}  // namespace

OptionsTab::OptionsTab(UiContext& ui, QWidget* parent)
    : QScrollArea(parent), ui_(ui), checks_(ui) {
  // Lets the inner widget follow the width of the viewport. The horizontal scroll bar is off, so
  // content that kept a larger width of its own could not be scrolled into view.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  auto* layout = new QVBoxLayout(inner);
  layout->setContentsMargins(0, 0, 4, 0);
  layout->setSpacing(0);
  layout->addWidget(display_section());
  layout->addSpacing(8);
  layout->addWidget(graphics_section());
  layout->addSpacing(8);
  layout->addWidget(textures_section());
  // The stretch takes the spare height, so the sections stay together at the top of a tall window.
  layout->addStretch(1);
  // The scroll area takes ownership of the inner widget here. Its layout has to be in place before
  // this call, or Qt would not show the content.
  setWidget(inner);
}

// Handlers share this one path from widget to config. It does not compare old and new values: a
// handler that wants to avoid a needless save tests for that before calling.
template <typename F>
void OptionsTab::change(F&& apply) {
  // Setting a spin box or slider from code emits valueChanged just as a user's edit does. Without
  // this test, filling in the widgets would write their range-limited values back into the config
  // and save them.
  if (ui_.syncing) return;
  apply(ui_.app.config);
  save_settings(ui_.app);
  ui_.frame();
}

QWidget* OptionsTab::display_section() {
  auto* section = new SectionFrame;
  QVBoxLayout* content = section->content();
  content->addWidget(section_heading("Display & Startup"));

  QHBoxLayout* renderer = row();
  renderer->addWidget(make_label("Renderer:"));
  vulkan_ = radio("Vulkan (Recommended)");
  opengl_ = radio("OpenGL");
  renderer->addWidget(vulkan_);
  renderer->addWidget(opengl_);
  renderer->addStretch(1);
  content->addLayout(renderer);
  // Clicking a radio button that is not auto-exclusive toggles it, so a click on the selected one
  // has already cleared its mark. The config stays as it is and nothing is saved; sync() sets the
  // mark again from the config.
  auto pick_renderer = [this](Renderer value) {
    if (ui_.app.config.renderer == value) {
      ui_.frame();  // a click on the selected one changes nothing
      return;
    }
    change([&](LauncherConfig& c) { c.renderer = value; });
  };
  // The signal is clicked, not toggled: setChecked() in sync() does not emit clicked, so showing
  // the config cannot come back as a choice.
  connect(vulkan_, &QRadioButton::clicked, this,
          [pick_renderer] { pick_renderer(Renderer::Vulkan); });
  connect(opengl_, &QRadioButton::clicked, this,
          [pick_renderer] { pick_renderer(Renderer::OpenGL); });

  QHBoxLayout* resolution = row();
  resolution->addWidget(make_label("Resolution:"));
  resolution_ = resolution_combo(QStringLiteral("options_res_combo"), 220);
  resolution->addWidget(resolution_);
  resolution->addSpacing(6);
  resolution->addWidget(make_label("Custom:"));
  width_ = new DragValue(static_cast<int>(res_width_min), static_cast<int>(res_width_max), 8);
  resolution->addWidget(width_);
  resolution->addWidget(make_label("×"));
  height_ = new DragValue(static_cast<int>(res_height_min), static_cast<int>(res_height_max), 8);
  resolution->addWidget(height_);
  resolution->addStretch(1);
  content->addLayout(resolution);
  // A picked resolution stores both numbers in one change, so it is saved once and no save holds a
  // new width with an old height.
  connect(resolution_, &ResolutionCombo::picked, this, [this](uint32_t w, uint32_t h) {
    change([&](LauncherConfig& c) {
      c.res_width = w;
      c.res_height = h;
    });
  });
  // Also emitted when sync() sets the field from the config; the test of ui_.syncing in change()
  // keeps that from being stored again.
  connect(width_, &QSpinBox::valueChanged, this, [this](int value) {
    change([&](LauncherConfig& c) { c.res_width = static_cast<uint32_t>(value); });
  });
  connect(height_, &QSpinBox::valueChanged, this, [this](int value) {
    change([&](LauncherConfig& c) { c.res_height = static_cast<uint32_t>(value); });
  });

  // Each add() call ties a check box to one bool of the config through a member pointer. The
  // fullscreen setting also has a box on the Setup & Play tab, and both are bound to the same
  // field.
  content->addWidget(checks_.add("Borderless Fullscreen (F11 toggles live)",
                                 &LauncherConfig::fullscreen));
  content->addWidget(checks_.add("Skip Intro & Briefing Movies (-nomovies)",
                                 &LauncherConfig::skip_movies));
  content->addWidget(checks_.add("Force 2D Static Main Menu (UMBRA_FE2D)",
                                 &LauncherConfig::force_2d_menu));
  content->addWidget(checks_.add("Show Compact FPS HUD", &LauncherConfig::show_fps_hud));
  content->addWidget(checks_.add("Disable Audio (UMBRA_NO_AUDIO)", &LauncherConfig::no_audio));

  QHBoxLayout* fps = row();
  fps->addWidget(make_label("FPS Limit (0 = unlimited):"));
  // The track grows with the window, so that every common refresh rate lies under the mouse;
  // the box beside it shows the value and takes a typed one.
  fps_ = slider(0, 240, 10);
  fps_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  fps->addWidget(fps_, 1);
  fps_value_ = new QSpinBox;
  fps_value_->setRange(0, 240);
  fps_value_->setSuffix(QStringLiteral(" FPS"));
  // With tracking off, typing 144 emits valueChanged once, on commit. With it on, 1 and 14 would
  // be stored and saved on the way.
  fps_value_->setKeyboardTracking(false);
  fps_value_->setAccelerated(true);
  wheel_needs_focus(fps_value_);
  fps->addWidget(fps_value_);
  content->addLayout(fps);
  // Slider and number box share this handler. Dragging to 60 stores 60; when sync() then sets the
  // box to 60, its signal finds the config already equal and stops here. For a stored limit of
  // 300, sync() shows 240, which differs from the config, and only the test in change() keeps the
  // 300 in place.
  const auto store_fps = [this](int value) {
    if (ui_.app.config.fps_limit == static_cast<uint32_t>(value)) return;
    change([&](LauncherConfig& c) { c.fps_limit = static_cast<uint32_t>(value); });
  };
  connect(fps_, &QSlider::valueChanged, this, store_fps);
  connect(fps_value_, &QSpinBox::valueChanged, this, store_fps);
  return section;
}

QWidget* OptionsTab::graphics_section() {
  auto* section = new SectionFrame;
  QVBoxLayout* content = section->content();
  content->addWidget(section_heading("Graphics, PBR & Path Tracing"));
  content->addWidget(checks_.add("Enable All Graphical Enhancements (F9 live toggle)",
                                 &LauncherConfig::enhancements_enabled));

  // Holds the controls below the master check box, so that sync() can grey them out with one call.
  // Qt disables children along with their parent, so path tracing is usable only with both
  // enhancements and ray tracing on.
  enhancement_group_ = new QWidget;
  auto* group = new QVBoxLayout(enhancement_group_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(4);

  QHBoxLayout* msaa = row();
  msaa->addWidget(make_label("MSAA:"));
  for (uint32_t samples : {1u, 2u, 4u, 8u}) {
    // The string must outlive the radio() call, which converts it to a QString. The multiplication
    // sign takes more than one byte, so the text has to be read as UTF-8, as to_qstring() does.
    const std::string text = std::to_string(samples) + "×";
    QRadioButton* button = radio(text.c_str());
    msaa_.push_back({button, samples});
    msaa->addWidget(button);
    // The sample count is captured by value because the loop variable is gone by the time a click
    // arrives. As with the renderer, a click on the selected count changes nothing but still calls
    // ui_.frame().
    connect(button, &QRadioButton::clicked, this, [this, samples] {
      if (ui_.app.config.msaa == samples) {
        ui_.frame();
        return;
      }
      change([&](LauncherConfig& c) { c.msaa = samples; });
    });
  }
  msaa->addStretch(1);
  group->addLayout(msaa);

  QHBoxLayout* aniso = row();
  aniso->addWidget(make_label("Anisotropic Filtering:"));
  aniso_ = slider(1, 16, 1);
  aniso->addWidget(aniso_);
  // Starts empty; sync() writes the text from the slider's value.
  aniso_value_ = make_label("");
  aniso->addWidget(aniso_value_);
  aniso->addStretch(1);
  group->addLayout(aniso);
  connect(aniso_, &QSlider::valueChanged, this, [this](int value) {
    change([&](LauncherConfig& c) { c.aniso = static_cast<uint32_t>(value); });
  });

  // Takes the place of the Vulkan group when OpenGL is selected; sync() shows exactly one of the
  // two.
  opengl_hint_ = make_label("Switch Renderer to Vulkan to configure SSAO, Bloom & Path Tracing.",
                            Emphasis::Weak);
  group->addWidget(opengl_hint_);

  vulkan_group_ = new QWidget;
  auto* vulkan = new QVBoxLayout(vulkan_group_);
  vulkan->setContentsMargins(0, 0, 0, 0);
  vulkan->setSpacing(4);
  vulkan->addWidget(checks_.add("Ambient Occlusion (SSAO)", &LauncherConfig::ssao));
  vulkan->addWidget(checks_.add("HDR Bloom (Torches / Lava / Spells)", &LauncherConfig::bloom));
  vulkan->addWidget(
      checks_.add("Hardware Ray Tracing (BVH + Ray Query)", &LauncherConfig::ray_tracing));
  // A widget of its own, so that sync() can disable this one box when ray tracing is off. The left
  // margin of 18 sets it under the ray tracing box it depends on.
  path_tracing_group_ = new QWidget;
  auto* indented = new QHBoxLayout(path_tracing_group_);
  indented->setContentsMargins(18, 0, 0, 0);
  indented->addWidget(checks_.add("Full Path Tracing Mode (Multi-Bounce + Soft Shadows + SVGF)",
                                  &LauncherConfig::path_tracing));
  vulkan->addWidget(path_tracing_group_);
  group->addWidget(vulkan_group_);
  content->addWidget(enhancement_group_);
  return section;
}

QWidget* OptionsTab::textures_section() {
  auto* section = new SectionFrame;
  QVBoxLayout* content = section->content();
  content->addWidget(section_heading("HD Textures & Build Settings"));
  content->addWidget(
      checks_.add("Enable HD Texture Replacements", &LauncherConfig::replace_textures));
  content->addWidget(
      checks_.add("Dump 3D Textures to PNG (for upscaling)", &LauncherConfig::dump_textures));

  QHBoxLayout* tex = row();
  tex->addWidget(make_label("Custom Textures Dir (optional):"));
  tex_dir_ = new QLineEdit;
  tex_dir_->setPlaceholderText(QStringLiteral("./textures (default)"));
  tex_dir_->setMinimumWidth(140);
  tex_dir_->setFixedHeight(22);
  tex->addWidget(tex_dir_, 1);
  content->addLayout(tex);
  // textEdited reports typing only, not setText(), so sync() can fill the field without ending up
  // here. Each edit is stored as UTF-8 and saved at once.
  connect(tex_dir_, &QLineEdit::textEdited, this, [this](const QString& text) {
    change([&](LauncherConfig& c) { c.custom_tex_dir = text.toStdString(); });
  });

  content->addWidget(horizontal_separator());

  QHBoxLayout* compiler = row();
  compiler->addWidget(make_label("Compiler:"));
  clang_ = radio("Clang (recommended)");
  gcc_ = radio("GCC");
  compiler->addWidget(clang_);
  compiler->addWidget(gcc_);
  compiler->addStretch(1);
  content->addLayout(compiler);
  // One bool stands for both compiler buttons: true is Clang, false is GCC. A click on the
  // selected one is handled as for the renderer.
  auto pick_compiler = [this](bool use_clang) {
    if (ui_.app.config.use_clang == use_clang) {
      ui_.frame();
      return;
    }
    change([&](LauncherConfig& c) { c.use_clang = use_clang; });
  };
  connect(clang_, &QRadioButton::clicked, this, [pick_compiler] { pick_compiler(true); });
  connect(gcc_, &QRadioButton::clicked, this, [pick_compiler] { pick_compiler(false); });

  content->addWidget(checks_.add("Faster lifted code (guest registers in host locals)",
                                 &LauncherConfig::registers_in_locals));
  QLabel* form_hint = make_label("Build Everything and Rebuild lift the game again when this "
                                 "changes; a crash report may then show stale registers.",
                                 Emphasis::Weak);
  form_hint->setWordWrap(true);
  content->addWidget(form_hint);

  // The compiler launcher: a cache found on PATH by default, or a command such as distcc or
  // icecc with jobs beyond the local processors. The checklist row follows each change.
  QCheckBox* use_launcher = checks_.add("Compiler cache or launcher (ccache / sccache from PATH)",
                                        &LauncherConfig::use_compiler_launcher);
  // Qt calls slots in the order they were connected, so this one runs after whatever add()
  // connected to the same signal.
  connect(use_launcher, &QCheckBox::clicked, this, [this] {
    refresh_folders(ui_.app);
    ui_.frame();
  });
  content->addWidget(use_launcher);
  QHBoxLayout* launcher = row();
  launcher->addWidget(make_label("Launcher command:"));
  launcher_ = new QLineEdit;
  launcher_->setPlaceholderText(QStringLiteral("ccache or sccache (default), or distcc, icecc …"));
  launcher_->setMinimumWidth(140);
  launcher_->setFixedHeight(22);
  launcher->addWidget(launcher_, 1);
  launcher->addWidget(make_label("Extra jobs:"));
  extra_jobs_ = new QSpinBox;
  extra_jobs_->setRange(0, 1024);
  // As with the FPS box, a typed number is stored when it is committed, not digit by digit.
  extra_jobs_->setKeyboardTracking(false);
  wheel_needs_focus(extra_jobs_);
  launcher->addWidget(extra_jobs_);
  content->addLayout(launcher);
  // change() calls ui_.frame() before refresh_folders() has run, so a second call follows to show
  // the refreshed status.
  connect(launcher_, &QLineEdit::textEdited, this, [this](const QString& text) {
    change([&](LauncherConfig& c) { c.compiler_launcher = text.toStdString(); });
    refresh_folders(ui_.app);
    ui_.frame();
  });
  // The signal also comes from sync(); a value the config already holds ends here without a save.
  connect(extra_jobs_, &QSpinBox::valueChanged, this, [this](int value) {
    if (ui_.app.config.extra_jobs == static_cast<uint32_t>(value)) return;
    change([&](LauncherConfig& c) { c.extra_jobs = static_cast<uint32_t>(value); });
  });
  return section;
}

// Copies the config into the widgets and changes no setting itself. setValue() emits valueChanged
// when the number differs, so this relies on ui_.syncing being set by then, while setChecked() and
// setText() do not trigger the clicked and textEdited handlers.
void OptionsTab::sync() {
  const LauncherConfig& config = ui_.app.config;
  vulkan_->setChecked(config.renderer == Renderer::Vulkan);
  opengl_->setChecked(config.renderer == Renderer::OpenGL);
  resolution_->show_values(config.res_width, config.res_height);
  // A number being typed is not overwritten: a spin box's value changes only when the typing
  // is committed, and setting it again, even to the same value, would replace the text.
  const auto show = [](DragValue* field, uint32_t value) {
    if (field->value() != clamp_to_int(value)) field->setValue(clamp_to_int(value));
  };
  show(width_, config.res_width);
  show(height_, config.res_height);
  checks_.sync();
  // The slider limits the value to its range first, and the box below copies the slider rather
  // than the config. A stored limit of 300 therefore shows as 240 in both.
  fps_->setValue(clamp_to_int(config.fps_limit));
  // Not set again while it holds its value: that would replace a number being typed.
  if (fps_value_->value() != fps_->value()) fps_value_->setValue(fps_->value());
  enhancement_group_->setEnabled(config.enhancements_enabled);
  // A stored count that is not 1, 2, 4 or 8 leaves all four buttons unchecked, which is possible
  // because they are not auto-exclusive.
  for (const Radio& r : msaa_) r.button->setChecked(config.msaa == r.value);
  aniso_->setValue(clamp_to_int(config.aniso));
  // Read back from the slider, so label and handle agree: a stored 0 shows as 1× and a stored 32
  // as 16×.
  aniso_value_->setText(QStringLiteral("%1×").arg(aniso_->value()));
  const bool vulkan = config.renderer == Renderer::Vulkan;
  opengl_hint_->setVisible(!vulkan);
  vulkan_group_->setVisible(vulkan);
  path_tracing_group_->setEnabled(config.ray_tracing);
  const QString tex = to_qstring(config.custom_tex_dir);
  // setText() moves the cursor to the end, so text that already matches is left alone; otherwise
  // typing in the middle of a path would lose its place after each key.
  if (tex_dir_->text() != tex) tex_dir_->setText(tex);
  const QString launcher = to_qstring(config.compiler_launcher);
  if (launcher_->text() != launcher) launcher_->setText(launcher);
  launcher_->setEnabled(config.use_compiler_launcher);
  if (extra_jobs_->value() != clamp_to_int(config.extra_jobs)) {
    extra_jobs_->setValue(clamp_to_int(config.extra_jobs));
  }
  clang_->setChecked(config.use_clang);
  gcc_->setChecked(!config.use_clang);
}

}  // namespace umbra::ui
