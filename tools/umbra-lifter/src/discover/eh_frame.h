// The landing pads of the image's exception tables: where a C++ unwinder (libgcc's
// DWARF unwinder, itself lifted) resumes a frame to run its destructors or catch
// clauses. It reaches them by restoring the stack and returning to them, so they are
// places that lifted code must be able to resume at; nothing else points at them.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pe_image.h"

namespace umbra {

// Every landing pad named by the call-site tables (LSDAs) of the FDEs in the image's
// ".eh_frame" section, ascending and without duplicates. Malformed records end the
// walk of their section; what was read before them is kept.
std::vector<uint32_t> eh_landing_pads(const PeImage& image);

}  // namespace umbra
