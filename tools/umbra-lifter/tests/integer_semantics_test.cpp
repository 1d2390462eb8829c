// The integer translations against Unicorn as the reference processor. Each case
// is one real encoding, decoded and translated under a live-flag mask; a generated
// C program (the runtime headers plus Unicorn) runs the translation and the
// original bytes from the same registers, flags and memory over many states and
// reports every difference in the registers, in guest memory and in the flags the
// case checks: the live flags the instruction defines or preserves, and for
// instructions that write no flag, every flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "common/text.h"
#include "lifter/translate.h"
#include "support/files.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

// The values are written into the C table as plain integers, so their order must stay that of
// KIND_PLAIN, KIND_MEMORY and KIND_DIVIDE in the harness. Memory makes the harness set EBX to
// 0x2000 before both runs; Divide makes it predict faulting divisions before it compares.
enum class Kind { Plain, Memory, Divide };

// The name is pasted into a C string literal, so it must hold no quote or backslash.
struct Encoding {
  const char* name;
  std::vector<uint8_t> bytes;
  Kind kind = Kind::Plain;
};

// Flags x86 defines (written with a defined value) and preserves, per mnemonic.
struct FlagEffect {
  // A flag in neither set is left undefined by the processor, and the test does not compare it.
  uint8_t defined, preserved;
};

// The result decides which flags the harness may compare. INC and DEC leave CF as it was, so a
// translation that touches CF must show up; MUL and IMUL define CF and OF alone; DIV and IDIV
// define none. An instruction that writes flags but is missing from the switch would land in the
// default and be held to preserving all of them.
FlagEffect flag_effect(Mnemonic m) {
  switch (m) {
    case Mnemonic::ADD: case Mnemonic::ADC: case Mnemonic::SUB: case Mnemonic::SBB: case Mnemonic::CMP:
    case Mnemonic::AND: case Mnemonic::OR: case Mnemonic::XOR: case Mnemonic::TEST: case Mnemonic::NEG:
      return {kFlagAll, 0};
    case Mnemonic::INC: case Mnemonic::DEC:
      return {kFlagZf | kFlagSf | kFlagOf | kFlagPf, kFlagCf};
    case Mnemonic::MUL: case Mnemonic::IMUL:
      return {kFlagCf | kFlagOf, 0};
    case Mnemonic::DIV: case Mnemonic::IDIV:
      return {0, 0};
    default:
      return {0, kFlagAll};
  }
}

