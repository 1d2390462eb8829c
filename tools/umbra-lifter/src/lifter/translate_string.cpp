// String instructions with their repeat prefixes, flag moves, stack instructions
// and the few system instructions the lifter accepts. String instructions always
// use the full ESI, EDI and ECX and step by the direction flag at run time.
#include <algorithm>

#include "lifter/render.h"
#include "common/text.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

struct StringSize {
  unsigned bytes;
  const char* store;
  const char* load;
  const char* accumulator;
  Reg accumulator_reg;
  const char* compare;
};

constexpr StringSize kByte{1, "mem_w8", "mem_r8", "r8_lo(c->eax)", Reg::AL, "alu_sub8"};
constexpr StringSize kWord{2, "mem_w16", "mem_r16", "r16(c->eax)", Reg::AX, "alu_sub16"};
constexpr StringSize kDword{4, "mem_w32", "mem_r32", "c->eax", Reg::EAX, "alu_sub32"};

const StringSize* string_size(Mnemonic m) {
  switch (m) {
    case Mnemonic::MOVSB:
    case Mnemonic::STOSB:
    case Mnemonic::LODSB:
    case Mnemonic::CMPSB:
    case Mnemonic::SCASB: return &kByte;
    case Mnemonic::MOVSW:
    case Mnemonic::STOSW:
    case Mnemonic::LODSW:
    case Mnemonic::CMPSW:
    case Mnemonic::SCASW: return &kWord;
    case Mnemonic::MOVSD:
    case Mnemonic::STOSD:
    case Mnemonic::LODSD:
    case Mnemonic::CMPSD:
    case Mnemonic::SCASD: return &kDword;
    default: return nullptr;
  }
}

// The source element's address: a segment override applies to [esi] (the destination
// [edi] always uses ES). Of the segments only FS has a base other than 0.
const char* source_address(const Instruction& insn) {
  return insn.mem.segment_prefix == Reg::FS ? "c->fs_base + c->esi" : "c->esi";
}

// The string forms carry only implicit operands (or none); a register operand
// that is not a general register belongs to a vector namesake.
bool has_vector_operand(const Instruction& insn) {
  const size_t count = std::min<size_t>(insn.op_count, insn.ops.size());
  for (size_t i = 0; i < count; ++i) {
    const Operand& op = insn.ops[i];
    if (op.kind == OpKind::Register && !is_general_reg(op.reg)) return true;
  }
  return false;
}

// MOVS, STOS and LODS repeat under either repeat prefix, as processors do: only the
// compares give REPNE a meaning of its own.
bool translate_move_store(std::string& out, const Instruction& insn, const TranslateContext&) {
  const StringSize* s = string_size(insn.mnemonic);
  if (s == nullptr || has_vector_operand(insn)) return false;
  const Mnemonic m = insn.mnemonic;
  std::string body;
  if (m == Mnemonic::MOVSB || m == Mnemonic::MOVSW || m == Mnemonic::MOVSD) {
    appendf(body,
            "%s(c, c->edi, %s(c, %s)); int32_t __d = c->df ? -%u : %u; c->esi += __d; c->edi "
            "+= __d;",
            s->store, s->load, source_address(insn), s->bytes, s->bytes);
  } else if (m == Mnemonic::LODSB || m == Mnemonic::LODSW || m == Mnemonic::LODSD) {
    const auto load = register_write(s->accumulator_reg,
                                     formatf("%s(c, %s)", s->load, source_address(insn)));
    if (!load) return false;
    appendf(body, "%s; c->esi += c->df ? -%u : %u;", load->c_str(), s->bytes, s->bytes);
  } else {
    appendf(body, "%s(c, c->edi, %s); c->edi += c->df ? -%u : %u;", s->store, s->accumulator,
            s->bytes, s->bytes);
  }
  if (insn.rep || insn.repne) {
    appendf(out, "    while (c->ecx != 0) { %s c->ecx--; }\n", body.c_str());
  } else {
    appendf(out, "    { %s }\n", body.c_str());
  }
  return true;
}

