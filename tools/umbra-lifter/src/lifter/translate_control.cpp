// Control transfers. Every guest function is one C function, so a transfer is a
// goto to a label of this function, a call of another lifted function by name,
// or recomp_call_indirect for every target that cannot be named. Calls push the
// guest return address first; the callee's RET pops it.
#include "lifter/render.h"
#include "common/text.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

// Where a transfer to a constant target goes: a goto to a label of this function,
// a call of another lifted function by name, the runtime's recomp_call_indirect, or,
// for a jump from a looping body to another, the dispatch loop.
enum class Destination { Label, Function, Runtime, Loop };

// Which forms a transfer may take: calls never jump to a label, and JCXZ/JECXZ and
// the LOOP family never leave by name; only jumps go through the dispatch loop.
struct TransferForms {
  bool label;
  bool by_name;
  bool loop;
};

constexpr TransferForms kBranchForms{true, true, true};
constexpr TransferForms kCounterBranchForms{true, false, false};
constexpr TransferForms kCallForms{false, true, false};
constexpr TransferForms kTableForms{true, false, false};  // other targets fall to the default line

const LoopBody* loop_body_of(uint32_t target, const TranslateContext& ctx) {
  if (ctx.loop_bodies == nullptr) return nullptr;
  const auto it = ctx.loop_bodies->find(target);
  return it == ctx.loop_bodies->end() ? nullptr : &it->second;
}

// The one decision for every constant target. A label must be inside the function
// and the start of one of its decoded instructions.
Destination destination_of(uint32_t target, TransferForms forms, const TranslateContext& ctx) {
  if (forms.label && target >= ctx.entry_va && target < ctx.end_va && ctx.insn_addrs != nullptr &&
      ctx.insn_addrs->count(target) != 0) {
    return Destination::Label;
  }
  if (forms.by_name && ctx.known_functions != nullptr && ctx.known_functions->count(target) != 0) {
    if (forms.loop && loop_body_of(target, ctx) != nullptr) return Destination::Loop;
    return Destination::Function;
  }
  return Destination::Runtime;
}

// "if (K) ..." towards the branch target.
bool append_conditional_branch(std::string& out, const char* cond, uint32_t target, TransferForms forms,
                               const TranslateContext& ctx) {
  switch (destination_of(target, forms, ctx)) {
    case Destination::Label:
      appendf(out, "    if (%s) goto L_%08x;\n", cond, target);
      break;
    case Destination::Function:
      appendf(out, "    if (%s) { sub_%08x(c); return; }\n", cond, target);
      break;
    case Destination::Runtime:
      appendf(out, "    if (%s) { recomp_call_indirect(c, 0x%08xu); return; }\n", cond, target);
      break;
    case Destination::Loop:
      appendf(out, "    if (%s) { recomp_jump(c, %s, 0x%08xu); return; }\n", cond,
              loop_body_name(*loop_body_of(target, ctx)).c_str(), target);
      break;
  }
  return true;
}

bool translate_jcc(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const char* cond = condition_expr(insn.mnemonic);
  if (cond == nullptr) return false;
  return append_conditional_branch(out, cond, insn.near_branch, kBranchForms, ctx);
}

// JCXZ/JECXZ and the LOOP family never leave by name: an exit out of the function
// always goes through recomp_call_indirect.
bool translate_jcxz(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  return append_conditional_branch(out, "r16(c->ecx) == 0", insn.near_branch, kCounterBranchForms, ctx);
}

bool translate_jecxz(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  return append_conditional_branch(out, "c->ecx == 0", insn.near_branch, kCounterBranchForms, ctx);
}