// Memory cases must address through EBX with a displacement that stays inside the eight data bytes
// at 0x2010: with EBX at 0x2000, [ebx+0x12] as a word touches 0x2012 and 0x2013. Divide cases must
// divide by BL, BX or EBX, because the harness reads the divisor from EBX when it predicts a
// fault.
const Encoding kEncodings[] = {
    {"add eax, ebx", {0x01, 0xd8}},           {"add al, bl", {0x00, 0xd8}},
    {"add ax, bx", {0x66, 0x01, 0xd8}},       {"add ax, -2", {0x66, 0x83, 0xc0, 0xfe}},
    {"adc eax, ebx", {0x11, 0xd8}},           {"adc cl, 0x7f", {0x80, 0xd1, 0x7f}},
    {"sub eax, ebx", {0x29, 0xd8}},           {"sub ax, -2", {0x66, 0x83, 0xe8, 0xfe}},
    {"sbb eax, ebx", {0x19, 0xd8}},           {"sbb dh, bl", {0x18, 0xde}},
    {"cmp eax, ebx", {0x39, 0xd8}},           {"cmp al, 0x80", {0x3c, 0x80}},
    {"cmp cx, 0x7fff", {0x66, 0x81, 0xf9, 0xff, 0x7f}},
    {"and eax, ebx", {0x21, 0xd8}},           {"or cx, dx", {0x66, 0x09, 0xd1}},
    {"xor ah, bl", {0x30, 0xdc}},             {"test eax, ebx", {0x85, 0xd8}},
    {"test cl, 0x81", {0xf6, 0xc1, 0x81}},
    {"inc eax", {0x40}},                      {"dec cl", {0xfe, 0xc9}},
    {"inc si", {0x66, 0x46}},                 {"dec bh", {0xfe, 0xcf}},
    {"neg eax", {0xf7, 0xd8}},                {"neg bl", {0xf6, 0xdb}},
    {"not edx", {0xf7, 0xd2}},                {"not ch", {0xf6, 0xd5}},
    {"mul ebx", {0xf7, 0xe3}},                {"mul bl", {0xf6, 0xe3}},
    {"mul bx", {0x66, 0xf7, 0xe3}},           {"imul ebx", {0xf7, 0xeb}},
    {"imul bl", {0xf6, 0xeb}},                {"imul bx", {0x66, 0xf7, 0xeb}},
    {"imul eax, ebx", {0x0f, 0xaf, 0xc3}},    {"imul ax, bx", {0x66, 0x0f, 0xaf, 0xc3}},
    {"imul eax, ebx, -3", {0x6b, 0xc3, 0xfd}},
    {"imul eax, ebx, 0x12345", {0x69, 0xc3, 0x45, 0x23, 0x01, 0x00}},
    {"imul cx, dx, 0x1234", {0x66, 0x69, 0xca, 0x34, 0x12}},
    {"div ebx", {0xf7, 0xf3}, Kind::Divide},  {"div bl", {0xf6, 0xf3}, Kind::Divide},
    {"div bx", {0x66, 0xf7, 0xf3}, Kind::Divide},
    {"idiv ebx", {0xf7, 0xfb}, Kind::Divide}, {"idiv bl", {0xf6, 0xfb}, Kind::Divide},
    {"idiv bx", {0x66, 0xf7, 0xfb}, Kind::Divide},
    {"mov eax, ebx", {0x89, 0xd8}},           {"mov cx, 0x1234", {0x66, 0xb9, 0x34, 0x12}},
    {"movzx eax, bl", {0x0f, 0xb6, 0xc3}},    {"movzx ecx, bx", {0x0f, 0xb7, 0xcb}},
    {"movsx eax, bl", {0x0f, 0xbe, 0xc3}},    {"movsx ax, bl", {0x66, 0x0f, 0xbe, 0xc3}},
    {"movsx ecx, bx", {0x0f, 0xbf, 0xcb}},    {"movsx edx, ah", {0x0f, 0xbe, 0xd4}},
    {"lea eax, [ebx+ecx*4+8]", {0x8d, 0x44, 0x8b, 0x08}},
    {"lea ax, [ebx+ecx-1]", {0x66, 0x8d, 0x44, 0x0b, 0xff}},
    {"xchg eax, ebx", {0x93}},                {"xchg cl, dh", {0x86, 0xf1}},
    {"cmovl eax, ebx", {0x0f, 0x4c, 0xc3}},   {"cmova cx, dx", {0x66, 0x0f, 0x47, 0xca}},
    {"cmovp esi, edi", {0x0f, 0x4a, 0xf7}},
    {"seta al", {0x0f, 0x97, 0xc0}},          {"setle bh", {0x0f, 0x9e, 0xc7}},
    {"setp cl", {0x0f, 0x9a, 0xc1}},          {"setge dl", {0x0f, 0x9d, 0xc2}},
    {"cbw", {0x66, 0x98}},                    {"cwde", {0x98}},
    {"cwd", {0x66, 0x99}},                    {"cdq", {0x99}},
    {"add [ebx+0x10], eax", {0x01, 0x43, 0x10}, Kind::Memory},
    {"mov eax, [ebx+0x10]", {0x8b, 0x43, 0x10}, Kind::Memory},
    {"sub word [ebx+0x10], 5", {0x66, 0x83, 0x6b, 0x10, 0x05}, Kind::Memory},
    {"setne byte [ebx+0x11]", {0x0f, 0x95, 0x43, 0x11}, Kind::Memory},
    {"neg dword [ebx+0x10]", {0xf7, 0x5b, 0x10}, Kind::Memory},
    {"imul eax, [ebx+0x10]", {0x0f, 0xaf, 0x43, 0x10}, Kind::Memory},
    {"xchg [ebx+0x12], cx", {0x66, 0x87, 0x4b, 0x12}, Kind::Memory},
    {"inc byte [ebx+0x13]", {0xfe, 0x43, 0x13}, Kind::Memory},
};

