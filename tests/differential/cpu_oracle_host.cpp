/*
 * Passes a batch of requests to a child process through one file and reads its outcomes from
 * another. The parent writes the requests, forks, waits, then checks the size of the result before
 * copying it into records. A failed write, fork, child or size check returns nullopt with a
 * message in `error`.
 */
#include "cpu_oracle_host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace umbra::diff {

std::optional<std::vector<OracleOutcome>> run_on_cpu(const CpuOracle& oracle,
                                                      const std::vector<OracleRequest>& requests,
                                                      std::string& error) {
  // Named by this process: both forms' suites run side by side over the same build folder.
  const std::string tag = std::to_string(getpid());
  const std::string in = oracle.work_dir + "/cpu_oracle_requests." + tag + ".bin";
  const std::string out = oracle.work_dir + "/cpu_oracle_outcomes." + tag + ".bin";
  {
    // The inner scope closes the stream before the fork, so the child finds the whole file on
    // disk.
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(requests.data()),
            std::streamsize(requests.size() * sizeof(OracleRequest)));
    if (!f) {
      error = "cannot write " + in;
      return std::nullopt;
    }
  }
  // A leftover file under a reused process id could otherwise pass for this run's outcomes.
  std::remove(out.c_str());
  const pid_t pid = fork();
  if (pid < 0) {
    error = "cannot start Wine";
    return std::nullopt;
  }
  if (pid == 0) {
    setenv("WINEDEBUG", "-all", 1);
    std::vector<std::string> args = oracle.wine;
    for (const std::string* a : {&oracle.program, &oracle.forms_exe, &in, &out}) args.push_back(*a);
    std::vector<char*> argv;
    // These pointers refer to the strings in `args`, which must not grow from here on.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit keeps the child from flushing its copy of the parent's stdio buffers; the parent
    // reports 127 as the status.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = oracle.program + " under " + oracle.wine.back() + " failed (status " +
            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    return std::nullopt;
  }
  std::vector<char> bytes;
  {
    std::ifstream f(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  // One outcome takes 32 + 108 + 8192 + 8192 = 16524 bytes, so two requests need 33048; equality
  // keeps the copy below within the vector.
  if (bytes.size() != requests.size() * sizeof(OracleOutcome)) {
    error = "the CPU oracle wrote " + std::to_string(bytes.size()) + " bytes of outcomes, not " +
            std::to_string(requests.size() * sizeof(OracleOutcome));
    return std::nullopt;
  }
  std::vector<OracleOutcome> outcomes(requests.size());
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(outcomes.data()));
  return outcomes;
}

}  // namespace umbra::diff
