// Check boxes bound to yes/no settings, for every tab: a click stores the box's new state in
// its field, saves the settings once and ends in a frame; sync shows the stored values.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "ui/context.h"

class QCheckBox;

namespace umbra::ui {

class BoundChecks {
 public:
  explicit BoundChecks(UiContext& ui) : ui_(ui) {}
  // A new check box with this text, bound to `field`.
  QCheckBox* add(std::string_view text, bool LauncherConfig::*field);
  // Shows the stored value of every bound field.
  void sync() const;

 private:
  UiContext& ui_;
  std::vector<std::pair<QCheckBox*, bool LauncherConfig::*>> boxes_;
};

}  // namespace umbra::ui
