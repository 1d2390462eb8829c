// Function discovery: entry points and extents from heuristics over code and data.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "image/pe_image.h"

namespace umbra {

struct FunctionRange {
  uint32_t entry = 0;
  uint32_t end = 0;  // exclusive
};

// Ascending by entry, no duplicates, every range non-empty. Never fails.
std::vector<FunctionRange> discover(const PeImage& image);

// The same with address ranges [first, second) that are data, never code (ascending, not
// overlapping): the sweep's instructions in them and the prologues found there count for
// nothing. (The entries that other rules find in them are the caller's to drop.)
std::vector<FunctionRange> discover(const PeImage& image, std::span<const std::pair<uint32_t, uint32_t>> never_code);

}  // namespace umbra
