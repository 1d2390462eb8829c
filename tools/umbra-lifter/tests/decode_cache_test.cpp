// The cached decoders against the plain ones: the same records at every position, on the
// first meeting of an encoding and on every later one.
#include "decode/decode_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "image/pe_image.h"
#include "support/files.h"

namespace umbra {
namespace {

bool same_record(const Instruction& a, const Instruction& b) {
  const auto same_op = [](const Operand& x, const Operand& y) {
    return x.kind == y.kind && x.reg == y.reg && x.bits == y.bits;
  };
  bool ops = true;
  for (size_t i = 0; i < a.ops.size(); ++i) ops = ops && same_op(a.ops[i], b.ops[i]);
  return a.address == b.address && a.length == b.length && a.valid == b.valid && a.mnemonic == b.mnemonic &&
         a.flow == b.flow && a.op_count == b.op_count && ops && a.mem.base == b.mem.base &&
         a.mem.index == b.mem.index && a.mem.scale_shift == b.mem.scale_shift &&
         a.mem.displacement == b.mem.displacement && a.mem.segment_prefix == b.mem.segment_prefix &&
         a.mem.size == b.mem.size && a.immediate == b.immediate && a.immediate2 == b.immediate2 &&
         a.near_branch == b.near_branch && a.far_offset == b.far_offset && a.far_selector == b.far_selector &&
         a.rep == b.rep && a.repne == b.repne && a.bytes == b.bytes;
}

bool same_record(const SweepInstruction& a, const SweepInstruction& b) {
  return a.address == b.address && a.length == b.length && a.valid == b.valid && a.mnemonic == b.mnemonic &&
         a.flow == b.flow && a.near_branch == b.near_branch && a.immediate32 == b.immediate32 &&
         a.padding == b.padding;
}

// Both record kinds at every offset of `bytes`, cut to at most `cut` bytes (0: no cut),
// twice over so that the second round answers from the cache.
void expect_same_everywhere(const std::vector<uint8_t>& bytes, size_t cut, uint32_t base) {
  DecodeCache cache;
  for (int round = 0; round < 2; ++round) {
    for (size_t p = 0; p < bytes.size(); ++p) {
      const size_t size = cut ? std::min(bytes.size() - p, 1 + p % cut) : bytes.size() - p;
      const uint32_t address = base + static_cast<uint32_t>(p) * (round + 1);  // records move
      const uint8_t* data = bytes.data() + p;
      ASSERT_TRUE(same_record(decode_one(cache, data, size, address), decode_one(data, size, address)))
          << "round " << round << " at 0x" << std::hex << address;
      ASSERT_TRUE(same_record(decode_for_sweep(cache, data, size, address), decode_for_sweep(data, size, address)))
          << "round " << round << " at 0x" << std::hex << address;
    }
  }
}

std::vector<uint8_t> fixture(const char* name) {
  return slurp_bytes(std::string(UMBRA_TEST_FIXTURE_DIR) + "/" + name);
}

TEST(DecodeCache, SameRecordsAsDecodingEveryTime) {
  const std::vector<uint8_t> program = fixture("dispatch.exe");
  ASSERT_GT(program.size(), 10000u);
  expect_same_everywhere(program, 0, 0x400000);

  std::mt19937 rng(5);
  std::vector<uint8_t> noise(1 << 17);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 16);  // repeats too
  expect_same_everywhere(noise, 16, 0xFFFF8000u);

  // Encodings that must not be answered from a record of another place: a WAIT looks at
  // what follows, a near branch's target moves with its address.
  const std::vector<uint8_t> forms = {0x9B, 0xDF, 0xE0, 0x9B, 0x90, 0x9B, 0xD9, 0x7D, 0xFC, 0xEB, 0x00,
                                      0xE8, 0x00, 0x00, 0x00, 0x00, 0x66, 0xE9, 0x10, 0x00, 0x74, 0x02,
                                      0xC7, 0xF8, 0x10, 0x00, 0x00, 0x00, 0x89, 0xC0, 0x8D, 0x76, 0x00};
  std::vector<uint8_t> repeated;
  for (int i = 0; i < 4; ++i) repeated.insert(repeated.end(), forms.begin(), forms.end());
  expect_same_everywhere(repeated, 0, 0x401000);
  expect_same_everywhere(repeated, 5, 0x401000);
}

// The guess is what makes the cache useful: on a real program's code it knows nearly
// every instruction's length and is wrong for almost none.
TEST(DecodeCache, LengthGuessOnRealCode) {
  auto parsed = parse_pe(fixture("lift_program.exe"));
  ASSERT_TRUE(std::holds_alternative<PeImage>(parsed));
  const PeImage& img = std::get<PeImage>(parsed);
  const PeSection& text = img.sections.at(0);
  const uint8_t* code = img.bytes.data() + text.raw_offset;
  const size_t size = std::min(text.virtual_size, text.raw_size);
  size_t total = 0, guessed = 0, wrong = 0;
  for (size_t pos = 0; pos < size;) {
    const Instruction insn = decode_one(code + pos, size - pos, text.va + static_cast<uint32_t>(pos));
    const size_t guess = guess_length(code + pos, size - pos);
    ++total;
    if (insn.valid && guess != 0) {
      ++guessed;
      if (guess != insn.length) ++wrong;
    }
    pos += insn.length;
  }
  ASSERT_GT(total, 1000u);
  EXPECT_GT(guessed * 100, total * 95) << guessed << " of " << total;
  EXPECT_LT(wrong * 1000, total) << wrong << " of " << total;
}

}  // namespace
}  // namespace umbra
