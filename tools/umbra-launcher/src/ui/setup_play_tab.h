// The Setup & Play tab: the game and project folders, the status checklist with the tool
// rows, the build and play buttons, and the quick options.
#pragma once

#include <QWidget>

#include <vector>

#include "ui/bound_checks.h"
#include "ui/context.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace umbra::ui {

class CollapsingHeader;
class ResolutionCombo;
class StatusRow;

// A column of checklist rows that keeps its row widgets and only updates their texts.
class StatusRowList : public QWidget {
  Q_OBJECT
 public:
  explicit StatusRowList(QWidget* parent = nullptr);
  void set_rows(const std::vector<ToolCheck>& rows);
  const std::vector<ToolCheck>& rows() const { return rows_; }

 private:
  QVBoxLayout* layout_;
  std::vector<StatusRow*> widgets_;
  std::vector<ToolCheck> rows_;
};

// The rows of the folder checklist for a status (the tool rows come after them).
std::vector<ToolCheck> folder_checklist(const EnvStatus& env);

// Whether a tool row still waits for its probe.
bool tools_pending(const EnvStatus& env);

// The title of the tool rows' header.
const char* dependencies_title(const EnvStatus& env);

// The enable rules of the build buttons.
bool can_play(const EnvStatus& env, bool running);
bool can_build(const EnvStatus& env, bool running);  // Build Everything and Re-lift
bool can_rebuild(const EnvStatus& env, bool running);

class SetupPlayTab : public QWidget {
  Q_OBJECT
 public:
  explicit SetupPlayTab(UiContext& ui, QWidget* parent = nullptr);
  void sync();

 private:
  QWidget* folders_section();
  QWidget* checklist_section();
  QWidget* launch_section();
  void folder_edited(std::string LauncherConfig::*field, const QString& text);
  void browse(std::string LauncherConfig::*field, const QString& title);
  void set_renderer(Renderer renderer);

  UiContext& ui_;
  BoundChecks checks_;
  bool header_decided_ = false;
  QLabel* folders_heading_ = nullptr;
  QLineEdit* game_field_ = nullptr;
  QPushButton* game_browse_ = nullptr;
  QPushButton* auto_detect_ = nullptr;
  QWidget* project_row_ = nullptr;
  QLineEdit* repo_field_ = nullptr;
  QPushButton* repo_browse_ = nullptr;
  StatusRowList* checklist_ = nullptr;
  StatusRowList* tool_rows_ = nullptr;
  CollapsingHeader* tools_header_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* build_ = nullptr;
  QPushButton* relift_ = nullptr;
  QPushButton* rebuild_ = nullptr;
  QRadioButton* quick_vulkan_ = nullptr;
  QRadioButton* quick_opengl_ = nullptr;
  QWidget* quick_vulkan_options_ = nullptr;
  ResolutionCombo* resolution_ = nullptr;
};

}  // namespace umbra::ui