// Each encoding is translated once per mask, from all flags live to none, so that code which skips
// dead flags is tested too. The values must differ from one another, since the mask is part of the
// generated function's name and a repeat would define the same C function twice.
const uint8_t kMasks[] = {kFlagAll, kFlagZf, 0, kFlagCf | kFlagSf, kFlagSf | kFlagOf | kFlagPf};

// The C program: the runtime, Unicorn, one function per translated case, and a
// loop over the states that compares both processors.
const char* kHarness = R"(
#include <unicorn/unicorn.h>

void recomp_call_indirect(CpuState *c, uint32_t target) { (void)c; (void)target; abort(); }
void recomp_unimplemented(CpuState *c, uint32_t addr, const char *text) {
    (void)c; (void)addr; (void)text; abort();
}

enum { KIND_PLAIN, KIND_MEMORY, KIND_DIVIDE };
typedef struct { const char *name; const uint8_t *code; unsigned length; void (*fn)(CpuState *);
                 unsigned checked; int kind; unsigned divisor_mask; int is_signed; } Case;
/*CASES*/
#define MEM_SIZE 0x10000u
#define kCodeVa 0x8000u
#define DATA_VA 0x2010u
#define STATES 400

static const uint32_t kEdge[] = {0u, 1u, 2u, 3u, 0x7Fu, 0x80u, 0xFFu, 0x100u, 0x7FFFu, 0x8000u, 0xFFFFu,
                                0x10000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x12345678u};
typedef struct { uint32_t r[8]; unsigned flags; uint32_t m[2]; } State;

static uint32_t lcg(uint32_t *s) { *s = *s * 1664525u + 1013904223u; return *s ^ (*s >> 15); }

static State make_state(unsigned i) {
    State s; uint32_t seed = 0x9E3779B9u * (i + 1u);
    const unsigned ne = sizeof kEdge / sizeof kEdge[0];
    for (int k = 0; k < 8; ++k) s.r[k] = (i % 3u == 2u) ? lcg(&seed) : kEdge[(i * (unsigned)(k + 3) + (unsigned)k) % ne];
    if (i % 4u == 1u) s.r[2] &= 0xFu;                 /* small EDX so that divisions fit */
    if (i % 8u == 5u) s.r[0] = s.r[3] * (lcg(&seed) & 0xFFu);
    s.r[4] = 0x9000u;                                 /* esp */
    s.flags = lcg(&seed) & 0x1Fu;
    s.m[0] = (i & 1u) ? lcg(&seed) : kEdge[i % ne];
    s.m[1] = lcg(&seed);
    return s;
}

static uint32_t to_eflags(unsigned f) {
    return 2u | ((f & 1u) ? 1u : 0u) | ((f & 2u) ? 0x40u : 0u) | ((f & 4u) ? 0x80u : 0u) |
           ((f & 8u) ? 0x800u : 0u) | ((f & 16u) ? 0x4u : 0u);
}
static unsigned from_eflags(uint32_t e) {
    return ((e & 1u) ? 1u : 0u) | ((e & 0x40u) ? 2u : 0u) | ((e & 0x80u) ? 4u : 0u) |
           ((e & 0x800u) ? 8u : 0u) | ((e & 0x4u) ? 16u : 0u);
}

