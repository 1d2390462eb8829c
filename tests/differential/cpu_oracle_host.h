// The harness's side of the CPU oracle (cpu_oracle.c): the requests of every state to be
// run on this processor go to one run of cpu_oracle.exe under Wine32, through files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cpu_oracle_records.h"

namespace umbra::diff {

struct CpuOracle {
  std::vector<std::string> wine;  // the command that runs an i386 Windows program: Wine's
                                  // loader, or a script and the loader
  std::string program;     // cpu_oracle.exe
  std::string forms_exe;   // the image whose slots the requests name
  std::string work_dir;    // where the request and outcome files go
};

// Runs the requests; the outcomes in the same order, or nullopt with `error` set.
std::optional<std::vector<OracleOutcome>> run_on_cpu(const CpuOracle& oracle,
                                                      const std::vector<OracleRequest>& requests,
                                                      std::string& error);

}  // namespace umbra::diff
