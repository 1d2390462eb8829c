// A crafted image with a section table as long as the format allows: one small function
// in the first section, then tiny code and data sections one after another. The tests
// and the lifter benchmark use it to show what the section lookups cost per section.
#pragma once

#include <cstdint>
#include <vector>

namespace umbra::test {

// RVA of the function (the entry point) and its instruction count.
inline constexpr uint32_t kManySectionsEntryRva = 0x1000;
inline constexpr unsigned kManySectionsFunctionInstructions = 11;

// The first section is code with the function; the other count - 1 sections, 16 bytes
// each and 16 bytes apart, alternate between INT3 code and zeroed data. count <= 65535.
std::vector<uint8_t> many_sections_image(uint16_t count);

}  // namespace umbra::test