static const int kUcRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                               UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

/* 1 when the division faults on x86 (zero divisor or a quotient that does not fit). */
static int divide_faults(const Case *t, const State *s, int *zero) {
    const uint32_t m = t->divisor_mask, d = s->r[3] & m;
    *zero = d == 0u;
    if (*zero) return 1;
    const unsigned bits = m == 0xFFu ? 8u : m == 0xFFFFu ? 16u : 32u;
    const uint64_t lo = s->r[0], hi = s->r[2];
    uint64_t n = bits == 8u ? (lo & 0xFFFFu) : bits == 16u ? (((hi & 0xFFFFu) << 16) | (lo & 0xFFFFu)) : ((hi << 32) | lo);
    if (!t->is_signed) return (n / d) > m;
    const int64_t sn = bits == 8u ? (int64_t)(int16_t)n : bits == 16u ? (int64_t)(int32_t)n : (int64_t)n;
    const int64_t sd = bits == 8u ? (int64_t)(int8_t)d : bits == 16u ? (int64_t)(int16_t)d : (int64_t)(int32_t)d;
    if (sn == INT64_MIN) return 1;
    const int64_t q = sn / sd, lim = (int64_t)1 << (bits - 1u);
    return q < -lim || q > lim - 1;
}

int main(void) {
    uc_engine *uc;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) { printf("FAIL unicorn open\n"); return 1; }
    uc_mem_map(uc, 0, MEM_SIZE, UC_PROT_ALL);
    uint8_t *mem = calloc(MEM_SIZE, 1);
    unsigned failures = 0;
    for (unsigned k = 0; k < sizeof CASES / sizeof CASES[0]; ++k) {
        const Case *t = &CASES[k];
        unsigned compared = 0;
        for (unsigned i = 0; i < STATES && failures < 20; ++i) {
            State s = make_state(i);
            if (t->kind == KIND_MEMORY) s.r[3] = 0x2000u;
            CpuState c; memset(&c, 0, sizeof c);
            memcpy(&c.eax, s.r, sizeof s.r);
            c.cf = s.flags & 1u; c.zf = (s.flags >> 1) & 1u; c.sf = (s.flags >> 2) & 1u;
            c.of = (s.flags >> 3) & 1u; c.pf = (s.flags >> 4) & 1u;
            memset(mem, 0, MEM_SIZE); memcpy(mem + DATA_VA, s.m, sizeof s.m);
            c.mem = mem; c.mem_size = MEM_SIZE;
            t->fn(&c);

            uint8_t *ref = calloc(MEM_SIZE, 1); memcpy(ref + DATA_VA, s.m, sizeof s.m);
            uc_mem_write(uc, 0, ref, MEM_SIZE);
            uc_mem_write(uc, kCodeVa, t->code, t->length);
            for (int r = 0; r < 8; ++r) uc_reg_write(uc, kUcRegs[r], &s.r[r]);
            uint32_t ef = to_eflags(s.flags);
            uc_reg_write(uc, UC_X86_REG_EFLAGS, &ef);
            uc_err err = uc_emu_start(uc, kCodeVa, kCodeVa + t->length, 0, 1);
            uint32_t got[8];
            int zero = 0;
            if (t->kind == KIND_DIVIDE && divide_faults(t, &s, &zero)) {
                free(ref);
                /* a zero divisor leaves everything as it was; an overflow faults on x86 */
                if (zero && memcmp(&c.eax, s.r, sizeof s.r) != 0) {
                    printf("FAIL %s state %u: zero divisor changed registers\n", t->name, i); ++failures;
                }
                if (zero) ++compared;
                continue;
            }
            if (err != UC_ERR_OK) {
                free(ref);
                printf("FAIL %s state %u: unicorn %s\n", t->name, i, uc_strerror(err)); ++failures;
                continue;
            }
            for (int r = 0; r < 8; ++r) uc_reg_read(uc, kUcRegs[r], &got[r]);
            uc_reg_read(uc, UC_X86_REG_EFLAGS, &ef);
            uint32_t ref_m[2]; uc_mem_read(uc, DATA_VA, ref_m, sizeof ref_m);
            free(ref);
            const unsigned mine = (c.cf & 1u) | ((c.zf & 1u) << 1) | ((c.sf & 1u) << 2) | ((c.of & 1u) << 3) |
                                  ((c.pf & 1u) << 4);
            const unsigned theirs = from_eflags(ef);
            const int regs_differ = memcmp(&c.eax, got, sizeof got) != 0;
            const int mem_differs = memcmp(mem + DATA_VA, ref_m, sizeof ref_m) != 0;
            if (regs_differ || mem_differs || ((mine ^ theirs) & t->checked)) {
                printf("FAIL %s state %u: from %08x %08x %08x %08x flags %02x |", t->name, i, s.r[0], s.r[1], s.r[2], s.r[3], s.flags);
                for (int r = 0; r < 8; ++r) printf(" %08x/%08x", ((uint32_t *)&c.eax)[r], got[r]);
                printf(" flags %02x/%02x checked %02x mem %08x %08x/%08x %08x\n", mine, theirs, t->checked,
                       ((uint32_t *)(mem + DATA_VA))[0], ((uint32_t *)(mem + DATA_VA))[1], ref_m[0], ref_m[1]);
                ++failures;
            }
            ++compared;
        }
        if (compared < 40) { printf("FAIL %s: only %u states compared\n", t->name, compared); ++failures; }
    }
    free(mem);
    uc_close(uc);
    return failures ? 1 : 0;
}
)";

