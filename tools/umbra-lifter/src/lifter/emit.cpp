#include "lifter/emit.h"

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include "decode/code_scan.h"
#include "decode/decoder.h"
#include "lifter/liveness.h"
#include "lifter/locals_form.h"
#include "lifter/render.h"
#include "patches/patches.h"
#include "common/text.h"

namespace umbra {

namespace {

// Intel text of the instruction for a stub line, double quotes made single.
std::string stub_text(const Instruction& insn) {
  std::string text = format_intel(insn);
  std::replace(text.begin(), text.end(), '"', '\'');
  return text;
}

// "    /* <address>  <bytes>  <Intel text> */": where an instruction's statements come
// from. The text cannot end the comment early: a "*/" in it would be written "* /".
void append_annotation(std::string& out, const PeImage& image, const Instruction& insn) {
  std::string bytes;
  const std::span<const uint8_t> code = code_bytes(image, insn.address, insn.next_address());
  for (size_t i = 0; i < code.size(); ++i) appendf(bytes, i == 0 ? "%02x" : " %02x", code[i]);
  std::string text;
  for (const char ch : format_intel(insn)) {
    if (ch == '/' && !text.empty() && text.back() == '*') text += ' ';
    text += ch;
  }
  appendf(out, "    /* %08x  %s  %s */\n", insn.address, bytes.c_str(), text.c_str());
}

// "/* <name> */" above the function of an entry the configuration names.
void append_name(std::string& out, const ConfigTables* config, uint32_t entry_va) {
  if (config == nullptr) return;
  if (const auto it = config->names.find(entry_va); it != config->names.end()) {
    appendf(out, "/* %s */\n", it->second.c_str());
  }
}

// MOV or POP to fs:[0], the head of the exception-registration chain.
bool writes_seh_chain_head(const Instruction& insn) {
  if ((insn.mnemonic != Mnemonic::MOV && insn.mnemonic != Mnemonic::POP) || insn.op_count < 1 ||
      insn.ops[0].kind != OpKind::Memory) {
    return false;
  }
  const MemoryOperand& m = insn.mem;
  return m.segment_prefix == Reg::FS && m.base == Reg::None && m.index == Reg::None && m.displacement == 0;
}

// The kept pieces of the instructions of `tail`, when they are the last of those the
// texts were kept for and run to the same end; otherwise none.
const BodyTexts::Piece* kept_pieces(const BodyTexts& texts, std::span<const Instruction> tail, uint32_t end_va) {
  const Instruction* first = texts.insns.data();
  const Instruction* last = first + texts.insns.size();
  if (tail.empty() || texts.end_va != end_va || texts.pieces.size() != texts.insns.size() ||
      std::less<const Instruction*>()(tail.data(), first) || tail.data() + tail.size() != last) {
    return nullptr;
  }
  return texts.pieces.data() + (tail.data() - first);
}

// The text of the code from `entry_va` to `end_va`: a function of its own, or, when
// `entries` is not empty, the body that the entries' functions share, entered at a
// label by the address it is given. `loops` is set when the body is a looping one:
// its jumps to looping bodies then go through the dispatch loop.
bool append_body(std::string& out, const PeImage& image, uint32_t entry_va, uint32_t end_va,
                 std::span<const uint32_t> entries, const AddrSet& known_functions,
                 const LoopBodies* loops, LiftStats& stats, EmitScratch& scratch,
                 std::span<const Instruction> decoded) {
  // Decode (unless given) and collect.
  std::span<const Instruction> insns = decoded;
  if (insns.empty()) {
    scratch.insns.clear();
    decode_code(scratch.decode_cache, image, entry_va, end_va, scratch.insns);
    insns = scratch.insns;
  }
  AddrSet insn_addrs;
  JumpTables table_order;  // the faster form: each table in its own order
  std::vector<uint32_t>& labels = scratch.labels;  // sorted and made distinct before use
  labels.clear();
  JumpTables jump_tables;
  insn_addrs.reserve(insns.size());
  for (const Instruction& insn : insns) {
    insn_addrs.insert(insn.address);
    if ((insn.flow == FlowControl::UnconditionalBranch || insn.flow == FlowControl::ConditionalBranch) &&
        insn.has_near_target() && insn.near_branch >= entry_va &&
        insn.near_branch < end_va) {
      labels.push_back(insn.near_branch);
    }
  }
  std::vector<TableJump> tables = table_jumps(insns, image.image_base);
  bool table_index_local = false;  // the faster form: a computed goto keeps its index in __tix
  for (const TableJump& t : tables) {
    std::vector<uint32_t> targets = jump_table_targets(image, t.table, entry_va, end_va);
    if (targets.empty()) continue;
    labels.insert(labels.end(), targets.begin(), targets.end());
    jump_tables[t.jump] = std::move(targets);
    if (scratch.registers_in_locals) {
      table_order[t.jump] = switch_cases(image, t.table, entry_va, end_va);
      table_index_local = table_index_local || t.load != t.jump;
    }
  }
  std::erase_if(tables, [&](const TableJump& t) { return jump_tables.count(t.jump) == 0; });

  // A body that calls can be where a non-local transfer resumes: at the return
  // address of one of its calls (a longjmp to a setjmp), or at an entry inside it (a
  // landing pad, a handler's resume point). Those places get labels. Every call of
  // such a body is checked, also one whose return address is past its end: a callee
  // that never returns (a throw, an abort) is no reason to run on into what follows.
  std::vector<uint32_t>& resume_points = scratch.resume_points;
  resume_points.clear();
  bool resumable = false;
  if (scratch.resume_checks) {
    for (const Instruction& insn : insns) {
      if (insn.mnemonic != Mnemonic::CALL) continue;
      resumable = true;
      if (insn.next_address() < end_va && insn_addrs.count(insn.next_address()) != 0) {
        resume_points.push_back(insn.next_address());
      }
    }
    if (resumable) {
      for (const Instruction& insn : insns) {
        if (insn.address != entry_va && known_functions.count(insn.address) != 0) resume_points.push_back(insn.address);
      }
      std::sort(resume_points.begin(), resume_points.end());
      resume_points.erase(std::unique(resume_points.begin(), resume_points.end()), resume_points.end());
      labels.insert(labels.end(), resume_points.begin(), resume_points.end());
    }
  }
  // A body that registers an exception handler itself (stores to fs:[0]) runs guarded:
  // a guest fault below it is delivered to the guest's handlers from its frame.
  const bool guarded = scratch.resume_checks && loops == nullptr &&
                       std::any_of(insns.begin(), insns.end(), writes_seh_chain_head);

  labels.insert(labels.end(), entries.begin(), entries.end());
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

  const std::vector<uint8_t> live = compute_live_flags(insns, jump_tables);

  out.reserve(out.size() + 128 + 48 * insns.size());
  if (entries.empty() && guarded) {
    appendf(out, "static void guarded_%08x(CpuState *c, uint32_t __entry) {\n    (void)__entry;\n", entry_va);
  } else if (entries.empty() && loops == nullptr) {
    appendf(out, "void sub_%08x(CpuState *c) {\n", entry_va);
  } else if (entries.empty()) {
    appendf(out, "void body_%08x(CpuState *c, uint32_t __entry) {\n    (void)__entry;\n", entry_va);
  } else {
    appendf(out, "%svoid entries_%08x(CpuState *c, uint32_t __entry) {\n", loops == nullptr ? "static " : "",
            entry_va);
  }
  // The faster form: guest registers and flags in locals. A guarded body keeps the plain
  // form, so that a fault delivered to the guest's handlers from it finds its registers
  // in the state.
  const bool in_locals = scratch.registers_in_locals && !guarded;
  std::vector<BodySegment>& segments = scratch.segments;
  segments.clear();
  if (table_index_local) out += "    uint32_t __tix = 0;\n";
  const size_t body_start = out.size();
  const auto segment = [&](SegmentKind kind, uint8_t flags = kFlagAll) {
    if (in_locals) segments.push_back({out.size(), kind, flags});
  };
  // The guest stack pointer this frame was entered with: a transfer to a stack above
  // it belongs to a frame further out.
  if (resumable) out += "    const uint32_t __esp0 = c->esp;\n";
  if (!entries.empty()) {
    out += "    switch (__entry) {\n";
    for (const uint32_t e : entries) appendf(out, "    case 0x%08xu: goto L_%08x;\n", e, e);
    out += "    }\n";
  }

  TranslateContext ctx;
  ctx.entry_va = entry_va;
  ctx.end_va = end_va;
  ctx.insn_addrs = &insn_addrs;
  ctx.known_functions = &known_functions;
  ctx.jump_tables = &jump_tables;
  ctx.table_jumps = tables;
  if (scratch.registers_in_locals) ctx.table_order = &table_order;
  ctx.loop_bodies = loops;
  ctx.resume_checks = resumable;
  ctx.fault_calls = scratch.fault_calls;
  std::vector<PatchText>& patches = scratch.patches;
  const bool may_patch =
      may_patch_function(entry_va, end_va) || config_patches_function(scratch.config, entry_va);
  // A function given its decoded instructions keeps their texts; a group body over the
  // same instructions takes them.
  BodyTexts& texts = scratch.texts;
  const bool keep_texts = entries.empty() && !decoded.empty() && !may_patch;
  const BodyTexts::Piece* known = nullptr;
  if (keep_texts) {
    texts.insns = decoded;
    texts.end_va = end_va;
    texts.pieces.clear();
    texts.text.clear();
  } else if (!entries.empty() && !may_patch) {
    known = kept_pieces(texts, decoded, end_va);
  }
  // Only a transfer of control reads more of the context than the live flags.
  TranslateContext plain;
  plain.fault_calls = ctx.fault_calls;
  auto next_label = labels.begin();
  for (size_t i = 0; i < insns.size(); ++i) {
    const Instruction& insn = insns[i];
    // Labels and instructions both ascend: a label that is no instruction's address
    // is passed over and never printed.
    while (next_label != labels.end() && *next_label < insn.address) ++next_label;
    if (next_label != labels.end() && *next_label == insn.address) {
      segment(SegmentKind::Verbatim);
      appendf(out, "L_%08x:;\n", insn.address);
    }
    ++stats.instructions;
    if (in_locals) {
      const FamilyEntry* row = insn.valid ? mnemonic_row(insn.mnemonic) : nullptr;
      // A patch's text may read any flag, and so may the target of a table jump's default.
      const uint8_t read =
          row != nullptr && !may_patch && insn.flow != FlowControl::IndirectBranch ? row->flags.read : kFlagAll;
      segment(SegmentKind::Instruction, static_cast<uint8_t>(live[i] | read));
    }

    if (scratch.annotate) append_annotation(out, image, insn);

    if (may_patch) {
      patches.clear();
      // The configuration's patches of an instruction replace every built-in text for it.
      if (!matching_config_patches(scratch.config, entry_va, insn, patches)) {
        if (auto replacement = screen_dimension_replacement(entry_va, insn)) {
          out += *replacement;
          ++stats.lifted;
          continue;
        }
        matching_patches(entry_va, insn, patches);
      }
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

    // The faster form's computed goto switches on the index its table was read with.
    if (table_index_local) {
      for (const TableJump& t : tables) {
        if (t.load == insn.address && t.load != t.jump) {
          if (const auto index = register_read(t.index)) appendf(out, "    __tix = %s;\n", index->c_str());
        }
      }
    }
    const bool transfers = insn.flow != FlowControl::Next;
    if (known != nullptr && !transfers && known[i].live_flags == live[i]) {
      out.append(texts.text, known[i].offset, known[i].length);
      ++(known[i].lifted ? stats.lifted : stats.stubs);
      continue;
    }
    const size_t start = out.size();
    TranslateContext& used = transfers ? ctx : plain;
    used.live_flags = live[i];
    used.following = std::span<const Instruction>(insns).subspan(i + 1);
    const bool lifted = translate_instruction(out, insn, used);
    if (lifted) {
      ++stats.lifted;
    } else {
      ++stats.stubs;
      appendf(out, "    recomp_unimplemented(c, 0x%08xu, \"%s\");\n", insn.address, stub_text(insn).c_str());
    }
    if (keep_texts) {
      const size_t length = out.size() - start;
      texts.pieces.push_back({static_cast<uint32_t>(texts.text.size()), static_cast<uint32_t>(length), live[i], lifted});
      texts.text.append(out, start, length);
    }
  }

  if (known_functions.count(end_va) != 0) {
    if (falls_through(insns)) {
      segment(SegmentKind::Instruction);
      const auto next = loops != nullptr ? loops->find(end_va) : LoopBodies::const_iterator{};
      if (loops != nullptr && next != loops->end()) {
        append_loop_jump(out, next->second, end_va);
      } else {
        appendf(out, "    sub_%08x(c); return;\n", end_va);
      }
    }
  }

  segment(SegmentKind::Exit);
  if (resumable) {
    // A transfer whose stack lies above the one this frame was entered with belongs to
    // a frame further out. Below it, it is this frame's and resumes here: at a label of
    // this body, or else at the lifted entry of its target, run from this frame. At the
    // entry stack itself it is this frame's only at a label: a frame entered by a call
    // holds nothing there but its return address (that stack is where a frame further
    // out stood that pushed one word more at its call), while a body entered by a jump
    // runs on in the stack of the frame it continues.
    out += "    return;\n";
    segment(SegmentKind::Resume);
    out += "__resume:\n    if (c->esp > __esp0) return;\n    switch (c->eip) {\n";
    for (const uint32_t r : resume_points) appendf(out, "    case 0x%08xu: goto L_%08x;\n", r, r);
    appendf(out, "    }\n    if (c->esp == __esp0) return;\n    recomp_resume(c, 0x%08xu);\n", entry_va);
  }
  if (in_locals) {
    keep_registers_in_locals(out, body_start, segments);
    fold_displacements(out, body_start);
  }
  out += "}\n\n";
  if (entries.empty() && guarded) {
    appendf(out, "void sub_%08x(CpuState *c) { recomp_guarded_run(c, guarded_%08x, 0x%08xu); }\n\n", entry_va,
            entry_va, entry_va);
  }
  return guarded;
}

}  // namespace

void append_function(std::string& out, const PeImage& image, uint32_t entry_va, uint32_t end_va,
                     const AddrSet& known_functions, LiftStats& stats, EmitScratch& scratch,
                     const LoopBodies* loops, std::span<const Instruction> decoded) {
  ++stats.functions;
  scratch.texts.insns = {};
  append_name(out, scratch.config, entry_va);
  if (auto body = handwritten_body(entry_va, scratch.config)) {
    out += *body;
    return;
  }
  const auto own = loops != nullptr ? loops->find(entry_va) : LoopBodies::const_iterator{};
  if (loops == nullptr || own == loops->end()) {
    append_body(out, image, entry_va, end_va, {}, known_functions, nullptr, stats, scratch, decoded);
    return;
  }
  append_body(out, image, entry_va, end_va, {}, known_functions, loops, stats, scratch, decoded);
  appendf(out, "void sub_%08x(CpuState *c) { recomp_run_jumps(c, body_%08x, 0x%08xu); }\n\n", entry_va,
          entry_va, entry_va);
}

void append_entry_group(std::string& out, const PeImage& image, std::span<const uint32_t> entries,
                        uint32_t end_va, const AddrSet& known_functions, LiftStats& stats,
                        EmitScratch& scratch, const LoopBodies* loops, std::span<const Instruction> decoded) {
  if (entries.empty()) return;
  const uint32_t first = entries.front();
  const bool looping = loops != nullptr && loops->count(first) != 0;
  const bool guarded = append_body(out, image, first, end_va, entries, known_functions, looping ? loops : nullptr,
                                   stats, scratch, decoded);
  for (const uint32_t e : entries) {
    ++stats.functions;
    append_name(out, scratch.config, e);
    if (looping) {
      appendf(out, "void sub_%08x(CpuState *c) { recomp_run_jumps(c, entries_%08x, 0x%08xu); }\n\n", e, first, e);
    } else if (guarded) {
      appendf(out, "void sub_%08x(CpuState *c) { recomp_guarded_run(c, entries_%08x, 0x%08xu); }\n\n", e, first,
              e);
    } else {
      appendf(out, "void sub_%08x(CpuState *c) { entries_%08x(c, 0x%08xu); }\n\n", e, first, e);
    }
  }
}

namespace {

constexpr const char* kUnliftedReason = "not lifted: beyond the output bound";

}  // namespace

void append_unlifted_function(std::string& out, uint32_t entry_va, LiftStats& stats, const LoopBodies* loops) {
  ++stats.functions;
  ++stats.unlifted;
  if (loops == nullptr || loops->count(entry_va) == 0) {
    appendf(out, "void sub_%08x(CpuState *c) {\n    recomp_unimplemented(c, 0x%08xu, \"%s\");\n}\n\n", entry_va,
            entry_va, kUnliftedReason);
    return;
  }
  appendf(out,
          "void body_%08x(CpuState *c, uint32_t __entry) {\n    (void)__entry;\n"
          "    recomp_unimplemented(c, 0x%08xu, \"%s\");\n}\n\n",
          entry_va, entry_va, kUnliftedReason);
  appendf(out, "void sub_%08x(CpuState *c) { recomp_run_jumps(c, body_%08x, 0x%08xu); }\n\n", entry_va, entry_va,
          entry_va);
}

void append_unlifted_group(std::string& out, std::span<const uint32_t> entries, LiftStats& stats,
                           const LoopBodies* loops) {
  if (entries.empty()) return;
  const uint32_t first = entries.front();
  const bool looping = loops != nullptr && loops->count(first) != 0;
  appendf(out,
          "%svoid entries_%08x(CpuState *c, uint32_t __entry) {\n"
          "    recomp_unimplemented(c, __entry, \"%s\");\n}\n\n",
          looping ? "" : "static ", first, kUnliftedReason);
  for (const uint32_t e : entries) {
    ++stats.functions;
    ++stats.unlifted;
    if (looping) {
      appendf(out, "void sub_%08x(CpuState *c) { recomp_run_jumps(c, entries_%08x, 0x%08xu); }\n\n", e, first, e);
    } else {
      appendf(out, "void sub_%08x(CpuState *c) { entries_%08x(c, 0x%08xu); }\n\n", e, first, e);
    }
  }
}

std::span<const Instruction> decoded_from(const PeImage& image, std::span<const Instruction> code,
                                          uint32_t code_entry, uint32_t code_end, uint32_t entry_va,
                                          uint32_t end_va) {
  if (code_end != end_va) return {};
  const auto from = std::lower_bound(code.begin(), code.end(), entry_va,
                                     [](const Instruction& insn, uint32_t a) { return insn.address < a; });
  if (from == code.end() || from->address != entry_va || entry_va < code_entry) return {};
  const std::span<const uint8_t> all = code_bytes(image, code_entry, end_va);
  const std::span<const uint8_t> tail = code_bytes(image, entry_va, end_va);
  const size_t skip = entry_va - code_entry;
  if (skip > all.size() || tail.data() != all.data() + skip || tail.size() != all.size() - skip) return {};
  return code.subspan(static_cast<size_t>(from - code.begin()));
}

std::string emit_function(const PeImage& image, uint32_t entry_va, uint32_t end_va,
                          const AddrSet& known_functions, LiftStats& stats) {
  std::string out;
  EmitScratch scratch;
  append_function(out, image, entry_va, end_va, known_functions, stats, scratch);
  return out;
}

}  // namespace umbra
