// decode_for_sweep against decode_one: the sweep's light record must say what the full
// record says about every fact a linear sweep reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "support/files.h"

namespace umbra {
namespace {

bool is_near(const Operand& op) { return op.kind == OpKind::NearBranch16 || op.kind == OpKind::NearBranch32; }

// The sweep's facts, read from the full record.
SweepInstruction expected_from(const Instruction& f) {
  SweepInstruction s;
  s.address = f.address;
  s.length = f.length;
  s.valid = f.valid;
  s.mnemonic = f.mnemonic;
  s.flow = f.flow;
  if (!f.valid) return s;
  if (f.op_count >= 1 && is_near(f.ops[0])) s.near_branch = f.near_branch;
  for (size_t i = 0; i < std::min<size_t>(f.op_count, 4); ++i) {
    if (f.ops[i].kind == OpKind::Immediate32) s.immediate32 = f.immediate;
  }
  switch (f.mnemonic) {
    case Mnemonic::NOP:
    case Mnemonic::INT3:
      s.padding = true;
      break;
    case Mnemonic::LEA:
      s.padding = f.op_count >= 2 && f.ops[0].kind == OpKind::Register && f.ops[1].kind == OpKind::Memory &&
                  f.mem.base == f.ops[0].reg && f.mem.index == Reg::None && f.mem.displacement == 0;
      break;
    case Mnemonic::MOV:
      s.padding = f.op_count >= 2 && f.ops[0].kind == OpKind::Register &&
                  f.ops[1].kind == OpKind::Register && f.ops[0].reg == f.ops[1].reg;
      break;
    default:
      break;
  }
  return s;
}

// Compares at `data`; returns false (after reporting) on the first difference.
bool same_at(const uint8_t* data, size_t size, uint32_t address) {
  const SweepInstruction want = expected_from(decode_one(data, size, address));
  const SweepInstruction got = decode_for_sweep(data, size, address);
  const bool same = got.address == want.address && got.length == want.length && got.valid == want.valid &&
                    got.mnemonic == want.mnemonic && got.flow == want.flow &&
                    got.near_branch == want.near_branch && got.immediate32 == want.immediate32 &&
                    got.padding == want.padding;
  EXPECT_TRUE(same) << "at 0x" << std::hex << address << ": length " << int(got.length) << "/"
                    << int(want.length) << " mnemonic " << mnemonic_name(got.mnemonic) << "/"
                    << mnemonic_name(want.mnemonic) << " flow " << int(got.flow) << "/" << int(want.flow)
                    << " branch " << got.near_branch.value_or(0) << "/" << want.near_branch.value_or(0)
                    << " imm " << got.immediate32.value_or(0) << "/" << want.immediate32.value_or(0)
                    << " padding " << got.padding << "/" << want.padding;
  return same;
}

TEST(SweepDecode, Forms) {
  const std::vector<std::vector<uint8_t>> forms = {
      {0x90},                                      // nop
      {0xCC},                                      // int3
      {0x8D, 0x76, 0x00},                          // lea esi, [esi+0]
      {0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00},  // lea esi, [esi+eiz*1+0]
      {0x8D, 0x74, 0x26, 0x00},                    // lea esi, [esi+eiz*1+0]
      {0x8D, 0x76, 0x04},                          // lea esi, [esi+4]: not padding
      {0x8D, 0x04, 0x36},                          // lea eax, [esi+esi]
      {0x89, 0xC0}, {0x8B, 0xFF}, {0x88, 0xC0},    // mov r, r (same register)
      {0x89, 0xC8},                                // mov eax, ecx
      {0x8C, 0xC0}, {0x8E, 0xD8},                  // mov eax, es; mov ds, eax
      {0x0F, 0x20, 0xC0},                          // mov eax, cr0
      {0x66, 0x89, 0xC0},                          // mov ax, ax
      {0xB8, 0x10, 0x10, 0x40, 0x00},              // mov eax, 0x401010
      {0xC7, 0x45, 0xF8, 0x20, 0x10, 0x40, 0x00},  // mov dword [ebp-8], 0x401020
      {0x68, 0x30, 0x10, 0x40, 0x00},              // push 0x401030
      {0x6A, 0xF0},                                // push -16 (8-bit, sign-extended)
      {0x66, 0x68, 0x34, 0x12},                    // push word 0x1234
      {0x83, 0xC4, 0x10}, {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00},
      {0xC8, 0x10, 0x00, 0x01},                    // enter 16, 1
      {0xE8, 0x10, 0x00, 0x00, 0x00}, {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}, {0xEB, 0xFE},
      {0x74, 0x05}, {0x0F, 0x84, 0x00, 0x01, 0x00, 0x00}, {0xE2, 0xFC}, {0xE3, 0x02},
      {0x66, 0xE9, 0x10, 0x00},                    // jmp rel16
      {0x66, 0xE8, 0x10, 0x00},                    // call rel16
      {0xEA, 0x00, 0x10, 0x40, 0x00, 0x08, 0x00},  // jmp far 0x8:0x401000
      {0x9A, 0x00, 0x10, 0x40, 0x00, 0x08, 0x00},  // call far
      {0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00},  // jmp [eax*4+0x402000]
      {0xFF, 0xD0}, {0xFF, 0x15, 0x00, 0x30, 0x40, 0x00}, {0xFF, 0x2D, 0x00, 0x30, 0x40, 0x00},
      {0xC3}, {0xC2, 0x08, 0x00}, {0xCB}, {0xCD, 0x21}, {0x0F, 0x0B},
      {0xC7, 0xF8, 0x10, 0x00, 0x00, 0x00},        // xbegin
      {0x9B, 0xDF, 0xE0}, {0x9B, 0xD9, 0x7D, 0xFC}, {0x9B, 0xDB, 0xE3}, {0x9B, 0x90}, {0x9B},
      {0xF3, 0xA5}, {0xF2, 0x0F, 0x10, 0xC1}, {0xF3, 0x0F, 0xBC, 0xC1}, {0x0F, 0xFF},
  };
  for (const auto& bytes : forms) {
    // Whole, and cut short at every length.
    for (size_t n = bytes.size(); n > 0; --n) ASSERT_TRUE(same_at(bytes.data(), n, 0x401000));
  }
  EXPECT_FALSE(decode_for_sweep(nullptr, 0, 0x401000).valid);
  EXPECT_EQ(decode_for_sweep(nullptr, 0, 0x401000).length, 1);
}

// Every byte offset of the real MinGW programs (code, data and headers alike), and random
// bytes cut at varying lengths.
TEST(SweepDecode, EveryOffsetOfRealProgramsAndRandomBytes) {
  for (const char* name : {"dispatch.exe", "lift_program.exe"}) {
    const std::vector<uint8_t> file = slurp_bytes(std::string(UMBRA_TEST_FIXTURE_DIR) + "/" + name);
    ASSERT_GT(file.size(), 10000u) << name;
    for (size_t p = 0; p < file.size(); ++p) {
      ASSERT_TRUE(same_at(file.data() + p, file.size() - p, 0x400000u + static_cast<uint32_t>(p))) << name;
    }
  }
  std::mt19937 rng(11);
  std::vector<uint8_t> noise(1 << 18);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  for (size_t p = 0; p + 16 <= noise.size(); ++p) {
    ASSERT_TRUE(same_at(noise.data() + p, 1 + p % 16, 0xFFFF0000u + static_cast<uint32_t>(p)));
  }
}

}  // namespace
}  // namespace umbra
