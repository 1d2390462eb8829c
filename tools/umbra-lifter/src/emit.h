// Function emission: one discovered function becomes one C function text.
#pragma once

#include <cstdint>
#include <string>

#include "pe_image.h"
#include "translate.h"

namespace umbra {

struct LiftStats {
  uint64_t functions = 0;
  uint64_t instructions = 0;
  uint64_t lifted = 0;
  uint64_t stubs = 0;
};

std::string emit_function(const PeImage& image, uint32_t entry_va, uint32_t end_va,
                          const AddrSet& known_functions, LiftStats& stats);

}  // namespace umbra
