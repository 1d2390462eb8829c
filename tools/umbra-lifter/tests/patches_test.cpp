/*
 * Checks patches on three levels: texts attached to single instructions, replaced loads of the
 * screen dimensions, and whole functions with a fixed body. Trigger instructions, look-alikes and
 * jumps are placed in a game image, each function is emitted, and the text is compared with what
 * the lookups return for the same bytes and with the plain translation. The emitted functions are
 * then compiled together. The fixed bodies are also joined with a C driver and run, and the
 * driver's output, exit status and log are compared with the expected ones.
 */
#include "patches/patches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lifter/emit.h"
#include "support/families_game_image.h"
#include "support/families_support.h"
#include "common/text.h"

namespace umbra {
namespace {

using families::decode;
using families::PlacedFunction;
using families::PlacedInsn;

// mov edx, esi: translated the same whatever the live flags.
const std::vector<uint8_t> kMovEdxEsi = {0x89, 0xF2};
// mov edx, imm32 with a value that marks the site.
std::vector<uint8_t> mov_edx(uint32_t mark) {
  // The immediate follows the opcode in little-endian order: 0x11110001 gives BA 01 00 11 11. Each
  // site gets its own mark, so the plain translation of one site can't be mistaken for that of
  // another when the test counts how often it appears.
  return {0xBA, static_cast<uint8_t>(mark), static_cast<uint8_t>(mark >> 8),
          static_cast<uint8_t>(mark >> 16), static_cast<uint8_t>(mark >> 24)};
}

// The bytes are placed at va inside the function that starts at entry_va, and are decoded a second
// time at the same va to ask matching_patches directly. The fragment is only searched for within
// the patch text; the full text used against the emitted function comes from the lookup itself.
struct Site {
  uint32_t entry_va;
  uint32_t va;
  std::vector<uint8_t> bytes;
  PatchKind kind;
  const char* fragment;  // a piece of the patch text that identifies it
};

// One trigger instruction for every patch entry (two for the entry with two
// addresses), at the game's addresses.
std::vector<Site> patch_sites() {
  // Where a row goes by address, any instruction can trigger it, so a plain mov stands there:
  // kMovEdxEsi for Before rows, a marked mov_edx for Instead rows. The remaining rows hold the
  // real encoding, because register, displacement or operation decide the match. Rows of one
  // function share entry_va and end up in one emitted function.
  return {
      {0x0040C710, 0x0040C83E, kMovEdxEsi, PatchKind::Before, "c->esi == 0x0068f708u"},
      {0x00406DF0, 0x00406E5E, kMovEdxEsi, PatchKind::Before,
       "if (recomp_cfg_disable_border_scroll()) goto L_00406eba;"},
      {0x00406DF0, 0x0040704E, kMovEdxEsi, PatchKind::Before, "recomp_scale_key_pan_vel"},
      {0x00418EE0, 0x00418F00, {0x8B, 0x9D, 0xCA, 0x10, 0x00, 0x00}, PatchKind::Instead,
       "mem_r32(c, c->ebp + 0x10cau)"},
      {0x00418EE0, 0x00419041, {0x51}, PatchKind::Instead, "(int32_t)c->ecx + __hx"},
      {0x00418EE0, 0x00419050, {0x8D, 0xBC, 0x24, 0xE0, 0xF7, 0xFF, 0xFF}, PatchKind::Instead,
       "c->edi = 0x000001e0u;"},
      {0x004224B0, 0x00422500, {0x8B, 0x9E, 0xCA, 0x10, 0x00, 0x00}, PatchKind::Instead,
       "c->ebx = (uint32_t)((__sw - __hw) / 2 + __hw);"},
      {0x004224B0, 0x004225A9, kMovEdxEsi, PatchKind::Before, "int32_t __rem"},
      {0x0042C7D0, 0x0042C838, mov_edx(0x11110001), PatchKind::Instead, "0x0000027fu"},
      {0x0042C7D0, 0x0042C85D, kMovEdxEsi, PatchKind::Before, "0x00000293u"},
      {0x0042C7D0, 0x0042C8A2, mov_edx(0x11110002), PatchKind::Instead,
       "c->ecx = (uint32_t)(mem_r32(c, c->ebx + 0x00000004u)"},
      {0x0042CB60, 0x0042CBE8, kMovEdxEsi, PatchKind::Before, "c->edi + 0x00002737u"},
      {0x0042CDF0, 0x0042CE95, mov_edx(0x11110003), PatchKind::Instead, "c->esi + 0x00000004u"},
      {0x0042CEE0, 0x0042CF82, mov_edx(0x11110004), PatchKind::Instead, "c->edi + 0x00000004u"},
      {0x00442140, 0x00442182, kMovEdxEsi, PatchKind::Before, "recomp_scale_key_pan_dt(c->edi)"},
      {0x0044D8F0, 0x0044DA16, mov_edx(0x11110005), PatchKind::Instead, "recomp_cfg_hor_plus_fov()"},
      {0x0052BFC0, 0x0052BFD0, {0xF7, 0xFE}, PatchKind::Instead, "__sw = (int32_t)c->esi"},
      {0x0052C0A0, 0x0052C0B0, {0xF7, 0xF9}, PatchKind::Instead, "__sw = (int32_t)c->ecx"},
      {0x0054F160, 0x0054F259, kMovEdxEsi, PatchKind::Before, "uint32_t __r = mem_r32(c, c->esp);"},
      {0x0054F160, 0x0054F364, kMovEdxEsi, PatchKind::Before, "c->esp + 0x1cu"},
      {0x005604C0, 0x00560810, kMovEdxEsi, PatchKind::Before,
       "/* Up: DIK_W */\n    mem_w32(c, c->esi + 0x000002ebu, 0x0000001fu); /* Down: DIK_S */\n"
       "    mem_w32(c, c->esi + 0x000002f3u, 0x0000001eu); /* Left: DIK_A */\n"
       "    mem_w32(c, c->esi + 0x000002fbu, 0x00000020u); /* Right: DIK_D */\n"
       "    mem_w32(c, c->esi + 0x00000313u, 0x00000010u); /* Rotate Left: DIK_Q */\n"
       "    mem_w32(c, c->esi + 0x0000031bu, 0x00000012u); /* Rotate Right: DIK_E */\n"
       "    mem_w32(c, c->esi + 0x00000383u, 0x00000015u); /* Toggle Ally Window: DIK_Y */\n"},
      {0x00598880, 0x00598CDD, mov_edx(0x11110006), PatchKind::Instead, "recomp_cfg_hor_plus_fov()"},
      {0x00598880, 0x00598FFE, mov_edx(0x11110007), PatchKind::Instead, "recomp_cfg_hor_plus_fov()"},
      {0x005AC250, 0x005AC272, kMovEdxEsi, PatchKind::Before, "    goto L_005ac28b;\n"},
      {0x0060D630, 0x0060D64A, kMovEdxEsi, PatchKind::Before, "c->esi + 0x00000038u), 1u"},
      {0x006183F0, 0x0061840C, kMovEdxEsi, PatchKind::Before, "& ~2u"},
  };
}

// Instructions that look like triggers but must be translated normally.
struct Lookalike {
  // Same fields as a Site without the expected patch. label_jumps uses the type too, but its jumps
  // are only placed, not checked for a missing match.
  uint32_t entry_va;
  uint32_t va;
  std::vector<uint8_t> bytes;
};

std::vector<Lookalike> lookalikes() {
  // Each row differs from a trigger in one respect: displacement, register, address or function.
  // The idiv ecx in 0x0052BFC0, for instance, is the trigger of 0x0052C0A0, and the other way
  // round. The last address is 0x0042C83D, the first byte after the five-byte mov placed at
  // 0x0042C838, so a match that is loose about the address would show.
  return {
      {0x00418EE0, 0x00418F10, {0x8B, 0x9D, 0xCB, 0x10, 0x00, 0x00}},  // mov ebx, [ebp+0x10cb]
      {0x00418EE0, 0x00418F20, {0x8B, 0x8D, 0xCA, 0x10, 0x00, 0x00}},  // mov ecx, [ebp+0x10ca]
      {0x00418EE0, 0x00418F30, {0x51}},                                // push ecx elsewhere
      {0x00418EE0, 0x00418F40, {0x8D, 0xB4, 0x24, 0xE0, 0xF7, 0xFF, 0xFF}},  // lea esi, [esp-0x820]
      {0x0052BFC0, 0x0052BFE0, {0xF7, 0xF9}},                          // idiv ecx
      {0x0052C0A0, 0x0052C0C0, {0xF7, 0xFE}},                          // idiv esi
      {0x0042C7D0, 0x0042C839 + 4, kMovEdxEsi},                        // next to a site
  };
}

// Jumps that create the labels that two of the patch texts go to.
std::vector<Lookalike> label_jumps() {
  // A short jump counts from the end of its two bytes: 0x00406E60 + 2 + 0x58 = 0x00406EBA and
  // 0x005AC274 + 2 + 0x15 = 0x005AC28B. Each jump directly follows the two-byte mov of its site.
  // Without these jumps the goto in the patch text would name a label that nothing else asks for.
  return {
      {0x00406DF0, 0x00406E60, {0x74, 0x58}},  // je 0x00406eba
      {0x005AC250, 0x005AC274, {0x74, 0x15}},  // je 0x005ac28b
  };
}

// known holds the entry address of each function in the list and is handed to emission as the set
// of known functions.
struct GameFunctions {
  std::vector<PlacedFunction> functions;
  AddrSet known;
};

GameFunctions patched_functions() {
  GameFunctions g;
  // Finds the function with this entry or appends a new one. The returned reference points into
  // the vector, so a later call that appends can invalidate it; place therefore finishes with its
  // reference before the next lookup.
  auto function_of = [&](uint32_t entry) -> PlacedFunction& {
    for (PlacedFunction& f : g.functions) {
      if (f.entry_va == entry) return f;
    }
    g.functions.push_back(PlacedFunction{entry, entry, {}});
    return g.functions.back();
  };
  auto place = [&](uint32_t entry, uint32_t va, const std::vector<uint8_t>& bytes) {
    PlacedFunction& f = function_of(entry);
    // Instructions are added in table order, so within a function they aren't sorted by address:
    // 0x00418F10 comes after 0x00419050.
    f.insns.push_back(PlacedInsn{va, bytes});
    // The end moves past the furthest instruction plus 0x30 bytes, which keeps jump targets inside
    // the function. In 0x005AC250 the last instruction ends at 0x005AC276, so the end becomes
    // 0x005AC2A6 and the label at 0x005AC28B is still covered.
    f.end_va = std::max<uint32_t>(f.end_va, va + static_cast<uint32_t>(bytes.size()) + 0x30);
  };
  for (const Site& s : patch_sites()) place(s.entry_va, s.va, s.bytes);
  for (const Lookalike& l : lookalikes()) place(l.entry_va, l.va, l.bytes);
  for (const Lookalike& l : label_jumps()) place(l.entry_va, l.va, l.bytes);
  for (const PlacedFunction& f : g.functions) g.known.insert(f.entry_va);
  return g;
}

// Gives the text an instruction gets when no patch applies, as the yardstick for emitted
// functions. It calls the translator directly, so the patch lookups of emit_function don't come
// into play. The instruction is translated alone, which suits only instructions whose text doesn't
// depend on their neighbours.
std::string normal_translation(const std::vector<uint8_t>& bytes, uint32_t va) {
  std::string out;
  TranslateContext ctx;
  const AddrSet none;
  const JumpTables tables;
  // The context keeps pointers, so the empty set and the empty tables have to live until the
  // translation is done.
  ctx.insn_addrs = &none;
  ctx.known_functions = &none;
  ctx.jump_tables = &tables;
  const Instruction insn = decode_one(bytes.data(), bytes.size(), va);
  EXPECT_TRUE(translate_instruction(out, insn, ctx));
  return out;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(Patches, EveryPatchAppearsAtItsInstructionAndCountsAsItSays) {
  const GameFunctions g = patched_functions();
  const PeImage image = families::game_image(g.functions);
  // One set of counters runs through all emit_function calls, so the totals after the loop cover
  // the whole list.
  LiftStats stats;
  uint64_t instructions = 0;
  std::string all;
  for (const PlacedFunction& f : g.functions) {
    const std::string text = emit_function(image, f.entry_va, f.end_va, g.known, stats);
    instructions += families::placed_instruction_count(f);
    for (const Site& s : patch_sites()) {
      if (s.entry_va != f.entry_va) continue;
      std::vector<PatchText> patches;
      // Asks the lookup directly, apart from emission, and expects exactly one match. Its text
      // then serves as the piece to look for in the emitted function, so the two paths are held
      // against each other.
      matching_patches(s.entry_va, decode_one(s.bytes.data(), s.bytes.size(), s.va), patches);
      ASSERT_EQ(patches.size(), 1u) << std::hex << s.va;
      EXPECT_EQ(patches[0].kind, s.kind) << std::hex << s.va;
      const std::string patch(patches[0].text);
      EXPECT_NE(patch.find(s.fragment), std::string::npos) << std::hex << s.va;
      // The two sites of 0x00598880 share one patch text, so a search for either finds both. In
      // the other functions each site's text has to appear once.
      EXPECT_EQ(count_of(text, patch), s.entry_va == 0x00598880 ? 2u : 1u) << std::hex << s.va;
      const std::string own = normal_translation(s.bytes, s.va);
      if (s.kind == PatchKind::Before) {
        // The patch text comes first, then the instruction's own translation.
        EXPECT_NE(text.find(patch + own), std::string::npos) << std::hex << s.va << "\n" << text;
      } else {
        // Replaced: the instruction's own translation appears only for the
        // look-alikes of this function that share its encoding.
        size_t twins = 0;
        // The && is evaluated before the addition, so each look-alike adds 0 or 1. The push ecx at
        // 0x00418F30 has the bytes of the site at 0x00419041 and stays translated, so one
        // occurrence is expected there. For the other replaced sites the count is 0, meaning that
        // the plain translation is gone.
        for (const Lookalike& l : lookalikes()) twins += l.entry_va == f.entry_va && l.bytes == s.bytes;
        EXPECT_EQ(count_of(text, own), twins) << std::hex << s.va << "\n" << text;
      }
    }
    for (const Lookalike& l : lookalikes()) {
      if (l.entry_va != f.entry_va) continue;
      std::vector<PatchText> patches;
      matching_patches(l.entry_va, decode_one(l.bytes.data(), l.bytes.size(), l.va), patches);
      EXPECT_TRUE(patches.empty()) << std::hex << l.va;
      EXPECT_NE(text.find(normal_translation(l.bytes, l.va)), std::string::npos) << std::hex << l.va;
    }
    EXPECT_EQ(count_of(text, "recomp_unimplemented"), 0u) << text;
    all += text;
  }
  EXPECT_EQ(stats.functions, g.functions.size());
  EXPECT_EQ(stats.instructions, instructions);
  EXPECT_EQ(stats.lifted, instructions);  // an instead patch counts as translated
  EXPECT_EQ(stats.stubs, 0u);

  // The patched functions compile with the runtime headers: every goto of a patch
  // text finds its label.
  const auto run = families::compile_and_run(
      "patched_functions", families::runtime_prologue() + all + "int main(void) { return 0; }\n");
  // The main function returns 0 without calling anything, so the patched functions are compiled
  // but not executed here.
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Patches, SharedSitesFollowTheirOrderRules) {
  // Looks up the patches for one instruction without an image or emission. Entry, bytes and
  // address are chosen freely, so a test can change one of them and keep the others.
  auto patches_of = [](uint32_t entry, std::vector<uint8_t> bytes, uint32_t va) {
    std::vector<PatchText> out;
    matching_patches(entry, decode_one(bytes.data(), bytes.size(), va), out);
    return out;
  };
  // In 0x004224B0 a replaced MOV at 0x004225A9 does not get the before text too.
  const auto mov_at_site = patches_of(0x004224B0, {0x8B, 0x9E, 0xCA, 0x10, 0x00, 0x00}, 0x004225A9);
  // Two rows could claim this place: the one for the address 0x004225A9 and the one for mov ebx,
  // [esi+0x10ca], which patch_sites triggers at 0x00422500. The replacement has to win alone,
  // since a text meant to precede the instruction would otherwise be emitted along with it.
  ASSERT_EQ(mov_at_site.size(), 1u);
  EXPECT_EQ(mov_at_site[0].kind, PatchKind::Instead);
  EXPECT_NE(mov_at_site[0].text.find("__sw - __hw) / 2 + __hw"), std::string_view::npos);
  // Any other instruction there gets the before text.
  const auto other_at_site = patches_of(0x004224B0, {0x8B, 0x9D, 0xCB, 0x10, 0x00, 0x00}, 0x004225A9);
  // The bytes are mov ebx, [ebp+0x10cb]: another base and another displacement, so the row for the
  // address is the one left.
  ASSERT_EQ(other_at_site.size(), 1u);
  EXPECT_EQ(other_at_site[0].kind, PatchKind::Before);

  // The PUSH at 0x00419041 is replaced only when it pushes ECX.
  EXPECT_TRUE(patches_of(0x00418EE0, {0x52}, 0x00419041).empty());        // push edx
  EXPECT_EQ(patches_of(0x00418EE0, {0x51}, 0x00419041).size(), 1u);       // push ecx
  // The LEA row needs EDI and the displacement, wherever it stands.
  EXPECT_EQ(patches_of(0x00418EE0, {0x8D, 0xBD, 0xE0, 0xF7, 0xFF, 0xFF}, 0x00419100).size(), 1u);
  // This is lea edi, [ebp-0x81c], while the accepted form above is lea edi, [ebp-0x820]. The site
  // in patch_sites uses ESP as its base, so the base register plays no part, but a displacement
  // four bytes off is enough to lose the match.
  EXPECT_TRUE(patches_of(0x00418EE0, {0x8D, 0xBD, 0xE4, 0xF7, 0xFF, 0xFF}, 0x00419100).empty());

  // Patches belong to their function: the same address in another function
  // matches nothing, except the first-checked one, which goes by its address.
  EXPECT_TRUE(patches_of(0x00442100, kMovEdxEsi, 0x00442182).empty());
  // Bytes and address are those of a real site; the entry is one byte off, and that alone prevents
  // the match.
  EXPECT_TRUE(patches_of(0x00418EE1, {0x8B, 0x9D, 0xCA, 0x10, 0x00, 0x00}, 0x00418F00).empty());
  // 0x0040C800 isn't the entry listed for this site, which is 0x0040C710, yet the address
  // 0x0040C83E is enough.
  const auto first = patches_of(0x0040C800, kMovEdxEsi, 0x0040C83E);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].kind, PatchKind::Before);
}

TEST(Patches, ScreenDimensionLoads) {
  struct Case {
    uint32_t entry_va;
    std::vector<uint8_t> bytes;
    const char* text;  // nullptr: no replacement
  };
  // The text reads both dimensions, width at 0x00756EEC and height at 0x00756EF0, whichever one
  // the original instruction loads. The last argument selects the result: true for the height,
  // false for the width. The comparison is on the whole string, so spacing and the line end count
  // as well.
  const char* height_eax =
      "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
      "0x00756ef0u); c->eax = (uint32_t)(win32_cursor_ref_dim(__sw, __sh, true)); }\n";
  // Entry, operand and destination all matter. A 32-bit load assigns the full register, while mov
  // ax goes through w16 on the address of eax so that the upper half is kept. In the rejected rows
  // a base or index register, a store, a segment register or a neighbouring address rules the
  // instruction out, even though most of their bytes agree with an accepted load.
  const Case cases[] = {
      {0x0040C710, {0xA1, 0xF0, 0x6E, 0x75, 0x00}, height_eax},  // mov eax, [0x756ef0]
      {0x0040D670, {0xA1, 0xF0, 0x6E, 0x75, 0x00}, height_eax},
      {0x0040CAE0, {0x8B, 0x0D, 0xEC, 0x6E, 0x75, 0x00},  // mov ecx, [0x756eec]
       "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
       "0x00756ef0u); c->ecx = (uint32_t)(win32_cursor_ref_dim(__sw, __sh, false)); }\n"},
      {0x0042E590, {0x8B, 0x0D, 0xEC, 0x6E, 0x75, 0x00},
       "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
       "0x00756ef0u); c->ecx = (uint32_t)(win32_cursor_ref_dim(__sw, __sh, false)); }\n"},
      {0x0040CFE0, {0x66, 0xA1, 0xEC, 0x6E, 0x75, 0x00},  // mov ax, [0x756eec]
       "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
       "0x00756ef0u); w16(&c->eax, (uint16_t)(win32_cursor_ref_dim(__sw, __sh, false))); }\n"},
      {0x0042E590, {0xA1, 0xF0, 0x6E, 0x75, 0x00}, nullptr},  // height: not in this function
      {0x0040C710, {0x8B, 0x80, 0xF0, 0x6E, 0x75, 0x00}, nullptr},  // mov eax, [eax+0x756ef0]
      {0x0040C710, {0x8B, 0x04, 0x8D, 0xF0, 0x6E, 0x75, 0x00}, nullptr},  // indexed
      {0x0040C710, {0xA1, 0xF4, 0x6E, 0x75, 0x00}, nullptr},  // another address
      {0x0040C710, {0xA3, 0xF0, 0x6E, 0x75, 0x00}, nullptr},  // a store, not a load
      {0x0040C710, {0x8E, 0x1D, 0xF0, 0x6E, 0x75, 0x00}, nullptr},  // mov ds, [..]
      {0x0040C711, {0xA1, 0xF0, 0x6E, 0x75, 0x00}, nullptr},  // another function
  };
  for (const Case& k : cases) {
    // The instruction is decoded 0x10 bytes into the function here and sits at the entry itself in
    // the emission below. Both give the same replacement, so its position within the function
    // doesn't matter.
    const auto got = screen_dimension_replacement(
        k.entry_va, decode_one(k.bytes.data(), k.bytes.size(), k.entry_va + 0x10));
    if (k.text == nullptr) {
      EXPECT_EQ(got, std::nullopt) << std::hex << k.entry_va;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(k.text)) << std::hex << k.entry_va;
    }
  }