// The counter is ECX, or CX under an address-size prefix (the upper half of ECX stays).
bool translate_loop(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  struct LoopRow {
    Mnemonic mnemonic;
    const char* ecx_cond;
    const char* cx_cond;
  };
  static constexpr LoopRow kLoopRows[] = {
      {Mnemonic::LOOP, "--c->ecx != 0", "cpu_dec_cx(c) != 0"},
      {Mnemonic::LOOPE, "--c->ecx != 0 && c->zf", "cpu_dec_cx(c) != 0 && c->zf"},
      {Mnemonic::LOOPNE, "--c->ecx != 0 && !c->zf", "cpu_dec_cx(c) != 0 && !c->zf"},
  };
  for (const LoopRow& row : kLoopRows) {
    if (row.mnemonic != insn.mnemonic) continue;
    return append_conditional_branch(out, insn.address16 ? row.cx_cond : row.ecx_cond, insn.near_branch,
                                     kCounterBranchForms, ctx);
  }
  return false;
}

bool translate_jmp(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  if (insn.has_near_target()) {
    const uint32_t target = insn.near_branch;
    switch (destination_of(target, kBranchForms, ctx)) {
      case Destination::Label:
        appendf(out, "    goto L_%08x;\n", target);
        break;
      case Destination::Function:
        appendf(out, "    sub_%08x(c); return;\n", target);
        break;
      case Destination::Runtime:
        appendf(out, "    recomp_call_indirect(c, 0x%08xu); return;\n", target);
        break;
      case Destination::Loop:
        append_loop_jump(out, *loop_body_of(target, ctx), target);
        break;
    }
    return true;
  }
  if (insn.op_count < 1) return false;
  const auto target = read_operand(insn, 0, 32);
  if (!target) return false;
  const std::vector<uint32_t>* table = nullptr;
  if (ctx.jump_tables != nullptr) {
    const auto it = ctx.jump_tables->find(insn.address);
    if (it != ctx.jump_tables->end()) table = &it->second;
  }
  if (table == nullptr) {
    appendf(out, "    recomp_call_indirect(c, %s); return;\n", target->c_str());
    return true;
  }
  // The faster form switches on the table's index first, which the host compiler makes one
  // jump table; the guest may write the table, so each case checks that its entry still
  // holds the target it was read with, and otherwise the switch on the target decides.
  const std::vector<uint32_t>* order = nullptr;
  if (ctx.table_order != nullptr) {
    const auto it = ctx.table_order->find(insn.address);
    if (it != ctx.table_order->end()) order = &it->second;
  }
  // A computed goto's index is the one its table was read with, kept in __tix then.
  const TableJump* read = table_jump_at(ctx.table_jumps, insn.address);
  const auto index = order == nullptr || read == nullptr ? std::nullopt
                     : read->load != read->jump      ? std::optional<std::string>("__tix")
                                                     : register_read(read->index);
  if (index) {
    appendf(out, "    { uint32_t __t = %s; switch (%s) {\n", target->c_str(), index->c_str());
    for (size_t i = 0; i < order->size(); ++i) {
      const uint32_t t = (*order)[i];
      if (destination_of(t, kTableForms, ctx) == Destination::Label) {
        appendf(out, "        case %uu: if (__t == 0x%08xu) goto L_%08x; break;\n", static_cast<unsigned>(i), t, t);
      }
    }
    out += "        }\n        switch (__t) {\n";
  } else {
    appendf(out, "    { uint32_t __t = %s; switch (__t) {\n", target->c_str());
  }
  for (const uint32_t t : *table) {
    if (destination_of(t, kTableForms, ctx) == Destination::Label) {
      appendf(out, "        case 0x%08xu: goto L_%08x;\n", t, t);
    }
  }
  out += "        default: recomp_call_indirect(c, __t); return;\n";
  out += "    } }\n";
  return true;
}

// After a call: a callee that came back elsewhere than to the return address (a
// longjmp, an unwinder installing a landing pad, a handler resuming further out) hands
// the transfer to the function's resumption block.
void append_resume_check(std::string& out, uint32_t ret, const TranslateContext& ctx) {
  if (ctx.resume_checks) appendf(out, "    if (RECOMP_UNLIKELY(c->eip != 0x%08xu)) goto __resume;\n", ret);
}

