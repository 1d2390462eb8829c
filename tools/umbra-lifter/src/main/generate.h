// Generation stage: writes the generated C files for the discovered functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "discover/discover.h"
#include "discover/entry_points.h"
#include "image/pe_image.h"
#include "main/generated_files.h"

namespace umbra {

// Runs the whole generation stage and returns the process exit status
// (0 on success, 101 after a fatal output error, whose message it printed).
// `piece_bytes` as for generate_files.
int run_generation(const PeImage& image, const LiftPlan& plan, const std::string& out_dir, size_t chunk_size,
                   size_t piece_bytes = kPieceBytes);

// The same for discovered functions alone.
int run_generation(const PeImage& image, const std::vector<FunctionRange>& functions,
                   const std::string& out_dir, size_t chunk_size);

}  // namespace umbra
