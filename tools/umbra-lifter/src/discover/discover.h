// Function discovery: entry points and extents from heuristics over code and data.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pe_image.h"

namespace umbra {

struct FunctionRange {
  uint32_t entry = 0;
  uint32_t end = 0;  // exclusive
};

// Ascending by entry, no duplicates, every range non-empty. Never fails.
std::vector<FunctionRange> discover(const PeImage& image);

}  // namespace umbra