bool translate_call(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const uint32_t ret = insn.next_address();
  if (insn.has_near_target()) {
    const uint32_t target = insn.near_branch;
    if (destination_of(target, kCallForms, ctx) == Destination::Function) {
      appendf(out, "    cpu_push32(c, 0x%08xu); sub_%08x(c);\n", ret, target);
    } else {
      appendf(out, "    cpu_push32(c, 0x%08xu); recomp_call_indirect(c, 0x%08xu);\n", ret, target);
    }
    append_resume_check(out, ret, ctx);
    return true;
  }
  if (insn.op_count < 1) return false;
  const auto target = read_operand(insn, 0, 32);
  if (!target) return false;
  // The target is read before the push, so an ESP-relative operand sees the
  // stack as it was before the call.
  appendf(out, "    { uint32_t __t = %s; cpu_push32(c, 0x%08xu); recomp_call_indirect(c, __t); }\n",
          target->c_str(), ret);
  append_resume_check(out, ret, ctx);
  return true;
}

bool translate_ret(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count == 1 && insn.ops[0].kind == OpKind::Immediate16) {
    appendf(out, "    c->eip = cpu_pop32(c); c->esp += %uu; return;\n",
            static_cast<unsigned>(insn.immediate & 0xFFFFu));
  } else {
    out += "    c->eip = cpu_pop32(c); return;\n";
  }
  return true;
}

constexpr FamilyEntry kControlFamily[] = {
    {Mnemonic::JO, translate_jcc, reads(kFlagOf)},
    {Mnemonic::JNO, translate_jcc, reads(kFlagOf)},
    {Mnemonic::JB, translate_jcc, reads(kFlagCf)},
    {Mnemonic::JAE, translate_jcc, reads(kFlagCf)},
    {Mnemonic::JE, translate_jcc, reads(kFlagZf)},
    {Mnemonic::JNE, translate_jcc, reads(kFlagZf)},
    {Mnemonic::JBE, translate_jcc, reads(kFlagCf | kFlagZf)},
    {Mnemonic::JA, translate_jcc, reads(kFlagCf | kFlagZf)},
    {Mnemonic::JS, translate_jcc, reads(kFlagSf)},
    {Mnemonic::JNS, translate_jcc, reads(kFlagSf)},
    {Mnemonic::JP, translate_jcc, reads(kFlagPf)},
    {Mnemonic::JNP, translate_jcc, reads(kFlagPf)},
    {Mnemonic::JL, translate_jcc, reads(kFlagSf | kFlagOf)},
    {Mnemonic::JGE, translate_jcc, reads(kFlagSf | kFlagOf)},
    {Mnemonic::JLE, translate_jcc, reads(kFlagZf | kFlagSf | kFlagOf)},
    {Mnemonic::JG, translate_jcc, reads(kFlagZf | kFlagSf | kFlagOf)},
    {Mnemonic::JCXZ, translate_jcxz},
    {Mnemonic::JECXZ, translate_jecxz},
    {Mnemonic::LOOP, translate_loop},
    {Mnemonic::LOOPE, translate_loop, reads(kFlagZf)},
    {Mnemonic::LOOPNE, translate_loop, reads(kFlagZf)},
    {Mnemonic::JMP, translate_jmp},
    {Mnemonic::CALL, translate_call},
    {Mnemonic::RET, translate_ret},
};

}  // namespace

std::string loop_body_name(const LoopBody& body) {
  return body.group ? formatf("entries_%08x", body.body) : formatf("body_%08x", body.body);
}

void append_loop_jump(std::string& out, const LoopBody& body, uint32_t target) {
  appendf(out, "    recomp_jump(c, %s, 0x%08xu); return;\n", loop_body_name(body).c_str(), target);
}

std::span<const FamilyEntry> control_family() { return kControlFamily; }

}  // namespace umbra
