// Backward flag liveness over one function's instruction list: which of the five
// modelled flags some later instruction may read before they are overwritten.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "decode/decoder.h"
#include "lifter/translate.h"

namespace umbra {

// Flags the instruction reads (kFlag* mask): its mnemonic's row.
uint8_t flags_used(const Instruction& insn);

// Flags the instruction always overwrites (kFlag* mask): its mnemonic's row, and for the
// shifts by whether the count is an immediate that is not 0 modulo 32.
uint8_t flags_defined(const Instruction& insn);

// `live_flags` of every instruction of `insns` (ascending addresses), the flags live
// after it. Branch targets and jump-table targets that are instructions of the list
// pass their live-in back; flags are never live across calls and returns, and
// unknown successors make every flag live.
// `evaluations`, when given, receives the number of times an instruction's values were
// computed: at most a small multiple of the instruction and edge count.
std::vector<uint8_t> compute_live_flags(std::span<const Instruction> insns, const JumpTables& jump_tables,
                                        size_t* evaluations = nullptr);

}  // namespace umbra