  // Through emission the replacement counts as translated; in 0x0042E590 the
  // height load goes through the normal move.
  std::vector<PlacedFunction> functions = {
      {0x0040C710, 0x0040C720, {{0x0040C710, {0xA1, 0xF0, 0x6E, 0x75, 0x00}}}},
      {0x0042E590, 0x0042E5A0, {{0x0042E590, {0xA1, 0xF0, 0x6E, 0x75, 0x00}}}},
  };
  // The same load of the height is placed in both functions. Only the entry differs, so any
  // difference in the emitted text comes from the choice by function.
  const PeImage image = families::game_image(functions);
  LiftStats stats;
  const std::string cursor = emit_function(image, 0x0040C710, 0x0040C720, {}, stats);
  // A position of 0 means that the text begins with the function header and that the replacement
  // follows at once, with no label or plain translation in between.
  EXPECT_EQ(cursor.find(std::string("void sub_0040c710(CpuState *c) {\n") + height_eax), 0u) << cursor;
  const std::string other = emit_function(image, 0x0042E590, 0x0042E5A0, {}, stats);
  EXPECT_EQ(other.find(std::string("void sub_0042e590(CpuState *c) {\n") +
                       "    { uint32_t __v = (uint32_t)(mem_r32(c, (uint32_t)(0x00756ef0u))); "
                       "c->eax = (uint32_t)(__v); }\n"),
            0u)
      << other;
  EXPECT_EQ(stats.lifted, stats.instructions);
  EXPECT_EQ(stats.stubs, 0u);
}

