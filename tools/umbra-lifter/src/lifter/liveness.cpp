#include "lifter/liveness.h"

#include <algorithm>
#include <array>

#include "lifter/render.h"

namespace umbra {

namespace {

// How live_flags(i) is formed from the live-in of its successors.
struct Successors {
  uint8_t fixed = 0;      // flags live whatever the successors read
  bool next = false;      // the following instruction (all flags after the last one)
  int32_t target = -1;    // index of a branch target in the list
  uint32_t table_begin = 0, table_end = 0;  // range in the flat list of table targets
};

}  // namespace

uint8_t flags_used(const Instruction& insn) {
  const FamilyEntry* row = mnemonic_row(insn.mnemonic);
  return row != nullptr ? row->flags.read : 0;
}

uint8_t flags_defined(const Instruction& insn) {
  const FamilyEntry* row = mnemonic_row(insn.mnemonic);
  if (row == nullptr) return 0;
  if (!row->flags.by_count) return row->flags.written;
  if (insn.op_count < 2) return 0;
  const auto count = immediate_value(insn.ops[1].kind, insn.immediate);
  if (!count || (*count & 31u) == 0) return 0;
  return (*count & 31u) == 1 ? (row->flags.written | kFlagOf) : row->flags.written;
}

std::vector<uint8_t> compute_live_flags(std::span<const Instruction> insns, const JumpTables& jump_tables,
                                        size_t* evaluations) {
  const size_t n = insns.size();
  std::vector<uint8_t> live_out(n, 0);
  if (evaluations != nullptr) *evaluations = 0;
  if (n == 0) return live_out;

  // The list is in ascending address order: positions are found by binary search.
  auto find = [&](uint32_t address) -> int32_t {
    auto it = std::lower_bound(insns.begin(), insns.end(), address,
                               [](const Instruction& insn, uint32_t a) { return insn.address < a; });
    return (it != insns.end() && it->address == address) ? static_cast<int32_t>(it - insns.begin()) : -1;
  };

  std::vector<uint8_t> uses(n), defs(n), live_in(n, 0);
  std::vector<Successors> succ(n);
  std::vector<int32_t> table_targets;
  for (size_t i = 0; i < n; ++i) {
    const Instruction& insn = insns[i];
    uses[i] = flags_used(insn);
    defs[i] = flags_defined(insn);
    Successors& s = succ[i];
    switch (insn.flow) {
      case FlowControl::Next:
        s.next = true;
        break;
      case FlowControl::UnconditionalBranch:
        s.target = insn.has_near_target() ? find(insn.near_branch) : -1;
        if (s.target < 0) s.fixed = kFlagAll;
        break;
      case FlowControl::IndirectBranch: {
        auto it = jump_tables.find(insn.address);
        if (it == jump_tables.end()) {
          s.fixed = kFlagAll;
          break;
        }
        s.table_begin = static_cast<uint32_t>(table_targets.size());
        for (uint32_t t : it->second) {
          const int32_t k = find(t);
          if (k < 0) {
            s.fixed = kFlagAll;
          } else {
            table_targets.push_back(k);
          }
        }
        s.table_end = static_cast<uint32_t>(table_targets.size());
        break;
      }
      case FlowControl::ConditionalBranch:
        s.next = true;
        s.target = insn.has_near_target() ? find(insn.near_branch) : -1;
        if (s.target < 0) s.fixed = kFlagAll;
        break;
      case FlowControl::Return:
      case FlowControl::Call:
      case FlowControl::IndirectCall:
        break;
      case FlowControl::Interrupt:
      case FlowControl::Transactional:
      case FlowControl::Exception:
      default:
        s.fixed = kFlagAll;
        break;
    }
  }

  // Backward over a worklist: an instruction is evaluated again only when the live-in of
  // one of its successors grew, so each value is recomputed a bounded number of times
  // (a live-in only grows, at most five times) however the branches run.
  const auto for_each_successor = [&](size_t i, auto&& visit) {
    const Successors& s = succ[i];
    if (s.next && i + 1 < n) visit(i + 1);
    if (s.target >= 0) visit(static_cast<size_t>(s.target));
    for (uint32_t k = s.table_begin; k < s.table_end; ++k) visit(static_cast<size_t>(table_targets[k]));
  };
  std::vector<uint32_t> pred_begin(n + 1, 0), preds;
  for (size_t i = 0; i < n; ++i) for_each_successor(i, [&](size_t t) { ++pred_begin[t + 1]; });
  for (size_t i = 0; i < n; ++i) pred_begin[i + 1] += pred_begin[i];
  preds.resize(pred_begin[n]);
  {
    std::vector<uint32_t> fill(pred_begin.begin(), pred_begin.end() - 1);
    for (size_t i = 0; i < n; ++i) for_each_successor(i, [&](size_t t) { preds[fill[t]++] = static_cast<uint32_t>(i); });
  }
  // Every instruction once, the last first; then those whose successors changed.
  std::vector<uint32_t> work(n);
  for (size_t i = 0; i < n; ++i) work[i] = static_cast<uint32_t>(i);
  std::vector<bool> queued(n, true);
  size_t evaluated = 0;
  while (!work.empty()) {
    const size_t i = work.back();
    work.pop_back();
    queued[i] = false;
    ++evaluated;
    const Successors& s = succ[i];
    uint8_t out = s.fixed;
    if (s.next && i + 1 >= n) out |= kFlagAll;
    for_each_successor(i, [&](size_t t) { out |= live_in[t]; });
    const uint8_t in = static_cast<uint8_t>((out & ~defs[i]) | uses[i]);
    live_out[i] = out;
    if (in == live_in[i]) continue;
    live_in[i] = in;
    for (uint32_t k = pred_begin[i]; k < pred_begin[i + 1]; ++k) {
      if (!queued[preds[k]]) {
        queued[preds[k]] = true;
        work.push_back(preds[k]);
      }
    }
  }
  if (evaluations != nullptr) *evaluations = evaluated;
  return live_out;
}

}  // namespace umbra
