// Crafted images whose lift would grow faster than the file without the lifter's bounds,
// for the tests and the lifter's growth benchmark (bench/lifter/hostile.sh).
#pragma once

#include <cstdint>
#include <vector>

namespace umbra::test {

// `count` functions 16 bytes apart, each "push ebp; mov ebp, esp; jmp [eax*4+T]" with
// its own one-word table T (in .rdata, the tables one after another) naming the next
// function: each switch would take the next function, and through it every one after.
std::vector<uint8_t> switch_chain_image(uint32_t count);

// `count` such functions whose tables all name one function after the last of them.
std::vector<uint8_t> shared_case_image(uint32_t count);

// `count` executable sections that all map the same `code_bytes` bytes of the file
// (the frame-pointer functions of switch_chain_image, without tables), each at its own
// addresses.
std::vector<uint8_t> overlapping_sections_image(uint32_t count, uint32_t code_bytes);

// One function: "adc eax, eax", then `count` short jumps, each to the one before it, and
// a return: flag liveness carries CF back one jump at a time.
std::vector<uint8_t> backward_jumps_image(uint32_t count);

}  // namespace umbra::test
