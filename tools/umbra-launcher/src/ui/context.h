// What the window's parts share: the launcher state, the guard against feedback while the
// widgets are brought up to date, and the frame request that follows every action.
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "app.h"

namespace umbra::ui {

struct UiContext {
  LauncherApp& app;
  // Set while the widgets are updated from the state: change signals are then not actions.
  bool syncing = false;
  // Takes queued pipeline messages, brings every widget up to date and keeps the 50 ms timer
  // going while a run is on. Every action ends with it.
  std::function<void()> frame;
  // The folder picker, opened in (or nearest to) the folder now set: the chosen folder, or
  // none when cancelled.
  std::function<std::optional<QString>(const QString& title, const QString& current)>
      pick_folder;
};

// Saves the settings; a failed save is not reported (the window goes on with the record).
void save_settings(const LauncherApp& app);

}  // namespace umbra::ui
