// The tool probes of the checklist off the window's thread: each probe runs on a thread of its
// own and leaves its answer in a shared record, which the window takes in once per frame, so
// a slow or hanging tool never holds the window up.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "env_check.h"

namespace umbra {

// One round of probes, shared by the window and the probe threads.
struct ProbeRound {
  std::mutex mutex;
  ToolAnswers answers;            // guarded by the mutex
  std::atomic<int> unanswered{0};
};

// Starts every probe of tool_probes(), each on a detached thread. A probe whose thread cannot
// start is answered at once as a tool that did not run.
std::shared_ptr<ProbeRound> start_probe_round(std::chrono::milliseconds limit = probe_time_limit);

// The answers so far.
ToolAnswers answers_so_far(ProbeRound& round);

bool round_done(const ProbeRound& round);

}  // namespace umbra
