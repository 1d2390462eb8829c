#include "lifter/emit.h"

#include <algorithm>
#include <span>
#include <vector>

#include "decode/decoder.h"
#include "lifter/liveness.h"
#include "patches/patches.h"
#include "common/text.h"

namespace umbra {

namespace {

constexpr uint32_t kTableMaxEntries = 256;

// The function's bytes inside the file, or an empty span when the entry does not
// map to file data.
std::span<const uint8_t> function_bytes(const PeImage& image, uint32_t entry_va, uint32_t end_va) {
  if (end_va <= entry_va) return {};
  return image.file_bytes(entry_va, end_va - entry_va).value_or(std::span<const uint8_t>{});
}

// JMP [index*4 + table]: the shape a compiler gives a switch.
bool is_table_jump(const Instruction& insn, uint32_t image_base) {
  if (insn.mnemonic != Mnemonic::JMP || insn.op_count < 1 || insn.ops[0].kind != OpKind::Memory) return false;
  const MemoryOperand& m = insn.mem;
  return m.base == Reg::None && m.index != Reg::None && m.scale_shift == 2 && m.displacement != 0 &&
         m.displacement >= image_base;
}

// Intel text of the instruction for a stub line, double quotes made single.
std::string stub_text(const Instruction& insn) {
  std::string text = format_intel(insn);
  std::replace(text.begin(), text.end(), '"', '\'');
  return text;
}

bool ends_control_flow(const Instruction& insn) {
  return insn.flow == FlowControl::UnconditionalBranch || insn.flow == FlowControl::IndirectBranch ||
         insn.flow == FlowControl::Return;
}

}  // namespace

std::vector<uint32_t> jump_table_targets(const PeImage& image, uint32_t table_va, uint32_t entry_va,
                                         uint32_t end_va) {
  std::vector<uint32_t> targets;
  const auto table = image.file_bytes(table_va, kTableMaxEntries * 4u);
  if (!table) return targets;
  for (size_t k = 0; k + 4u <= table->size(); k += 4u) {
    const uint32_t e = load_u32_le(table->data() + k);
    if (e < entry_va || e >= end_va) break;
    targets.push_back(e);
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

namespace {

// The text of the code from `entry_va` to `end_va`: a function of its own, or, when
// `entries` is not empty, the body that the entries' functions share, entered at a
// label by the address it is given. `loops` is set when the body is a looping one:
// its jumps to looping bodies then go through the dispatch loop.
void append_body(std::string& out, const PeImage& image, uint32_t entry_va, uint32_t end_va,
                 std::span<const uint32_t> entries, const AddrSet& known_functions,
                 const LoopBodies* loops, LiftStats& stats, EmitScratch& scratch) {
  // Decode and collect.
  const std::span<const uint8_t> bytes = function_bytes(image, entry_va, end_va);
  std::vector<Instruction>& insns = scratch.insns;
  insns.clear();
  insns.reserve(bytes.size() / 3 + 1);
  AddrSet insn_addrs;
  std::vector<uint32_t>& labels = scratch.labels;  // sorted and made distinct before use
  labels.clear();
  JumpTables jump_tables;
  for (size_t pos = 0; pos < bytes.size();) {
    const uint32_t address = entry_va + static_cast<uint32_t>(pos);
    if (address >= end_va) break;
    Instruction insn = decode_one(scratch.decode_cache, bytes.data() + pos, bytes.size() - pos, address);
    pos += std::max<size_t>(insn.length, 1);
    insns.push_back(insn);
  }
  insn_addrs.reserve(insns.size());
  for (const Instruction& insn : insns) {
    insn_addrs.insert(insn.address);
    if ((insn.flow == FlowControl::UnconditionalBranch || insn.flow == FlowControl::ConditionalBranch) &&
        insn.has_near_target() && insn.near_branch >= entry_va &&
        insn.near_branch < end_va) {
      labels.push_back(insn.near_branch);
    }
    if (is_table_jump(insn, image.image_base)) {
      std::vector<uint32_t> targets = jump_table_targets(image, insn.mem.displacement, entry_va, end_va);
      if (!targets.empty()) {
        labels.insert(labels.end(), targets.begin(), targets.end());
        jump_tables[insn.address] = std::move(targets);
      }
    }
  }

  labels.insert(labels.end(), entries.begin(), entries.end());
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

  const std::vector<uint8_t> live = compute_live_flags(insns, jump_tables);

  out.reserve(out.size() + 128 + 48 * insns.size());
  if (entries.empty() && loops == nullptr) {
    appendf(out, "void sub_%08x(CpuState *c) {\n", entry_va);
  } else if (entries.empty()) {
    appendf(out, "void body_%08x(CpuState *c, uint32_t __entry) {\n    (void)__entry;\n", entry_va);
  } else {
    appendf(out, "%svoid entries_%08x(CpuState *c, uint32_t __entry) {\n    switch (__entry) {\n",
            loops == nullptr ? "static " : "", entry_va);
    for (const uint32_t e : entries) appendf(out, "    case 0x%08xu: goto L_%08x;\n", e, e);
    out += "    }\n";
  }

  TranslateContext ctx;
  ctx.entry_va = entry_va;
  ctx.end_va = end_va;
  ctx.insn_addrs = &insn_addrs;
  ctx.known_functions = &known_functions;
  ctx.jump_tables = &jump_tables;
  ctx.loop_bodies = loops;
  std::vector<PatchText>& patches = scratch.patches;
  const bool may_patch = may_patch_function(entry_va, end_va);
  auto next_label = labels.begin();
  for (size_t i = 0; i < insns.size(); ++i) {
    const Instruction& insn = insns[i];
    // Labels and instructions both ascend: a label that is no instruction's address
    // is passed over and never printed.
    while (next_label != labels.end() && *next_label < insn.address) ++next_label;
    if (next_label != labels.end() && *next_label == insn.address) appendf(out, "L_%08x:;\n", insn.address);
    ++stats.instructions;

    if (may_patch) {
      if (auto replacement = screen_dimension_replacement(entry_va, insn)) {
        out += *replacement;
        ++stats.lifted;
        continue;
      }

      patches.clear();
      matching_patches(entry_va, insn, patches);
      bool replaced = false;
      for (const PatchText& patch : patches) {
        out += patch.text;
        if (patch.kind == PatchKind::Instead) {
          replaced = true;
          break;
        }
      }
      if (replaced) {
        ++stats.lifted;
        continue;
      }
    }

    ctx.live_flags = live[i];
    if (translate_instruction(out, insn, ctx)) {
      ++stats.lifted;
    } else {
      ++stats.stubs;
      appendf(out, "    recomp_unimplemented(c, 0x%08xu, \"%s\");\n", insn.address, stub_text(insn).c_str());
    }
  }

  if (known_functions.count(end_va) != 0) {
    auto last = std::find_if(insns.rbegin(), insns.rend(), [](const Instruction& insn) {
      return insn.mnemonic != Mnemonic::NOP && insn.mnemonic != Mnemonic::INT3;
    });
    if (last == insns.rend() || !ends_control_flow(*last)) {
      const auto next = loops != nullptr ? loops->find(end_va) : LoopBodies::const_iterator{};
      if (loops != nullptr && next != loops->end()) {
        append_loop_jump(out, next->second, end_va);
      } else {
        appendf(out, "    sub_%08x(c); return;\n", end_va);
      }
    }
  }

  out += "}\n\n";
}

}  // namespace

void append_function(std::string& out, const PeImage& image, uint32_t entry_va, uint32_t end_va,
                     const AddrSet& known_functions, LiftStats& stats, EmitScratch& scratch,
                     const LoopBodies* loops) {
  ++stats.functions;
  if (auto body = handwritten_body(entry_va)) {
    out += *body;
    return;
  }
  const auto own = loops != nullptr ? loops->find(entry_va) : LoopBodies::const_iterator{};
  if (loops == nullptr || own == loops->end()) {
    append_body(out, image, entry_va, end_va, {}, known_functions, nullptr, stats, scratch);
    return;
  }
  append_body(out, image, entry_va, end_va, {}, known_functions, loops, stats, scratch);
  appendf(out, "void sub_%08x(CpuState *c) { recomp_run_jumps(c, body_%08x, 0x%08xu); }\n\n", entry_va,
          entry_va, entry_va);
}

void append_entry_group(std::string& out, const PeImage& image, std::span<const uint32_t> entries,
                        uint32_t end_va, const AddrSet& known_functions, LiftStats& stats,
                        EmitScratch& scratch, const LoopBodies* loops) {
  if (entries.empty()) return;
  const uint32_t first = entries.front();
  const bool looping = loops != nullptr && loops->count(first) != 0;
  append_body(out, image, first, end_va, entries, known_functions, looping ? loops : nullptr, stats, scratch);
  for (const uint32_t e : entries) {
    ++stats.functions;
    if (looping) {
      appendf(out, "void sub_%08x(CpuState *c) { recomp_run_jumps(c, entries_%08x, 0x%08xu); }\n\n", e, first, e);
    } else {
      appendf(out, "void sub_%08x(CpuState *c) { entries_%08x(c, 0x%08xu); }\n\n", e, first, e);
    }
  }
}

std::string emit_function(const PeImage& image, uint32_t entry_va, uint32_t end_va,
                          const AddrSet& known_functions, LiftStats& stats) {
  std::string out;
  EmitScratch scratch;
  append_function(out, image, entry_va, end_va, known_functions, stats, scratch);
  return out;
}

}  // namespace umbra
