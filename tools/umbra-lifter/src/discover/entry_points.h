// Entry points beyond the discovered ones: every address that lifted code can transfer
// control to becomes reachable as lifted code.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/decoder.h"
#include "discover/discover.h"
#include "image/pe_image.h"
#include "lifter/translate.h"

namespace umbra {

// Added entries that lie in one discovered function, ascending; their code runs from
// each entry to `end`, the end of that function.
struct EntryGroup {
  std::vector<uint32_t> entries;
  uint32_t end = 0;
};

struct LiftPlan {
  // The discovered functions, ascending by entry; a range is widened where its jump
  // tables reach into the functions after it.
  std::vector<FunctionRange> functions;
  // The added entries by the function they lie in, ascending by first entry.
  std::vector<EntryGroup> groups;
  uint32_t added = 0;  // entries that discovery did not find
  // The bodies whose jumps by name (jumps, conditional jumps, the fall-through into the
  // next function) can come back to them through other bodies, by every entry they run:
  // their jumps to one another go through the runtime's dispatch loop.
  LoopBodies loop_bodies;
  // Per function (parallel to `functions`), its instructions as planning decoded them,
  // from its entry to its end; emission takes them instead of decoding again. Empty in
  // a plan made by hand: emission then decodes.
  std::vector<std::vector<Instruction>> code;
  // The form of the text that generation writes.
  EmitOptions emit;
};

// Every entry of the plan, ascending: the names the generated files declare and list.
std::vector<uint32_t> plan_entries(const LiftPlan& plan);

// Starting from the discovered functions, iterated until nothing more is added:
// - a function whose jump table has entries in the functions right after it takes
//   them into its range, so that the switch reaches every case with a goto;
// - a direct jump, call or conditional-branch target that is not a goto away, a
//   jump-table entry that the switching function does not reach with a goto, and a
//   32-bit immediate or aligned data word that points at an instruction of lifted
//   code, becomes an entry when it is none yet.
// Targets that are no instruction boundary of lifted code stay what they are.
// `emit` is kept in the plan; with resumption points the landing pads of the image's
// exception tables are targets as well.
LiftPlan plan_entry_points(const PeImage& image, const std::vector<FunctionRange>& discovered,
                           const EmitOptions& emit = {});

}  // namespace umbra