bool translate_compare_scan(std::string& out, const Instruction& insn, const TranslateContext&) {
  const StringSize* s = string_size(insn.mnemonic);
  if (s == nullptr || has_vector_operand(insn)) return false;
  const bool is_compare = insn.mnemonic == Mnemonic::CMPSB || insn.mnemonic == Mnemonic::CMPSW ||
                          insn.mnemonic == Mnemonic::CMPSD;
  std::string body;
  if (is_compare) {
    appendf(body,
            "(void)%s(c, %s(c, %s), %s(c, c->edi), 0); int32_t __d = c->df ? -%u : %u; c->esi "
            "+= __d; c->edi += __d;",
            s->compare, s->load, source_address(insn), s->load, s->bytes, s->bytes);
  } else {
    appendf(body, "(void)%s(c, %s, %s(c, c->edi), 0); c->edi += c->df ? -%u : %u;", s->compare,
            s->accumulator, s->load, s->bytes, s->bytes);
  }
  if (insn.rep) {
    appendf(out, "    while (c->ecx != 0) { %s c->ecx--; if (!c->zf) break; }\n", body.c_str());
  } else if (insn.repne) {
    appendf(out, "    while (c->ecx != 0) { %s c->ecx--; if (c->zf) break; }\n", body.c_str());
  } else {
    appendf(out, "    { %s }\n", body.c_str());
  }
  return true;
}


bool translate_push(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 1) return false;
  const auto width = operand_width(insn, 0);
  if (!width) return false;
  const auto value = read_operand(insn, 0, *width);
  if (!value) return false;
  if (*width == 16) {
    appendf(out, "    cpu_push16(c, (uint16_t)(%s));\n", value->c_str());
  } else {
    appendf(out, "    cpu_push32(c, (uint32_t)(%s));\n", value->c_str());
  }
  return true;
}

bool translate_pop(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 1) return false;
  const auto width = operand_width(insn, 0);
  if (!width) return false;
  // The destination's address is computed after the pop, as on x86.
  const auto write = write_operand(insn, 0, *width, "__v");
  if (!write) return false;
  appendf(out, "    { uint32_t __v = %s; %s; }\n", *width == 16 ? "cpu_pop16(c)" : "cpu_pop32(c)",
          write->c_str());
  return true;
}

// A reached INT3 is the processor's breakpoint exception: the runtime reports it (or hands
// it to the guest's handlers). Without the fault calls it is a comment, as the padding
// between functions mostly is.
bool translate_breakpoint(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  if (ctx.fault_calls) {
    appendf(out, "    recomp_breakpoint(c, 0x%08xu);\n", insn.address);
  } else {
    out += "    /* int3 */\n";
  }
  return true;
}