// Entries of the functions with a fixed body. Each one listed must have a body, because
// body_program dereferences the lookup result without asking. The array also sets the expected
// function count in the next test, so a new entry needs no other change there.
constexpr uint32_t kBodyEntries[] = {
    0x005340F0, 0x00636520, 0x006193D0, 0x00635A60, 0x00636A00, 0x00636A10, 0x0053BCD0, 0x00618BE0,
    0x00618C00, 0x00618C90, 0x00449A30, 0x0052C560, 0x0052C5F0, 0x0052C5A0, 0x0052C630,
};

TEST(Patches, HandwrittenBodiesReplaceWholeFunctions) {
  // Real code at one of the addresses changes nothing: the body is fixed.
  const PeImage image = families::game_image({{0x005340F0, 0x00534100, {{0x005340F0, {0x31, 0xC0}}}}});
  // 0x00534100 is the end of the function, listed as a known function too.
  const AddrSet known = {0x005340F0, 0x00534100};
  LiftStats stats;
  // The image holds xor eax, eax at this entry, but the text only pops the return address into
  // eip. No trace of the placed instruction may appear.
  EXPECT_EQ(emit_function(image, 0x005340F0, 0x00534100, known, stats),
            "void sub_005340f0(CpuState *c) {\n    c->eip = cpu_pop32(c);\n}\n\n");
  for (const uint32_t entry : kBodyEntries) {
    const auto body = handwritten_body(entry);
    ASSERT_TRUE(body.has_value()) << std::hex << entry;
    // The image has code for one entry only; the others are emitted all the same, because a fixed
    // body takes the place of the decoded function whatever range is given.
    EXPECT_EQ(emit_function(image, entry, entry + 0x40, known, stats), *body);
    const std::string header = formatf("void sub_%08x(CpuState *c) {\n", entry);
    const size_t at = body->find(header);
    // The body of 0x00449A30 starts with a declaration of the function it calls, so its header
    // stands right after that line. In the other bodies the header is the very first text. A
    // missing header gives npos and fails either way.
    EXPECT_EQ(at, entry == 0x00449A30 ? std::string_view("extern void win32_input_register_camera(uint32_t cam_va);\n").size() : 0u)
        << std::hex << entry;
    // Calls to other translated functions don't carry the "void" in front, so this counts
    // definitions and declarations. One hit means that a body brings no second one along.
    EXPECT_EQ(count_of(std::string(*body), "void sub_"), 1u) << std::hex << entry;
  }
  // The single call at the top and the 15 entries give 16 functions. The instruction counters stay
  // at 0, even for the entry that has real code in the image, since nothing is translated for a
  // fixed body.
  EXPECT_EQ(stats.functions, 1u + std::size(kBodyEntries));
  EXPECT_EQ(stats.instructions, 0u);
  EXPECT_EQ(stats.lifted, 0u);
  // One byte past a listed entry, then an ordinary address: neither has a body.
  EXPECT_FALSE(handwritten_body(0x005340F1));
  EXPECT_FALSE(handwritten_body(0x00401000));
}

