// The generated files' texts, made in memory one file at a time: the declarations header,
// the chunk files with the function bodies and the tables file. Writing them is the
// caller's business (the generation stage writes them into the output folder, the fuzz
// target only reads them).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/discover.h"
#include "discover/entry_points.h"
#include "image/pe_image.h"
#include "lifter/emit.h"

namespace umbra {

enum class GeneratedKind { Declarations, Chunk, Tables };

// Receives one finished file (its name, what it is, its whole text); returning false stops
// the generation there. The text is only valid during the call.
using GeneratedFileSink =
    std::function<bool(const std::string& name, GeneratedKind kind, const std::string& text)>;

struct GenerationSummary {
  bool complete = false;  // every file reached the sink and it accepted them all
  size_t chunk_count = 0;
  LiftStats stats;
};

// Makes recomp_decls.h, recomp_chunk_000.c ... (chunk_size functions each, 0 counts as 1;
// the functions of a group of added entries stay in one chunk) and recomp_tables.c, in
// that order, handing each to `sink` as soon as it is complete. The chunks are rendered by
// `workers` threads (0: as many as worker_count gives for their pieces), the sink is
// called on the calling thread only, and the files are the same for any number.
GenerationSummary generate_files(const PeImage& image, const LiftPlan& plan, size_t chunk_size,
                                 const GeneratedFileSink& sink, size_t workers = 0);

// The same for discovered functions alone.
GenerationSummary generate_files(const PeImage& image, const std::vector<FunctionRange>& functions,
                                 size_t chunk_size, const GeneratedFileSink& sink, size_t workers = 0);

// The text as the body of a C string literal, such that the literal means exactly the
// bytes of the text.
std::string escape_c(std::string_view text);

}  // namespace umbra