constexpr FamilyEntry kStringFamily[] = {
    {Mnemonic::MOVSB, translate_move_store},
    {Mnemonic::MOVSW, translate_move_store},
    {Mnemonic::MOVSD, translate_move_store},
    {Mnemonic::STOSB, translate_move_store},
    {Mnemonic::STOSW, translate_move_store},
    {Mnemonic::STOSD, translate_move_store},
    {Mnemonic::LODSB, translate_move_store},
    {Mnemonic::LODSW, translate_move_store},
    {Mnemonic::LODSD, translate_move_store},
    {Mnemonic::CMPSB, translate_compare_scan},
    {Mnemonic::CMPSW, translate_compare_scan},
    {Mnemonic::CMPSD, translate_compare_scan},
    {Mnemonic::SCASB, translate_compare_scan},
    {Mnemonic::SCASW, translate_compare_scan},
    {Mnemonic::SCASD, translate_compare_scan},
    fixed_text(Mnemonic::CLC, writes(kFlagCf), "    c->cf = 0;\n"),
    fixed_text(Mnemonic::STC, writes(kFlagCf), "    c->cf = 1;\n"),
    fixed_text(Mnemonic::CMC, reads(kFlagCf), "    c->cf ^= 1u;\n"),
    fixed_text(Mnemonic::CLD, "    c->df = 0;\n"),
    fixed_text(Mnemonic::STD, "    c->df = 1;\n"),
    // Bit 1 of the flag byte always reads 1; AF (bit 4) always 0.
    fixed_text(Mnemonic::LAHF, reads(kFlagCf | kFlagZf | kFlagSf | kFlagPf),
               "    w8_hi(&c->eax, (uint8_t)(c->cf | 2u | (c->pf << 2) | (c->zf << 6) | (c->sf << "
               "7)));\n"),
    fixed_text(Mnemonic::SAHF, writes(kFlagCf | kFlagZf | kFlagSf | kFlagPf),
               "    { uint8_t __ah = r8_hi(c->eax); c->cf = __ah & 1u; c->pf = (__ah >> 2) & 1u; c->zf = "
               "(__ah >> 6) & 1u; c->sf = (__ah >> 7) & 1u; }\n"),
    // The reserved bit 1 and the interrupt flag (bit 9) always read 1.
    fixed_text(Mnemonic::PUSHFD, reads(kFlagAll),
               "    cpu_push32(c, (c->cf) | (c->pf << 2) | (c->zf << 6) | (c->sf << 7) | (c->df << 10) | "
               "(c->of << 11) | 0x202u);\n"),
    fixed_text(Mnemonic::POPFD, writes(kFlagAll),
               "    { uint32_t __f = cpu_pop32(c); c->cf = __f & 1u; c->pf = (__f >> 2) & 1u; c->zf = (__f >> "
               "6) & 1u; c->sf = (__f >> 7) & 1u; c->df = (__f >> 10) & 1u; c->of = (__f >> 11) & 1u; }\n"),
    // Forms without a translation; liveness still sees what they do to the flags.
    flags_only(Mnemonic::PUSHF, reads(kFlagAll)),
    flags_only(Mnemonic::PUSHFQ, reads(kFlagAll)),
    flags_only(Mnemonic::POPF, writes(kFlagAll)),
    flags_only(Mnemonic::POPFQ, writes(kFlagAll)),
    flags_only(Mnemonic::IRET, reads(kFlagAll)),
    flags_only(Mnemonic::IRETD, reads(kFlagAll)),
    {Mnemonic::PUSH, translate_push},
    {Mnemonic::POP, translate_pop},
    // The ESP pushed is the one from before the first push.
    fixed_text(Mnemonic::PUSHAD,
               "    { uint32_t __sp = c->esp; cpu_push32(c, c->eax); cpu_push32(c, c->ecx); cpu_push32(c, "
               "c->edx); cpu_push32(c, c->ebx); cpu_push32(c, __sp); cpu_push32(c, c->ebp); cpu_push32(c, "
               "c->esi); cpu_push32(c, c->edi); }\n"),
    // The saved ESP is popped and dropped.
    fixed_text(Mnemonic::POPAD,
               "    c->edi = cpu_pop32(c); c->esi = cpu_pop32(c); c->ebp = cpu_pop32(c); (void)cpu_pop32(c); "
               "c->ebx = cpu_pop32(c); c->edx = cpu_pop32(c); c->ecx = cpu_pop32(c); c->eax = "
               "cpu_pop32(c);\n"),
    fixed_text(Mnemonic::LEAVE, "    c->esp = c->ebp; c->ebp = cpu_pop32(c);\n"),
    // Leaf 0: highest leaf 1 and the Intel vendor string; any other leaf: the
    // processor signature and its feature bits.
    fixed_text(Mnemonic::CPUID,
               "    if (c->eax == 0u) { c->eax = 1u; c->ebx = 0x756e6547u; c->edx = 0x49656e69u; c->ecx = "
               "0x6c65746eu; } else { c->eax = 0x00000651u; c->ebx = 0u; c->ecx = 0u; c->edx = 0x0103f9ffu; "
               "}\n"),
    {Mnemonic::INT3, translate_breakpoint},
    fixed_text(Mnemonic::NOP, ""),
};

}  // namespace

std::span<const FamilyEntry> string_family() { return kStringFamily; }

}  // namespace umbra
