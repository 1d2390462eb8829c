#include "decode/code_scan.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace umbra {

namespace {

constexpr size_t kMaxInstructionBytes = 15;  // the most bytes one decode reads

bool is_immediate(OpKind k) {
  return k == OpKind::Immediate8 || k == OpKind::Immediate16 || k == OpKind::Immediate32 ||
         k == OpKind::Immediate8to32;
}

// The bound in front of a table read, as the walk passes it: "cmp index, n" followed
// by "ja" or "jae", or "and index, 2^k - 1".
class TableBound {
 public:
  void see(const Instruction& insn) {
    ++age_;
    if (insn.mnemonic == Mnemonic::CMP && insn.op_count == 2 && insn.ops[0].kind == OpKind::Register &&
        insn.ops[0].bits == 32 && is_immediate(insn.ops[1].kind)) {
      reg_ = insn.ops[0].reg;
      limit_ = insn.immediate;
      size_ = 0;
      age_ = 0;
    } else if (age_ == 1 && reg_ != Reg::None && (insn.mnemonic == Mnemonic::JA || insn.mnemonic == Mnemonic::JAE)) {
      size_ = insn.mnemonic == Mnemonic::JA ? uint64_t{limit_} + 1 : limit_;
    } else if (insn.mnemonic == Mnemonic::AND && insn.op_count == 2 && insn.ops[0].kind == OpKind::Register &&
               insn.ops[0].bits == 32 && is_immediate(insn.ops[1].kind) &&
               (uint64_t{insn.immediate} & (uint64_t{insn.immediate} + 1)) == 0) {
      reg_ = insn.ops[0].reg;
      size_ = uint64_t{insn.immediate} + 1;
      age_ = 0;
    }
  }
  // The table size for a table read indexed by `index`, or the most a table can have.
  uint32_t size_for(Reg index) const {
    if (index != reg_ || size_ == 0 || age_ > kReach) return kTableEntries;
    return static_cast<uint32_t>(std::min<uint64_t>(size_, kTableEntries));
  }

 private:
  static constexpr uint32_t kReach = 6;  // instructions from the bound to the table read
  Reg reg_ = Reg::None;
  uint32_t limit_ = 0;
  uint64_t size_ = 0;
  uint32_t age_ = 0;
};

// [index*4 + table]: a table read's address (no base, scale 4, a displacement at or
// above the image base).
bool is_table_address(const MemoryOperand& m, uint32_t image_base) {
  return m.base == Reg::None && m.index != Reg::None && m.scale_shift == 2 && m.displacement != 0 &&
         m.displacement >= image_base && m.segment_prefix == Reg::None;
}

// The 32-bit register that holds `r` (EAX for AL, AH, AX and EAX).
Reg full_register(Reg r) {
  if (r >= Reg::EAX && r <= Reg::EDI) return r;
  const int i = static_cast<int>(r) - static_cast<int>(Reg::AL);
  if (r >= Reg::AL && r <= Reg::BH) return static_cast<Reg>(static_cast<int>(Reg::EAX) + i % 4);
  if (r >= Reg::AX && r <= Reg::DI) return static_cast<Reg>(static_cast<int>(Reg::EAX) + (i - 8));
  return r;
}

// The instructions that may stand between a computed goto's table read and its jump:
// those whose only effect on registers is on their first operand (and the flags).
constexpr Mnemonic kPlainBetween[] = {
    Mnemonic::MOV, Mnemonic::LEA, Mnemonic::MOVZX, Mnemonic::MOVSX, Mnemonic::ADD, Mnemonic::SUB,
    Mnemonic::AND, Mnemonic::OR,  Mnemonic::XOR,   Mnemonic::CMP,   Mnemonic::TEST, Mnemonic::INC,
    Mnemonic::DEC, Mnemonic::SHL, Mnemonic::SHR,   Mnemonic::SAR,   Mnemonic::NOP,
};
constexpr size_t kComputedGotoReach = 4;  // instructions from the table read to the jump

// Does `insn` leave the 32-bit register `r` alone?
bool leaves_alone(const Instruction& insn, Reg r) {
  if (!insn.valid || insn.flow != FlowControl::Next || insn.rep || insn.repne) return false;
  if (std::find(std::begin(kPlainBetween), std::end(kPlainBetween), insn.mnemonic) == std::end(kPlainBetween)) {
    return false;
  }
  if (insn.op_count == 0 || insn.mnemonic == Mnemonic::CMP || insn.mnemonic == Mnemonic::TEST ||
      insn.mnemonic == Mnemonic::NOP) {
    return true;
  }
  return insn.ops[0].kind != OpKind::Register || full_register(insn.ops[0].reg) != r;
}

bool is_table_jump(const Instruction& insn, uint32_t image_base) {
  return insn.mnemonic == Mnemonic::JMP && insn.op_count >= 1 && insn.ops[0].kind == OpKind::Memory &&
         is_table_address(insn.mem, image_base);
}

}  // namespace

