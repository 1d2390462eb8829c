#include "lifter/liveness.h"

#include <algorithm>
#include <array>

#include "lifter/render.h"

namespace umbra {

namespace {

constexpr uint8_t CF = kFlagCf, ZF = kFlagZf, SF = kFlagSf, OF = kFlagOf, PF = kFlagPf;

struct FlagRow {
  Mnemonic mnemonic;
  uint8_t flags;
};

constexpr FlagRow kUses[] = {
    {Mnemonic::ADC, CF},    {Mnemonic::CMC, CF},     {Mnemonic::CMOVAE, CF}, {Mnemonic::CMOVB, CF},
    {Mnemonic::JAE, CF},    {Mnemonic::JB, CF},      {Mnemonic::RCL, CF},    {Mnemonic::RCR, CF},
    {Mnemonic::SBB, CF},    {Mnemonic::SETAE, CF},   {Mnemonic::SETB, CF},
    {Mnemonic::CMOVA, CF | ZF},  {Mnemonic::CMOVBE, CF | ZF}, {Mnemonic::JA, CF | ZF},
    {Mnemonic::JBE, CF | ZF},    {Mnemonic::SETA, CF | ZF},   {Mnemonic::SETBE, CF | ZF},
    {Mnemonic::CMOVE, ZF},  {Mnemonic::CMOVNE, ZF},  {Mnemonic::JE, ZF},     {Mnemonic::JNE, ZF},
    {Mnemonic::LOOPE, ZF},  {Mnemonic::LOOPNE, ZF},  {Mnemonic::SETE, ZF},   {Mnemonic::SETNE, ZF},
    {Mnemonic::CMOVG, ZF | SF | OF}, {Mnemonic::CMOVLE, ZF | SF | OF}, {Mnemonic::JG, ZF | SF | OF},
    {Mnemonic::JLE, ZF | SF | OF},   {Mnemonic::SETG, ZF | SF | OF},   {Mnemonic::SETLE, ZF | SF | OF},
    {Mnemonic::CMOVGE, SF | OF}, {Mnemonic::CMOVL, SF | OF}, {Mnemonic::JGE, SF | OF},
    {Mnemonic::JL, SF | OF},     {Mnemonic::SETGE, SF | OF}, {Mnemonic::SETL, SF | OF},
    {Mnemonic::CMOVNO, OF}, {Mnemonic::CMOVO, OF},   {Mnemonic::JNO, OF},    {Mnemonic::JO, OF},
    {Mnemonic::SETNO, OF},  {Mnemonic::SETO, OF},
    {Mnemonic::CMOVNP, PF}, {Mnemonic::CMOVP, PF},   {Mnemonic::JNP, PF},    {Mnemonic::JP, PF},
    {Mnemonic::SETNP, PF},  {Mnemonic::SETP, PF},
    {Mnemonic::CMOVNS, SF}, {Mnemonic::CMOVS, SF},   {Mnemonic::JNS, SF},    {Mnemonic::JS, SF},
    {Mnemonic::SETNS, SF},  {Mnemonic::SETS, SF},
    {Mnemonic::FCMOVB, CF}, {Mnemonic::FCMOVNB, CF},  {Mnemonic::FCMOVE, ZF},  {Mnemonic::FCMOVNE, ZF},
    {Mnemonic::FCMOVBE, CF | ZF}, {Mnemonic::FCMOVNBE, CF | ZF},
    {Mnemonic::FCMOVU, PF}, {Mnemonic::FCMOVNU, PF},
    {Mnemonic::LAHF, CF | ZF | SF | PF},
    {Mnemonic::PUSHF, kFlagAll}, {Mnemonic::PUSHFD, kFlagAll}, {Mnemonic::PUSHFQ, kFlagAll},
    {Mnemonic::IRET, kFlagAll},  {Mnemonic::IRETD, kFlagAll},
};

// Shifts and rotates are absent here: what they define depends on the count operand.
constexpr FlagRow kDefs[] = {
    {Mnemonic::ADC, kFlagAll}, {Mnemonic::ADD, kFlagAll},  {Mnemonic::AND, kFlagAll},
    {Mnemonic::CMP, kFlagAll}, {Mnemonic::NEG, kFlagAll},  {Mnemonic::OR, kFlagAll},
    {Mnemonic::SBB, kFlagAll}, {Mnemonic::SUB, kFlagAll},  {Mnemonic::TEST, kFlagAll},
    {Mnemonic::XOR, kFlagAll}, {Mnemonic::POPF, kFlagAll}, {Mnemonic::POPFD, kFlagAll},
    {Mnemonic::POPFQ, kFlagAll}, {Mnemonic::XADD, kFlagAll}, {Mnemonic::CMPXCHG, kFlagAll},
    {Mnemonic::FCOMI, kFlagAll}, {Mnemonic::FCOMIP, kFlagAll}, {Mnemonic::FUCOMI, kFlagAll},
    {Mnemonic::FUCOMIP, kFlagAll}, {Mnemonic::CMPXCHG8B, ZF},
    {Mnemonic::COMISS, kFlagAll}, {Mnemonic::UCOMISS, kFlagAll}, {Mnemonic::COMISD, kFlagAll},
    {Mnemonic::UCOMISD, kFlagAll},
    {Mnemonic::BSF, ZF},       {Mnemonic::BSR, ZF},
    {Mnemonic::BT, CF},        {Mnemonic::BTC, CF},        {Mnemonic::BTR, CF},
    {Mnemonic::BTS, CF},       {Mnemonic::CLC, CF},        {Mnemonic::STC, CF},
    {Mnemonic::DEC, ZF | SF | OF | PF}, {Mnemonic::INC, ZF | SF | OF | PF},
    {Mnemonic::IMUL, CF | OF}, {Mnemonic::MUL, CF | OF},
    {Mnemonic::SAHF, CF | ZF | SF | PF},
};

using FlagTable = std::array<uint8_t, static_cast<size_t>(Mnemonic::COUNT)>;

template <size_t N>
constexpr FlagTable make_table(const FlagRow (&rows)[N]) {
  FlagTable table{};
  for (const FlagRow& row : rows) table[static_cast<size_t>(row.mnemonic)] = row.flags;
  return table;
}

constexpr FlagTable kUsesTable = make_table(kUses);
constexpr FlagTable kDefsTable = make_table(kDefs);

uint8_t lookup(const FlagTable& table, Mnemonic m) {
  const auto index = static_cast<size_t>(m);
  return index < table.size() ? table[index] : 0;
}

// Flags a shift or rotate by an immediate count defines once the count, masked to five
// bits, is not 0; OF only for a masked count of 1.
struct CountedDefs {
  Mnemonic mnemonic;
  uint8_t flags;
};

constexpr CountedDefs kCountedDefs[] = {
    {Mnemonic::SAL, CF | ZF | SF | PF}, {Mnemonic::SAR, CF | ZF | SF | PF},
    {Mnemonic::SHL, CF | ZF | SF | PF}, {Mnemonic::SHR, CF | ZF | SF | PF},
    {Mnemonic::ROL, 0},  {Mnemonic::ROR, 0},  {Mnemonic::RCL, CF}, {Mnemonic::RCR, CF},
};

const CountedDefs* counted_defs(Mnemonic m) {
  for (const CountedDefs& row : kCountedDefs) {
    if (row.mnemonic == m) return &row;
  }
  return nullptr;
}

// How live_flags(i) is formed from the live-in of its successors.
struct Successors {
  uint8_t fixed = 0;      // flags live whatever the successors read
  bool next = false;      // the following instruction (all flags after the last one)
  int32_t target = -1;    // index of a branch target in the list
  uint32_t table_begin = 0, table_end = 0;  // range in the flat list of table targets
};

}  // namespace

uint8_t flags_used(const Instruction& insn) { return lookup(kUsesTable, insn.mnemonic); }

uint8_t flags_defined(const Instruction& insn) {
  if (const CountedDefs* row = counted_defs(insn.mnemonic)) {
    if (insn.op_count < 2) return 0;
    auto count = immediate_value(insn.ops[1].kind, insn.immediate);
    if (!count || (*count & 31u) == 0) return 0;
    return (*count & 31u) == 1 ? (row->flags | OF) : row->flags;
  }
  return lookup(kDefsTable, insn.mnemonic);
}

std::vector<uint8_t> compute_live_flags(std::span<const Instruction> insns, const JumpTables& jump_tables) {
  const size_t n = insns.size();
  std::vector<uint8_t> live_out(n, 0);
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

  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = n; i-- > 0;) {
      const Successors& s = succ[i];
      uint8_t out = s.fixed;
      if (s.next) out |= (i + 1 < n) ? live_in[i + 1] : kFlagAll;
      if (s.target >= 0) out |= live_in[static_cast<size_t>(s.target)];
      for (uint32_t k = s.table_begin; k < s.table_end; ++k) {
        out |= live_in[static_cast<size_t>(table_targets[k])];
      }
      const uint8_t in = static_cast<uint8_t>((out & ~defs[i]) | uses[i]);
      if (out != live_out[i] || in != live_in[i]) {
        live_out[i] = out;
        live_in[i] = in;
        changed = true;
      }
    }
  }
  return live_out;
}

}  // namespace umbra
