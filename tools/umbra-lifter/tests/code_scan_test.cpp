#include "decode/code_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "discover/entry_points.h"
#include "image_builder.h"
#include "main/generated_files.h"
#include "common/text.h"

namespace umbra {
namespace {

using test::image_with_code;
using test::put_u32;

// F at 0x401000 (nop; ret) and S at 0x401010, a switch of four cases behind its bound
// check whose table at 0x401100 is given:
//   401010 cmp eax, 3; 401013 ja 401020; 401015 jmp [eax*4+0x401100]
//   401020 ret; 401021 mov eax, 0x00c3c3c3 (so 401022 starts no instruction); 401026 ret
std::vector<uint8_t> switch_code(const std::vector<uint32_t>& table) {
  std::vector<uint8_t> code(0x40, 0xCC);
  const uint8_t f[] = {0x90, 0xC3};
  const uint8_t s[] = {0x83, 0xF8, 0x03, 0x77, 0x0B, 0xFF, 0x24, 0x85, 0x00, 0x11, 0x40, 0x00};
  const uint8_t cases[] = {0xC3, 0xB8, 0xC3, 0xC3, 0xC3, 0x00, 0xC3};
  std::copy(std::begin(f), std::end(f), code.begin());
  std::copy(std::begin(s), std::end(s), code.begin() + 0x10);
  std::copy(std::begin(cases), std::end(cases), code.begin() + 0x20);
  for (size_t k = 0; k < table.size(); ++k) put_u32(code, 0x401100 + 4 * static_cast<uint32_t>(k), table[k]);
  return code;
}

// Planning and emission read one table the same way: every entry within the table's
// bound that is an instruction of lifted code is a case of the emitted switch or a
// function the generated files declare, so that the runtime finds it.
TEST(CodeScan, EveryTableEntryIsACaseOfTheSwitchOrAnEntryPoint) {
  struct Case {
    const char* what;
    std::vector<uint32_t> table;
  };
  const Case cases[] = {
      {"an entry leaves the function", {0x401020, 0x401001, 0x401026, 0x401020}},
      {"an entry starts no instruction, one after it leaves", {0x401020, 0x401022, 0x401001, 0x401026}},
      {"the first entry leaves", {0x401001, 0x401020, 0x401026, 0x401020}},
      {"every entry is a case", {0x401026, 0x401020, 0x401026, 0x401020}},
  };
  for (const Case& k : cases) {
    const PeImage image = image_with_code(switch_code(k.table));
    const LiftPlan plan = plan_entry_points(image, {{0x401000, 0x401010}, {0x401010, 0x401040}});
    const std::vector<uint32_t> entries = plan_entries(plan);
    std::string chunks;
    const GenerationSummary summary =
        generate_files(image, plan, 250, [&](const std::string&, GeneratedKind kind, const std::string& text) {
          if (kind == GeneratedKind::Chunk) chunks += text;
          return true;
        });
    ASSERT_TRUE(summary.complete);
    const size_t from = chunks.find("void sub_00401010(CpuState *c) {\n");
    ASSERT_NE(from, std::string::npos) << chunks;
    const std::string s = chunks.substr(from, chunks.find("}\n\n", from) - from);
    for (const uint32_t e : k.table) {
      if (e == 0x401022) continue;  // no instruction: nothing can run it
      const bool is_case = s.find(formatf("        case 0x%08xu: goto L_%08x;\n", e, e)) != std::string::npos;
      const bool is_entry = std::binary_search(entries.begin(), entries.end(), e);
      EXPECT_TRUE(is_case || is_entry) << k.what << ": " << std::hex << e << "\n" << s;
    }
  }
}

TEST(CodeScan, FlowEndsAndTableBounds) {
  const PeImage image = image_with_code(switch_code({0x401020}));
  DecodeCache cache;
  std::vector<Instruction> insns;
  EXPECT_EQ(decode_code(cache, image, 0x401010, 0x40101c, insns), 12u);
  ASSERT_EQ(insns.size(), 3u);
  const auto jumps = table_jumps(insns, image.image_base);
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0], std::make_pair(0x401015u, 4u));  // cmp eax, 3; ja: four entries
  EXPECT_FALSE(falls_through(insns));
  insns.pop_back();
  EXPECT_TRUE(falls_through(insns));
  EXPECT_TRUE(falls_through({}));
  // A ret followed by padding ends the flow.
  decode_code(cache, image, 0x401000, 0x401010, insns);
  EXPECT_FALSE(falls_through(insns));
}

}  // namespace
}  // namespace umbra