std::vector<TableJump> table_jumps(std::span<const Instruction> insns, uint32_t image_base) {
  std::vector<TableJump> out;
  TableBound bound;
  // The last table read into a register, while the instructions after it leave that
  // register alone.
  std::optional<TableJump> read;
  Reg read_into = Reg::None;
  size_t since_read = 0;
  for (const Instruction& insn : insns) {
    if (!insn.valid) {
      read.reset();
      continue;
    }
    if (is_table_jump(insn, image_base)) {
      out.push_back({insn.address, insn.mem.displacement, bound.size_for(insn.mem.index), insn.mem.index,
                     insn.address});
    } else if (read && insn.mnemonic == Mnemonic::JMP && insn.op_count == 1 &&
               insn.ops[0].kind == OpKind::Register && insn.ops[0].reg == read_into) {
      read->jump = insn.address;
      out.push_back(*read);
    }
    if (insn.mnemonic == Mnemonic::MOV && insn.op_count == 2 && insn.ops[0].kind == OpKind::Register &&
        insn.ops[0].bits == 32 && insn.ops[1].kind == OpKind::Memory && insn.mem.size == 4 &&
        is_table_address(insn.mem, image_base)) {
      read = TableJump{0, insn.mem.displacement, bound.size_for(insn.mem.index), insn.mem.index, insn.address};
      read_into = insn.ops[0].reg;
      since_read = 0;
    } else if (read && (++since_read > kComputedGotoReach || !leaves_alone(insn, read_into))) {
      read.reset();
    }
    bound.see(insn);
  }
  return out;
}

const TableJump* table_jump_at(std::span<const TableJump> jumps, uint32_t jump) {
  const auto it = std::lower_bound(jumps.begin(), jumps.end(), jump,
                                   [](const TableJump& t, uint32_t v) { return t.jump < v; });
  return it != jumps.end() && it->jump == jump ? &*it : nullptr;
}

uint64_t code_size(const PeImage& image) {
  std::vector<std::pair<size_t, size_t>> extents;  // [begin, end) in the file
  for (const PeSection& s : image.sections) {
    if (!s.executable()) continue;
    const auto bytes = image.file_bytes(s.va, std::min(s.virtual_size, s.raw_size));
    if (!bytes || bytes->empty()) continue;
    const size_t begin = static_cast<size_t>(bytes->data() - image.bytes.data());
    extents.emplace_back(begin, begin + bytes->size());
  }
  std::sort(extents.begin(), extents.end());
  uint64_t total = 0;
  size_t covered = 0;  // the end of what was counted
  for (const auto& [begin, end] : extents) {
    const size_t from = std::max(begin, covered);
    if (end > from) total += end - from;
    covered = std::max(covered, end);
  }
  return total;
}

std::span<const uint8_t> code_bytes(const PeImage& image, uint32_t entry_va, uint32_t end_va) {
  if (end_va <= entry_va) return {};
  return image.file_bytes(entry_va, end_va - entry_va).value_or(std::span<const uint8_t>{});
}

size_t decode_code(DecodeCache& cache, const PeImage& image, uint32_t entry_va, uint32_t end_va,
                   std::vector<Instruction>& insns, size_t decoded_bytes) {
  const std::span<const uint8_t> bytes = code_bytes(image, entry_va, end_va);
  if (bytes.empty()) {
    insns.clear();
    return 0;
  }
  while (!insns.empty() && insns.back().address - entry_va + kMaxInstructionBytes > decoded_bytes) insns.pop_back();
  insns.reserve(bytes.size() / 3 + 1);
  const size_t from = insns.empty() ? 0 : insns.back().next_address() - entry_va;
  walk_code(
      bytes, entry_va, from,
      [&](const uint8_t* data, size_t size, uint32_t address) { return decode_one(cache, data, size, address); },
      [&](const Instruction& insn) { insns.push_back(insn); });
  return bytes.size();
}

bool is_padding(const Instruction& insn) { return insn.mnemonic == Mnemonic::NOP || insn.mnemonic == Mnemonic::INT3; }

bool ends_flow(FlowControl flow) {
  return flow == FlowControl::UnconditionalBranch || flow == FlowControl::IndirectBranch ||
         flow == FlowControl::Return;
}

bool falls_through(std::span<const Instruction> insns) {
  const auto last = std::find_if(insns.rbegin(), insns.rend(), [](const Instruction& i) { return !is_padding(i); });
  return last == insns.rend() || !ends_flow(*last);
}

std::vector<uint32_t> switch_cases(const PeImage& image, uint32_t table_va, uint32_t entry_va, uint32_t end_va) {
  return read_table(image, table_va, kTableEntries,
                    [&](uint32_t e, size_t) { return e >= entry_va && e < end_va; });
}

std::vector<uint32_t> jump_table_targets(const PeImage& image, uint32_t table_va, uint32_t entry_va,
                                         uint32_t end_va) {
  std::vector<uint32_t> targets = switch_cases(image, table_va, entry_va, end_va);
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

}  // namespace umbra
