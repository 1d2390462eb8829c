// Control transfers. Every guest function is one C function, so a transfer is a
// goto to a label of this function, a call of another lifted function by name,
// or recomp_call_indirect for every target that cannot be named. Calls push the
// guest return address first; the callee's RET pops it.
#include "lifter/render.h"
#include "common/text.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

// A target that a goto can reach: inside the function and the start of one of
// its decoded instructions.
bool is_local_target(uint32_t target, const TranslateContext& ctx) {
  return target >= ctx.entry_va && target < ctx.end_va && ctx.insn_addrs != nullptr &&
         ctx.insn_addrs->count(target) != 0;
}

bool is_known_function(uint32_t target, const TranslateContext& ctx) {
  return ctx.known_functions != nullptr && ctx.known_functions->count(target) != 0;
}

// "if (K) ..." towards the branch target: a goto when the target is local, a
// conditional tail call when `by_name` and the target is a known function, and
// recomp_call_indirect otherwise.
bool append_conditional_branch(std::string& out, const char* cond, uint32_t target, bool by_name,
                               const TranslateContext& ctx) {
  if (is_local_target(target, ctx)) {
    appendf(out, "    if (%s) goto L_%08x;\n", cond, target);
  } else if (by_name && is_known_function(target, ctx)) {
    appendf(out, "    if (%s) { sub_%08x(c); return; }\n", cond, target);
  } else {
    appendf(out, "    if (%s) { recomp_call_indirect(c, 0x%08xu); return; }\n", cond, target);
  }
  return true;
}

bool translate_jcc(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const char* cond = condition_expr(insn.mnemonic);
  if (cond == nullptr) return false;
  return append_conditional_branch(out, cond, insn.near_branch, true, ctx);
}

// JCXZ/JECXZ and the LOOP family never leave by name: an exit out of the function
// always goes through recomp_call_indirect.
bool translate_jcxz(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  return append_conditional_branch(out, "r16(c->ecx) == 0", insn.near_branch, false, ctx);
}

bool translate_jecxz(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  return append_conditional_branch(out, "c->ecx == 0", insn.near_branch, false, ctx);
}

// The counter is ECX, or CX under an address-size prefix (the upper half of ECX stays).
bool translate_loop(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const Mnemonic m = insn.mnemonic;
  const char* cond = insn.address16
                         ? (m == Mnemonic::LOOPE    ? "cpu_dec_cx(c) != 0 && c->zf"
                            : m == Mnemonic::LOOPNE ? "cpu_dec_cx(c) != 0 && !c->zf"
                                                    : "cpu_dec_cx(c) != 0")
                         : (m == Mnemonic::LOOPE    ? "--c->ecx != 0 && c->zf"
                            : m == Mnemonic::LOOPNE ? "--c->ecx != 0 && !c->zf"
                                                    : "--c->ecx != 0");
  return append_conditional_branch(out, cond, insn.near_branch, false, ctx);
}

bool translate_jmp(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  if (insn.has_near_target()) {
    const uint32_t target = insn.near_branch;
    if (is_local_target(target, ctx)) {
      appendf(out, "    goto L_%08x;\n", target);
    } else if (is_known_function(target, ctx)) {
      appendf(out, "    sub_%08x(c); return;\n", target);
    } else {
      appendf(out, "    recomp_call_indirect(c, 0x%08xu); return;\n", target);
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
  appendf(out, "    { uint32_t __t = %s; switch (__t) {\n", target->c_str());
  for (const uint32_t t : *table) {
    if (ctx.insn_addrs != nullptr && ctx.insn_addrs->count(t) != 0) {
      appendf(out, "        case 0x%08xu: goto L_%08x;\n", t, t);
    }
  }
  out += "        default: recomp_call_indirect(c, __t); return;\n";
  out += "    } }\n";
  return true;
}

bool translate_call(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const uint32_t ret = insn.next_address();
  if (insn.has_near_target()) {
    const uint32_t target = insn.near_branch;
    if (is_known_function(target, ctx)) {
      appendf(out, "    cpu_push32(c, 0x%08xu); sub_%08x(c);\n", ret, target);
    } else {
      appendf(out, "    cpu_push32(c, 0x%08xu); recomp_call_indirect(c, 0x%08xu);\n", ret, target);
    }
    return true;
  }
  if (insn.op_count < 1) return false;
  const auto target = read_operand(insn, 0, 32);
  if (!target) return false;
  // The target is read before the push, so an ESP-relative operand sees the
  // stack as it was before the call.
  appendf(out, "    { uint32_t __t = %s; cpu_push32(c, 0x%08xu); recomp_call_indirect(c, __t); }\n",
          target->c_str(), ret);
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
    {Mnemonic::JO, translate_jcc},       {Mnemonic::JNO, translate_jcc},
    {Mnemonic::JB, translate_jcc},       {Mnemonic::JAE, translate_jcc},
    {Mnemonic::JE, translate_jcc},       {Mnemonic::JNE, translate_jcc},
    {Mnemonic::JBE, translate_jcc},      {Mnemonic::JA, translate_jcc},
    {Mnemonic::JS, translate_jcc},       {Mnemonic::JNS, translate_jcc},
    {Mnemonic::JP, translate_jcc},       {Mnemonic::JNP, translate_jcc},
    {Mnemonic::JL, translate_jcc},       {Mnemonic::JGE, translate_jcc},
    {Mnemonic::JLE, translate_jcc},      {Mnemonic::JG, translate_jcc},
    {Mnemonic::JCXZ, translate_jcxz},    {Mnemonic::JECXZ, translate_jecxz},
    {Mnemonic::LOOP, translate_loop},    {Mnemonic::LOOPE, translate_loop},
    {Mnemonic::LOOPNE, translate_loop},  {Mnemonic::JMP, translate_jmp},
    {Mnemonic::CALL, translate_call},    {Mnemonic::RET, translate_ret},
};

}  // namespace

std::span<const FamilyEntry> control_family() { return kControlFamily; }

}  // namespace umbra
