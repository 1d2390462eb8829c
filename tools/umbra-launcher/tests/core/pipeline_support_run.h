// Test support for pipeline runs: driving the app's pump until a run ends, and the slot of the
// running child (processes.h has the checks on processes).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app.h"
#include "processes.h"
#include "support_fs.h"

namespace umbra::test {

// Pumps the app's pipeline the way the window does (every few milliseconds) until the run is
// over and its completion has been applied. False when that takes longer than `limit`.
inline bool pump_until_done(LauncherApp& app,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool running = pump_pipeline(app);
    if (!running && !app.log_lines.empty() && app.log_lines.back().rfind("\n[done] ", 0) == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Pumps until `pred` holds (checked after every pump). False after `limit`.
template <typename Pred>
bool pump_until(LauncherApp& app, Pred pred,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pump_pipeline(app);
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline bool slot_holds_child(const PipelineState& pipeline) {
  std::lock_guard<std::mutex> lock(pipeline.child->mutex);
  return pipeline.child->child.has_value();
}

}  // namespace umbra::test
