#include "ui/bound_checks.h"

#include <QCheckBox>

#include "ui/theme.h"

namespace umbra::ui {

QCheckBox* BoundChecks::add(std::string_view text, bool LauncherConfig::*field) {
  auto* box = new QCheckBox(mnemonic_safe(text));
  boxes_.emplace_back(box, field);
  // Only a click reports: showing a stored value (sync) is no change.
  QObject::connect(box, &QCheckBox::clicked, box, [this, field](bool on) {
    ui_.app.config.*field = on;
    save_settings(ui_.app);
    ui_.frame();
  });
  return box;
}

void BoundChecks::sync() const {
  for (const auto& [box, field] : boxes_) box->setChecked(ui_.app.config.*field);
}

}  // namespace umbra::ui