// Drives the hand-written bodies over a guest memory buffer and checks them
// against plain C references of their behaviour. Prints "FAIL ..." lines for
// mismatches, then "checked N", then the camera results for the environment the
// program runs in.
constexpr const char* kBodyDriver = R"(
void sub_005b5e90(CpuState *c) { c->eax = 0x77u; c->eip = cpu_pop32(c); }
void sub_00619660(CpuState *c) { g_hook_calls += 100u; c->eip = cpu_pop32(c); }
void sub_006192f0(CpuState *c) { c->eax = c->ecx ^ 0x5a5a5a5au; c->eip = cpu_pop32(c); }

#define MEM_SIZE 0x01000000u
#define STACK_TOP 0x00f00000u
/* The state with guest memory behind it, as the runtime lays it out. */
static CpuState *g_state;
#define g_c (*g_state)
static unsigned g_checked, g_failed;

static void check(long long got, long long want, const char *what, int line) {
    g_checked++;
    if (got != want) { g_failed++; printf("FAIL line %d %s: got %lld want %lld\n", line, what, got, want); }
}
#define CHECK(got, want) check((long long)(got), (long long)(want), #got, __LINE__)

/* Calls a guest function the way a caller would: arguments pushed right to left,
 * then the return address; ecx is `this`. Checks that it returns to `ret` with
 * `released` bytes of arguments popped. */
