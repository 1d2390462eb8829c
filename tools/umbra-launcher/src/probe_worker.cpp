#include "probe_worker.h"

#include <system_error>
#include <thread>

namespace umbra {

std::shared_ptr<ProbeRound> start_probe_round(std::chrono::milliseconds limit) {
  auto round = std::make_shared<ProbeRound>();
  const std::vector<ToolProbe>& probes = tool_probes();
  round->unanswered = static_cast<int>(probes.size());
  for (const ToolProbe& probe : probes) {
    auto answer = [round, &probe](ProbeResult result) {
      {
        std::lock_guard<std::mutex> lock(round->mutex);
        round->answers.*probe.answer = std::move(result);
      }
      round->unanswered.fetch_sub(1);
    };
    try {
      // The probe table lives as long as the program, so the threads may refer to it.
      std::thread([answer, &probe, limit] { answer(run_probe(probe.program, probe.args, limit)); })
          .detach();
    } catch (const std::system_error&) {
      answer(ProbeResult{});
    }
  }
  return round;
}

ToolAnswers answers_so_far(ProbeRound& round) {
  std::lock_guard<std::mutex> lock(round.mutex);
  return round.answers;
}

bool round_done(const ProbeRound& round) { return round.unanswered.load() == 0; }

}  // namespace umbra
