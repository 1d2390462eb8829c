// The launcher's one window: the header, the tab bar, the status line and the three tabs,
// drawn from LauncherApp. Every action and every tick of the 50 ms timer (which runs only while
// a pipeline does) ends in frame(): take the worker's messages, bring the widgets up to date.
#pragma once

#include <QTimer>
#include <QWidget>

#include <array>

#include "ui/context.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace umbra::ui {

class BusySpinner;
class ElidedLabel;
class ConsoleTab;
class OptionsTab;
class SelectableLabel;
class SetupPlayTab;

inline constexpr const char* window_title = "Gloamhold 2 — Recomp Launcher";
inline constexpr const char* application_name = "umbra-launcher";
inline constexpr int initial_width = 780, initial_height = 620;
inline constexpr int minimum_width = 660, minimum_height = 500;
inline constexpr int frame_interval_ms = 50;

class LauncherWindow : public QWidget {
  Q_OBJECT
 public:
  explicit LauncherWindow(LauncherApp& app, QWidget* parent = nullptr);

  // One frame: drain the pipeline, update every widget, keep or stop the timer.
  void frame();
  UiContext& context() { return ui_; }
  bool frame_timer_active() const { return timer_.isActive(); }

 private:
  QWidget* header();
  QWidget* tab_bar();
  QWidget* status_line();
  void tab_keys();
  void sync();

  UiContext ui_;
  QTimer timer_;
  int grace_frames_ = 0;
  QWidget* busy_ = nullptr;
  QPushButton* stop_ = nullptr;
  BusySpinner* spinner_ = nullptr;
  ElidedLabel* step_text_ = nullptr;
  QPushButton* refresh_ = nullptr;
  std::array<SelectableLabel*, 3> tabs_{};
  QWidget* status_ = nullptr;
  QLabel* status_mark_ = nullptr;
  QLabel* status_text_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  SetupPlayTab* setup_ = nullptr;
  OptionsTab* options_ = nullptr;
  ConsoleTab* console_ = nullptr;
};

}  // namespace umbra::ui