static void guest_call(void (*fn)(CpuState *), uint32_t this_va, uint32_t ret, int nargs,
                       const uint32_t *args, int released) {
    g_c.esp = STACK_TOP;
    for (int i = nargs - 1; i >= 0; --i) cpu_push32(&g_c, args[i]);
    cpu_push32(&g_c, ret);
    g_c.ecx = this_va;
    fn(&g_c);
    CHECK(g_c.eip, ret);
    CHECK(g_c.esp, STACK_TOP - 4u * (uint32_t)nargs + (uint32_t)released);
}

static int32_t rd(uint32_t va) { return (int32_t)mem_r32(&g_c, va); }
static void wr(uint32_t va, int32_t v) { mem_w32(&g_c, va, (uint32_t)v); }

/* References: a 4:3 region of width hw centred at hx in the screen. */
static long long ref_hw(long long sw, long long sh) { return sw * 3 > sh * 4 ? sh * 4 / 3 : sw; }
static long long ref_hx(long long sw, long long sh) { return (sw - ref_hw(sw, sh)) / 2; }
static int ref_hud_caller(uint32_t r) {
    static const uint32_t exact[] = {0x0041C780u, 0x00422598u, 0x004190C0u, 0x0041A085u, 0x0041A0CFu,
                                     0x0042867Eu, 0x0042A6DDu, 0x0042ADC5u, 0x00420DFCu, 0x00420E2Du,
                                     0x00420E67u, 0x00420E9Du, 0x00420ECEu, 0x00420EFFu, 0x0041431Cu,
                                     0x004168BEu};
    if ((r >= 0x0041B180u && r < 0x0041C000u) || (r >= 0x0041EDC0u && r < 0x0041EF50u) ||
        (r >= 0x0041F480u && r < 0x0041F650u)) return 1;
    for (unsigned i = 0; i < sizeof exact / sizeof exact[0]; ++i) if (exact[i] == r) return 1;
    return 0;
}