// Gives {0x01, 0xd8} as "0x01, 0xd8, "; the trailing comma is legal in a C initializer.
std::string c_bytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) appendf(out, "0x%02x, ", b);
  return out;
}

// All cases go into one C program, so there is a single compile and a single run. For each case
// the harness tries 400 states, a mix of edge values and pseudo-random ones, runs the translated
// function on a CpuState and the original bytes in Unicorn, and prints a FAIL line for each
// mismatch. A case with fewer than 40 compared states also fails, so that skipped divisions cannot
// empty it unnoticed.
TEST(IntegerSemantics, TranslationsAgreeWithUnicorn) {
  // Byte arrays and functions collect here and the rows in a separate string, because the table
  // names them and must come after their definitions in the C text.
  std::string program;
  std::string table = "static const Case CASES[] = {\n";
  unsigned index = 0;
  for (const Encoding& e : kEncodings) {
    // 0x8000 is also where the harness places the bytes in Unicorn's memory, so both sides see the
    // instruction at the same address.
    const Instruction insn = decode_one(e.bytes.data(), e.bytes.size(), 0x8000);
    ASSERT_TRUE(insn.valid) << e.name;
    // A shorter decode would mean that the translation covers less than the bytes Unicorn
    // executes, and the comparison would be meaningless.
    ASSERT_EQ(insn.length, e.bytes.size()) << e.name;
    const FlagEffect effect = flag_effect(insn.mnemonic);
    // Written once per encoding; the rows for all masks point to the same array.
    appendf(program, "static const uint8_t code_%u[] = { %s};\n", index, c_bytes(e.bytes).c_str());
    for (uint8_t mask : kMasks) {
      // A fresh context per mask, so nothing carries over from the translation before.
      TranslateContext ctx;
      ctx.live_flags = mask;
      std::string body;
      ASSERT_TRUE(translate_instruction(body, insn, ctx)) << e.name;
      // For instructions that write flags, a dead flag may hold anything, so only live ones count.
      // With CF and SF live, inc eax checks both: SF as defined and CF as preserved. With only ZF
      // live, mul ebx checks no flag, as ZF is undefined there. An instruction that preserves all
      // flags is checked on all of them even under mask 0, because nothing gives it leave to
      // change one. The harness reads the bits as CF 1, ZF 2, SF 4, OF 8 and PF 16.
      const unsigned checked = effect.defined == 0 && effect.preserved == kFlagAll
                                   ? kFlagAll
                                   : static_cast<unsigned>(mask & (effect.defined | effect.preserved));
      // Encoding number and mask together make the name unique, as in t_3_0 for the fourth
      // encoding with no live flag. The newline before the brace is expected to come from the
      // translated body.
      appendf(program, "static void t_%u_%u(CpuState *c) {\n%s}\n", index, static_cast<unsigned>(mask), body.c_str());
      // The width follows from the first byte: 0xf6 is the byte form, the 0x66 prefix gives 16
      // bits, and the rest divide by 32 bits. The harness uses the mask both to cut the divisor
      // out of EBX and as the largest unsigned quotient. For div bl with AX = 0x0400 and BL = 2
      // the quotient 0x200 exceeds 0xFF, so the state counts as faulting and is not compared.
      const unsigned divisor_mask =
          e.kind != Kind::Divide ? 0u : e.bytes[0] == 0xf6 ? 0xFFu : e.bytes[0] == 0x66 ? 0xFFFFu : 0xFFFFFFFFu;
      // The columns must keep the field order of the Case struct in the harness. The last one
      // selects signed arithmetic in the fault prediction, where the quotient limits are those of
      // a signed result, such as -128 to 127 for idiv bl.
      appendf(table, "    { \"%s (live %02x)\", code_%u, %u, t_%u_%u, 0x%02xu, %d, 0x%08xu, %d },\n", e.name,
              static_cast<unsigned>(mask), index, static_cast<unsigned>(e.bytes.size()), index,
              static_cast<unsigned>(mask), checked, static_cast<int>(e.kind), divisor_mask,
              insn.mnemonic == Mnemonic::IDIV ? 1 : 0);
    }
    // Advances per encoding and not per mask, to match the name of the shared byte array.
    ++index;
  }
  table += "};\n";
  std::string harness = kHarness;
  // The marker is 9 characters long and stands after the Case typedef and before main, which is
  // where the rows can be compiled and used. Were the marker missing, find would return npos and
  // replace would throw.
  harness.replace(harness.find("/*CASES*/"), 9, program + table);
  // The runtime header goes first because the harness text uses CpuState in its opening functions.
  program = "#include \"recomp_cpu.h\"\n" + harness;

  // The directory is kept between runs, so the generated source is there to read after a failure.
  const fs::path dir = fs::path(UMBRA_TEST_BINARY_DIR) / "integer_semantics";
  fs::create_directories(dir);
  const fs::path source = dir / "harness.c", exe = dir / "harness", log = dir / "harness.log";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the compiler opens it.
  std::ofstream(source) << program;
  // The quotes let the paths contain spaces. The library follows the source because linkers may
  // resolve symbols in command-line order, and the final redirection sends errors to the log as
  // well.
  const std::string compile = "cc -std=c11 -O1 -w -I'" + std::string(UMBRA_TEST_RUNTIME_DIR) + "' '" +
                              source.string() + "' -o '" + exe.string() + "' -lunicorn > '" + log.string() + "' 2>&1";
  // Stops here on a failed build, with the compiler's own messages, since otherwise an executable
  // from an earlier run could be started instead.
  ASSERT_EQ(std::system(compile.c_str()), 0) << slurp(log);
  // The run truncates the log, so from here on it holds the harness output and no longer the
  // compiler's.
  const int status = std::system(("'" + exe.string() + "' > '" + log.string() + "' 2>&1").c_str());
  EXPECT_EQ(status, 0) << slurp(log);
  // The harness prints nothing when all states agree, so any text is a failure even with status 0.
  EXPECT_EQ(slurp(log), "");
}

}  // namespace
}  // namespace umbra
