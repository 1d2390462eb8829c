// The generated files' texts, made in memory one file at a time: the declarations header,
// the chunk files with the function bodies and the tables file. Writing them is the
// caller's business (the generation stage writes them into the output folder, the fuzz
// target only reads them).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "discover/discover.h"
#include "discover/entry_points.h"
#include "image/pe_image.h"
#include "lifter/emit.h"

namespace umbra {

enum class GeneratedKind { Declarations, Chunk, Map, ImageRecord, Tables };

// The file beside the declarations, chunks and tables that names the image the sources were lifted from.
inline constexpr const char* kImageRecordName = "recomp_image.c";

// Receives one finished file (its name, what it is, its whole text); returning false stops
// the generation there. The text is only valid during the call.
using GeneratedFileSink =
    std::function<bool(const std::string& name, GeneratedKind kind, const std::string& text)>;

struct GenerationSummary {
  bool complete = false;  // every file reached the sink and it accepted them all
  size_t chunk_count = 0;
  LiftStats stats;
};

// One unit of a chunk: a discovered function, or a group of added entries, which stays
// in one chunk since its functions share a static body.
struct ChunkUnit {
  uint32_t first = 0;  // lowest entry
  const FunctionRange* function = nullptr;
  const EntryGroup* group = nullptr;
  size_t count() const { return group ? group->entries.size() : 1; }
};

// A run of the units of one chunk, rendered as one task.
struct ChunkPiece {
  size_t chunk = 0;
  size_t begin = 0, end = 0;  // in the chunk's units
};

// About this many code bytes per piece by default: enough pieces for the workers to share
// a large chunk evenly, few enough that a piece costs far more than handing it out.
inline constexpr size_t kPieceBytes = 16 * 1024;

// The first step of generation, made from the plan alone: the units in address order
// cut into chunks of at least `chunk_size` functions each (0 counts as 1; exactly that
// many when there are no groups, the last chunk holds the rest), and each chunk cut into
// pieces of about `piece_bytes` bytes of code, in order. A piece never starts at a group
// after the first unit of a chunk: the group takes the texts of the function before it.
struct ChunkLayout {
  std::vector<std::vector<ChunkUnit>> chunks;
  std::vector<ChunkPiece> pieces;
};
ChunkLayout plan_chunks(const LiftPlan& plan, size_t chunk_size, size_t piece_bytes = kPieceBytes);

// The chunk of each function of the layout (every entry of every unit), ascending by entry.
std::vector<std::pair<uint32_t, size_t>> chunk_of_functions(const ChunkLayout& layout);

// The second step: the rendered texts of one chunk's pieces joined in their order.
std::string join_pieces(std::span<std::string> pieces);

// The most bytes of C that the functions' texts take per byte of code (code_size).
// Compiled programs take 25 to 60, MinGW's libgcc_s_dw2-1.dll 108 (its unwinder's
// switches take in much of the code after them); crafted ones whose functions overlap
// would take far more.
inline constexpr uint64_t kOutputPerCodeByte = 250;

// The bound for the form of the text: annotated output's comments take up to as much
// again as the statements (1.6 times the plain text on the benchmark program), so the
// bound is twice as high for it.
inline constexpr uint64_t output_bound_per_code_byte(const EmitOptions& emit, uint64_t per = kOutputPerCodeByte) {
  return emit.annotate ? 2 * per : per;
}

// Makes recomp_decls.h, recomp_chunk_000.c ... (as plan_chunks cuts them), with
// annotated output recomp_map.txt, and recomp_tables.c, in that order, handing each to `sink` as soon as it is complete. The
// pieces are rendered by `workers` threads (0: as many as worker_count gives for them),
// the sink is called on the calling thread only, and the files are the same for any
// number of workers and any piece size. The units' texts are taken in order while they
// fit in `output_per_code_byte` bytes per byte of code; a unit that would pass that is
// written in its unlifted form (append_unlifted_function), counted in `stats.unlifted`.
GenerationSummary generate_files(const PeImage& image, const LiftPlan& plan, size_t chunk_size,
                                 const GeneratedFileSink& sink, size_t workers = 0,
                                 size_t piece_bytes = kPieceBytes,
                                 uint64_t output_per_code_byte = kOutputPerCodeByte);

// The same for discovered functions alone.
GenerationSummary generate_files(const PeImage& image, const std::vector<FunctionRange>& functions,
                                 size_t chunk_size, const GeneratedFileSink& sink, size_t workers = 0);

// Where each function's code lies in the chunks, one line per entry of the plan:
// "<entry> <end> recomp_chunk_NNN.c:<line> sub_<entry>[ <name>]". `code_lines` holds, per
// entry, its chunk and the line its code starts on.
std::string map_text(const LiftPlan& plan, const std::map<uint32_t, std::pair<size_t, size_t>>& code_lines);

// The text as the body of a C string literal, such that the literal means exactly the
// bytes of the text.
std::string escape_c(std::string_view text);

}  // namespace umbra