static void put_string(uint32_t va, const char *s) { memcpy(g_c.mem + va, s, strlen(s) + 1); }
static int guest_string_is(uint32_t va, const char *s) { return memcmp(g_c.mem + va, s, strlen(s) + 1) == 0; }

static void test_coordinates(void) {
    static const int32_t screens[][2] = {{1024, 768}, {1920, 1080}, {2560, 1080}, {1280, 1024}, {800, 0}};
    static const int32_t points[][2] = {{0, 0}, {960, 540}, {1919, 1079}, {-5, 3}, {2559, 1919}};
    static const uint32_t rets[] = {0x0041B180u, 0x0041BFFFu, 0x0041C000u, 0x0041EDC0u, 0x0041F64Fu,
                                    0x0041F650u, 0x004168BEu, 0x004168BFu, 0x00422598u, 0x00400000u};
    const uint32_t self = 0x00010000u, out = 0x00020000u, in = 0x00020100u;
    for (unsigned s = 0; s < 5; ++s) {
        const long long sw = screens[s][0], sh = screens[s][1], hw = ref_hw(sw, sh), hx = ref_hx(sw, sh);
        wr(self + 0x04u, (int32_t)sw);
        wr(self + 0x08u, (int32_t)sh);
        for (unsigned p = 0; p < 5; ++p) {
            const long long x = points[p][0], y = points[p][1];
            /* window point (kept in the object) to virtual */
            wr(self + 0xACu, (int32_t)x);
            wr(self + 0xB0u, (int32_t)y);
            uint32_t args[2] = {out, in};
            guest_call(sub_0052c560, self, 0x00401111u, 1, args, 4);
            CHECK(g_c.eax, out);
            CHECK(rd(out), hw > 0 ? (x - hx) * 2560 / hw : 0);
            CHECK(rd(out + 4u), sh > 0 ? y * 1920 / sh : 0);
            /* screen point to virtual */
            wr(in, (int32_t)x);
            wr(in + 4u, (int32_t)y);
            guest_call(sub_0052c5f0, self, 0x00401111u, 2, args, 8);
            CHECK(g_c.eax, out);
            CHECK(rd(out), hw > 0 ? (x - hx) * 2560 / hw : 0);
            CHECK(rd(out + 4u), sh > 0 ? y * 1920 / sh : 0);
            /* virtual point to screen, HUD callers shifted into the 4:3 region */
            for (unsigned r = 0; r < sizeof rets / sizeof rets[0]; ++r) {
                guest_call(sub_0052c5a0, self, rets[r], 2, args, 8);
                CHECK(g_c.eax, out);
                CHECK(rd(out), x * hw / 2560 + (ref_hud_caller(rets[r]) ? hx : 0));
                CHECK(rd(out + 4u), y * sh / 1920);
            }
            /* virtual rectangle to screen */
            const long long x1 = x + 100, y1 = y + 50;
            wr(in + 8u, (int32_t)x1);
            wr(in + 12u, (int32_t)y1);
            static const uint32_t rect_rets[] = {0x00405E49u, 0x00405EA1u, 0x004171FBu, 0x0042E6F8u, 0x00401234u};
            for (unsigned r = 0; r < 5; ++r) {
                guest_call(sub_0052c630, self, rect_rets[r], 2, args, 8);
                CHECK(g_c.eax, out);
                if (r < 3) {        /* full-screen panels */
                    CHECK(rd(out), x * sw / 2560);
                    CHECK(rd(out + 4u), y * sh / 1920);
                    CHECK(rd(out + 8u), x1 * sw / 2560);
                    CHECK(rd(out + 12u), sw * 3 > sh * 4 ? sh : y1 * sh / 1920);
                } else if (r == 3) { /* inside the 4:3 region, no offset */
                    CHECK(rd(out), x * hw / 2560);
                    CHECK(rd(out + 4u), y * sh / 1920);
                    CHECK(rd(out + 8u), x1 * hw / 2560);
                    CHECK(rd(out + 12u), y1 * sh / 1920);
                } else {             /* centred */
                    CHECK(rd(out), hx + x * hw / 2560);
                    CHECK(rd(out + 4u), y * sh / 1920);
                    CHECK(rd(out + 8u), hx + x1 * hw / 2560);
                    CHECK(rd(out + 12u), y1 * sh / 1920);
                }
            }
        }
    }
}

