#include "probe_worker.h"

#include <system_error>
#include <thread>

namespace umbra {

std::shared_ptr<ProbeRound> start_probe_round(std::chrono::milliseconds limit) {
  auto round = std::make_shared<ProbeRound>();
  const std::vector<ToolProbe>& probes = tool_probes();
  round->unanswered = static_cast<int>(probes.size());
  for (const ToolProbe& probe : probes) {
    // Each thread holds copies of what it needs: a probe may outlive everything else, even
    // the program's static data when the program ends.
    auto answer = [round, member = probe.answer](ProbeResult result) {
      {
        std::lock_guard<std::mutex> lock(round->mutex);
        round->answers.*member = std::move(result);
      }
      round->unanswered.fetch_sub(1);
    };
    try {
      std::thread([answer, program = std::string(probe.program), args = probe.args, limit] {
        answer(run_probe(program, args, limit));
      }).detach();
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
