// The Graphics & Options tab: every game option of the settings and the two build settings,
// in one scroll area; each change is saved once.
#pragma once

#include <QScrollArea>

#include <cstdint>
#include <vector>

#include "ui/bound_checks.h"
#include "ui/context.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace umbra::ui {

class DragValue;
class ResolutionCombo;

class OptionsTab : public QScrollArea {
  Q_OBJECT
 public:
  explicit OptionsTab(UiContext& ui, QWidget* parent = nullptr);
  void sync();

 private:
  QWidget* display_section();
  QWidget* graphics_section();
  QWidget* textures_section();
  // Applies one change: the widget's value goes into the settings, which are saved once.
  template <typename F>
  void change(F&& apply);
  struct Radio {
    QRadioButton* button;
    uint32_t value;
  };

  UiContext& ui_;
  BoundChecks checks_;
  QRadioButton* vulkan_ = nullptr;
  QRadioButton* opengl_ = nullptr;
  ResolutionCombo* resolution_ = nullptr;
  DragValue* width_ = nullptr;
  DragValue* height_ = nullptr;
  QSlider* fps_ = nullptr;
  QSpinBox* fps_value_ = nullptr;
  QWidget* enhancement_group_ = nullptr;
  std::vector<Radio> msaa_;
  QSlider* aniso_ = nullptr;
  QLabel* aniso_value_ = nullptr;
  QLabel* opengl_hint_ = nullptr;
  QWidget* vulkan_group_ = nullptr;
  QWidget* path_tracing_group_ = nullptr;
  QLineEdit* tex_dir_ = nullptr;
  QLineEdit* launcher_ = nullptr;
  QSpinBox* extra_jobs_ = nullptr;
  QRadioButton* clang_ = nullptr;
  QRadioButton* gcc_ = nullptr;
};

}  // namespace umbra::ui