static void test_strings(void) {
    const uint32_t dst = 0x00030000u, src = 0x00031000u;
    memset(g_c.mem + dst, 0xEE, 64);
    put_string(src, "hello");
    uint32_t args[2] = {dst, src};
    guest_call(sub_00636a00, 0, 0x00402222u, 2, args, 0);
    CHECK(g_c.eax, dst);
    CHECK(guest_string_is(dst, "hello"), 1);
    CHECK(g_c.mem[dst + 6], 0xEE);            /* nothing past the terminator */
    put_string(src, "bar");
    guest_call(sub_00636a10, 0, 0x00402222u, 2, args, 0);
    CHECK(g_c.eax, dst);
    CHECK(guest_string_is(dst, "hellobar"), 1);
    /* null pointers and addresses past guest memory change nothing */
    uint32_t nul_dst[2] = {0, src}, nul_src[2] = {dst, 0}, far_src[2] = {dst, MEM_SIZE + 16u};
    guest_call(sub_00636a00, 0, 0x00402222u, 2, nul_dst, 0);
    CHECK(g_c.eax, 0);
    guest_call(sub_00636a00, 0, 0x00402222u, 2, nul_src, 0);
    guest_call(sub_00636a10, 0, 0x00402222u, 2, far_src, 0);
    CHECK(guest_string_is(dst, "hellobar"), 1);
    /* a source without terminator before the end of memory is not copied */
    memset(g_c.mem + MEM_SIZE - 8u, 'x', 8);
    uint32_t open_src[2] = {dst, MEM_SIZE - 8u};
    guest_call(sub_00636a00, 0, 0x00402222u, 2, open_src, 0);
    CHECK(guest_string_is(dst, "hellobar"), 1);
    guest_call(sub_00636a10, 0, 0x00402222u, 2, open_src, 0);
    CHECK(guest_string_is(dst, "hellobar"), 1);
    /* a destination too close to the end is left alone, and so is an unterminated one */
    uint32_t tight[2] = {MEM_SIZE - 4u, src};
    put_string(src, "longer");
    guest_call(sub_00636a00, 0, 0x00402222u, 2, tight, 0);
    CHECK(g_c.mem[MEM_SIZE - 4u], 'x');
    uint32_t open_dst[2] = {MEM_SIZE - 8u, src};
    guest_call(sub_00636a10, 0, 0x00402222u, 2, open_dst, 0);
    CHECK(g_c.mem[MEM_SIZE - 1u], 'x');
    /* memmove bodies */
    put_string(src, "abcdef");
    uint32_t mv[3] = {src + 2u, src, 4u};
    guest_call(sub_006193d0, 0, 0x00402222u, 3, mv, 0);
    CHECK(guest_string_is(src, "ababcd"), 1);
    uint32_t mv_far[3] = {MEM_SIZE - 2u, src, 4u};
    guest_call(sub_00635a60, 0, 0x00402222u, 3, mv_far, 0);
    CHECK(g_c.eax, MEM_SIZE - 2u);
    CHECK(g_c.mem[MEM_SIZE - 2u], 'x');
}

static void test_small_bodies(void) {
    /* pow over the x87 stack */
    fpu_push(&g_c, 2.0);
    fpu_push(&g_c, 10.0);
    guest_call(sub_00636520, 0, 0x00403333u, 0, 0, 0);
    CHECK((long long)*fpu_st(&g_c, 0), 1024);
    /* bounds-checked accessors: element size 152, count stored before the array */
    const uint32_t holder = 0x00040000u, arr = 0x00041004u;
    wr(arr - 4u, 3);
    wr(holder, (int32_t)arr);
    uint32_t idx2[1] = {2}, idx3[1] = {3};
    g_c.eax = 1;
    guest_call(sub_00618c90, holder, 0x00403333u, 1, idx2, 4);
    CHECK(g_c.eax, arr + 2u * 152u);
    guest_call(sub_00618c90, holder, 0x00403333u, 1, idx3, 4);
    CHECK(g_c.eax, 0);
    guest_call(sub_00618c00, holder, 0x00403333u, 1, idx2, 4);
    CHECK(g_c.eax, (arr + 2u * 152u) ^ 0x5a5a5a5au);
    const unsigned before = g_hook_calls;
    guest_call(sub_00618be0, holder, 0x00403333u, 1, idx3, 4);
    CHECK(g_hook_calls, before);
    guest_call(sub_00618be0, holder, 0x00403333u, 1, idx2, 4);
    CHECK(g_hook_calls, before + 100u);
    wr(holder, 0);
    guest_call(sub_00618c00, holder, 0x00403333u, 1, idx2, 4);
    CHECK(g_c.eax, 0);
    /* movie playback */
    wr(0x00756EF8u, 0);
    wr(0x0075B170u, 1);
    uint32_t path[1] = {0x00050000u};
    guest_call(sub_0053bcd0, 0x00060000u, 0x00403333u, 1, path, 4);
    CHECK(rd(0x00060000u + 0x467u), 0x77);
}

/* One camera record per mode, 0x98 bytes each, after 0x28 bytes of header. */
static void test_camera(void) {
    const uint32_t self = 0x00070000u, src = 0x00080000u;
    wr(0x00759AECu, 7);
    for (unsigned i = 0; i < 0x98u; ++i) g_c.mem[src + i] = (uint8_t)(i * 7u + 1u);
    g_c.mem[src + 0x96u] = 3;
    wr(src + 0x78u, 100);
    wr(src + 0x7Cu, 1000);
    uint32_t args[1] = {src};
    guest_call(sub_00449a30, self, 0x00404444u, 1, args, 4);
    const uint32_t dst = self + 0x28u + 3u * 0x98u;
    CHECK(g_last_camera, self);
    CHECK(memcmp(g_c.mem + dst, g_c.mem + src, 0x7C), 0);
    CHECK(rd(dst + 0x78u), 100);
    printf("camera max=%d\n", (int)rd(dst + 0x7Cu));
    /* modes outside 1..0x12 copy nothing */
    for (unsigned mode = 0; mode <= 0x13u; mode += 0x13u) {
        g_c.mem[src + 0x96u] = (uint8_t)mode;
        const uint32_t d = self + 0x28u + mode * 0x98u;
        wr(d + 0x7Cu, -1);
        guest_call(sub_00449a30, self, 0x00404444u, 1, args, 4);
        CHECK(rd(d + 0x7Cu), -1);
    }
    /* an empty zoom range is copied but not widened */
    g_c.mem[src + 0x96u] = 5;
    wr(src + 0x7Cu, 100);
    guest_call(sub_00449a30, self, 0x00404444u, 1, args, 4);
    CHECK(rd(self + 0x28u + 5u * 0x98u + 0x7Cu), 100);
    /* a huge range saturates instead of overflowing */
    g_c.mem[src + 0x96u] = 6;
    wr(src + 0x7Cu, 2000000000);
    guest_call(sub_00449a30, self, 0x00404444u, 1, args, 4);
    printf("camera huge=%d\n", (int)rd(self + 0x28u + 6u * 0x98u + 0x7Cu));
}

int main(void) {
    uint8_t *space = (uint8_t *)calloc(RECOMP_STATE_ROOM + MEM_SIZE, 1);
    if (!space) return 2;
    g_state = cpu_state_create(space + RECOMP_STATE_ROOM, MEM_SIZE);
    test_coordinates();
    test_strings();
    test_small_bodies();
    test_camera();
    printf("checked %u failed %u\n", g_checked, g_failed);
    return g_failed ? 1 : 0;
}
)";

// Builds one C source in an order the compiler needs: the runtime prologue with CpuState,
// prototypes of the three functions the bodies call, the bodies, and last the driver, which
// defines those three functions and main.
std::string body_program() {
  std::string source = families::runtime_prologue();
  // The driver's versions leave marks that show how they were called. One returns 0x77, one adds
  // 100 to g_hook_calls, and one returns ecx ^ 0x5a5a5a5a. For element 2 of the array at
  // 0x00041004, with 152 bytes per element, ecx has to be 0x00041134 and the result 0x5a5e4b6e, so
  // a wrong element address is noticed.
  source += "void sub_005b5e90(CpuState *c);\nvoid sub_00619660(CpuState *c);\nvoid sub_006192f0(CpuState *c);\n";
  for (const uint32_t entry : kBodyEntries) source += std::string(*handwritten_body(entry));
  return source + kBodyDriver;
}

// The driver compares the bodies with 64-bit references. On a 1920x1080 screen the 4:3 region is
// 1080 * 4 / 3 = 1440 wide and starts at (1920 - 1440) / 2 = 240, so window x 960 becomes (960 -
// 240) * 2560 / 1440 = 1280. The way back depends on the return address the caller pushed:
// 0x0041BFFF gets the offset of 240 added, 0x0041C000 doesn't. The region checks also cover a
// screen height of 0, where the result must be 0 instead of a division.
TEST(Patches, HandwrittenBodiesBehaveAsTheirReferences) {
  struct Case {
    const char* zoom;  // empty: unset
    const char* max;
    const char* huge;
    const char* log;
  };
  // The factor multiplies the upper zoom limit and is held between 1 and 5 in these cases: unset
  // gives 1000 * 2 = 2000, 9 is cut to 5 and gives 5000, and 0.5 leaves 1000 as it was and logs
  // nothing. The huge record starts at 2000000000, so even 1.5 gives 3000000000, more than an
  // int32_t holds, and the result stops at 2147483647.
  const Case cases[] = {
      {"", "2000", "2147483647",
       "[recomp-cam] mode=3 zoom=[100..1000] -> max=2000 (x2.00, spec=7)\n"
       "[recomp-cam] mode=6 zoom=[100..2000000000] -> max=2147483647 (x2.00, spec=7)\n"},
      {"9", "5000", "2147483647",
       "[recomp-cam] mode=3 zoom=[100..1000] -> max=5000 (x5.00, spec=7)\n"
       "[recomp-cam] mode=6 zoom=[100..2000000000] -> max=2147483647 (x5.00, spec=7)\n"},
      {"0.5", "1000", "2000000000", ""},
      {"1.5", "1500", "2147483647",
       "[recomp-cam] mode=3 zoom=[100..1000] -> max=1500 (x1.50, spec=7)\n"
       "[recomp-cam] mode=6 zoom=[100..2000000000] -> max=2147483647 (x1.50, spec=7)\n"},
  };
  const std::string program = body_program();
  for (const Case& k : cases) {
    // The source is the same for each case; only the environment variable changes, since the
    // camera body reads its factor while the program runs.
    const auto run = families::compile_and_run("bodies", program, {{"UMBRA_MAX_ZOOM", k.zoom}});
    // Ends the test with the error text before any output is judged.
    ASSERT_NE(run.status, -1) << run.err;
    // The driver returns 1 when a check failed and 2 when it couldn't allocate guest memory.
    EXPECT_EQ(run.status, 0) << run.out;
    // The line number in such a message counts within the generated C source, not in this file.
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    // This value comes from the record for mode 3, read back at 0x28 + 3 * 0x98 = 0x1F0 bytes into
    // the object. The line end is part of the search, so 2000 can't match 20000.
    EXPECT_NE(run.out.find(std::string("camera max=") + k.max + "\n"), std::string::npos)
        << "UMBRA_MAX_ZOOM=" << k.zoom << "\n" << run.out;
    EXPECT_NE(run.out.find(std::string("camera huge=") + k.huge + "\n"), std::string::npos)
        << "UMBRA_MAX_ZOOM=" << k.zoom << "\n" << run.out;
    // The whole error stream has to agree, so extra lines fail as well. The driver also passes
    // modes 0 and 0x13, which are out of range, and mode 5 with equal limits of 100; none of them
    // may log anything. That leaves one line each for modes 3 and 6, in call order.
    EXPECT_EQ(run.err, k.log) << "UMBRA_MAX_ZOOM=" << k.zoom;
  }
}

}  // namespace
}  // namespace umbra
