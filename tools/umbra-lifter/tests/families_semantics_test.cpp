// The translations of the shift, string, flag, stack and x87 families run against
// Unicorn as the reference processor: each case's instructions run once in
// Unicorn and once as the lifter's C (compiled with the runtime headers) from the
// same registers, flags and memory, and the results must agree on the registers,
// the flags the case defines, and guest memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/families_support.h"
#include "common/text.h"

namespace umbra {
namespace {

// Flag bits of the harness: the lifter's five plus DF.
constexpr unsigned kCF = 0x01, kZF = 0x02, kSF = 0x04, kOF = 0x08, kPF = 0x10, kDF = 0x20;
// The value is 0x17. It also serves the x87 rows that end in SAHF, an instruction that loads flags
// from AH and does not touch OF.
constexpr unsigned kArith = kCF | kZF | kSF | kPF;  // shifts never compute OF
// The value is 0x3F, the same six bits that make_state fills at random. Rows for instructions that
// leave the flags alone, such as bswap, use it as well, so a translation that disturbs a flag is
// caught. These numbers go into the generated C as they are and must match the F_ macros in
// kHarness.
constexpr unsigned kAll = kArith | kOF | kDF;

// Selects how make_state fills the registers. General puts a shift count in CL and leaves the rest
// of ECX random. Strings sets ECX to 0..6, because a random count would carry a REP instruction
// far outside the mapped memory. With DF set it also moves ESI and EDI up by 0x40: six doublewords
// reach 20 bytes below the start, and ESI may otherwise be the very first data address.
enum class States { General, Strings };

struct Case {
  const char* name;
  std::vector<std::vector<uint8_t>> insns;
  uint8_t live = kFlagAll;
  // The other flags are masked out on both sides before the comparison. With 0 the registers and
  // memory are still compared, which is what the rows with no live flag rely on.
  unsigned checked = kAll;  // flags compared
  States states = States::General;
  // The count is CL & 31, so 99 is out of reach and means "no limit". The 16-bit double shifts use
  // 17: of the sixteen CL values, 17, 24, 31, 63 and 255 give a masked count of 17 or more. Over
  // 48 states that skips 15 and runs 33. String rows ignore this limit and the next one.
  unsigned skip_from = 99;      // masked CL count from which the result is undefined
  // Unlike skip_from, the state still runs and just CF is left out of the comparison. For shl al,
  // cl the limit is 8: at a count of 9 the result, the other checked flags and memory must still
  // agree.
  unsigned cf_undef_from = 99;  // masked CL count from which CF is undefined
};

// x87 sequences start from a reset unit on both sides (fninit).
std::vector<std::vector<uint8_t>> fpu(std::vector<std::vector<uint8_t>> insns) {
  // DB E3 goes in as an instruction of its own, so it runs in Unicorn and is translated like the
  // rest. It is needed because one Unicorn engine serves all states and cases and keeps its x87
  // registers between them, while the lifted side starts from a cleared CpuState each time.
  insns.insert(insns.begin(), {0xDB, 0xE3});
  return insns;
}

std::vector<Case> cases() {
  return {
      // Shifts by CL over counts 0..33, byte, word and doubleword.
      {"shl eax, cl", {{0xD3, 0xE0}}, kFlagAll, kArith},
      {"shl al, cl", {{0xD2, 0xE0}}, kFlagAll, kArith, States::General, 99, 8},
      {"shl word [esi], cl", {{0x66, 0xD3, 0x26}}, kFlagAll, kArith, States::General, 99, 16},
      {"shr eax, cl", {{0xD3, 0xE8}}, kFlagAll, kArith},
      {"shr al, cl", {{0xD2, 0xE8}}, kFlagAll, kArith, States::General, 99, 8},
      {"sar eax, cl", {{0xD3, 0xF8}}, kFlagAll, kArith},
      {"sar al, cl", {{0xD2, 0xF8}}, kFlagAll, kArith},
      {"sar dx, cl", {{0x66, 0xD3, 0xFA}}, kFlagAll, kArith},
      {"rol eax, cl", {{0xD3, 0xC0}}, kFlagAll, kArith},
      {"rol bl, cl", {{0xD2, 0xC3}}, kFlagAll, kArith},
      {"ror ax, cl", {{0x66, 0xD3, 0xC8}}, kFlagAll, kArith},
      {"ror dl, cl", {{0xD2, 0xCA}}, kFlagAll, kArith},
      // Immediate counts, with and without live flags.
      {"shl eax, 5 (no flag live)", {{0xC1, 0xE0, 0x05}}, 0, 0},
      {"shr bl, 9 (no flag live)", {{0xC0, 0xEB, 0x09}}, 0, 0},
      {"sar al, 9 (no flag live)", {{0xC0, 0xF8, 0x09}}, 0, 0},
      {"sar al, 9", {{0xC0, 0xF8, 0x09}}, kFlagAll, kArith},
      {"shr edx, 1", {{0xD1, 0xEA}}, kFlagAll, kArith},
      // Double shifts and bit instructions.
      {"shld eax, edx, cl", {{0x0F, 0xA5, 0xD0}}, kFlagAll, kArith},
      {"shrd eax, edx, 4", {{0x0F, 0xAC, 0xD0, 0x04}}, kFlagAll, kArith},
      {"shrd bx, si, cl", {{0x66, 0x0F, 0xAD, 0xF3}}, kFlagAll, kArith, States::General, 17},
      {"shld ax, dx, cl", {{0x66, 0x0F, 0xA5, 0xD0}}, kFlagAll, kArith, States::General, 17},
      {"bt eax, ecx", {{0x0F, 0xA3, 0xC8}}, kFlagAll, kCF},
      {"bts dword [esi], 13", {{0x0F, 0xBA, 0x2E, 0x0D}}, kFlagAll, kCF},
      {"btr ax, cx", {{0x66, 0x0F, 0xB3, 0xC8}}, kFlagAll, kCF},
      {"btc edx, 31", {{0x0F, 0xBA, 0xFA, 0x1F}}, kFlagAll, kCF},
      {"bswap ebp", {{0x0F, 0xCD}}, kFlagAll, kAll},
      // Only ZF is defined after a bit scan.
      {"bsf eax, ecx", {{0x0F, 0xBC, 0xC1}}, kFlagAll, kZF},
      {"bsr edx, ebx", {{0x0F, 0xBD, 0xD3}}, kFlagAll, kZF},
      {"bsf ax, cx", {{0x66, 0x0F, 0xBC, 0xC1}}, kFlagAll, kZF},
      {"bsr si, word [esi]", {{0x66, 0x0F, 0xBD, 0x36}}, kFlagAll, kZF},
      // Live subsets: the flags that are not live keep their old values.
      {"shl ebx, cl (CF live)", {{0xD3, 0xE3}}, kFlagCf, kCF},
      {"sar word [esi], cl (ZF and PF live)", {{0x66, 0xD3, 0x3E}}, kFlagZf | kFlagPf, kZF | kPF},
      {"shr byte [edi], 3 (SF live)", {{0xC0, 0x2F, 0x03}}, kFlagSf, kSF},
      // Strings, with ECX 0..6 and both directions.
      {"rep movsb", {{0xF3, 0xA4}}, kFlagAll, kAll, States::Strings},
      {"rep movsd", {{0xF3, 0xA5}}, kFlagAll, kAll, States::Strings},
      {"movsw", {{0x66, 0xA5}}, kFlagAll, kAll, States::Strings},
      {"rep stosd", {{0xF3, 0xAB}}, kFlagAll, kAll, States::Strings},
      {"rep stosw", {{0x66, 0xF3, 0xAB}}, kFlagAll, kAll, States::Strings},
      {"stosb", {{0xAA}}, kFlagAll, kAll, States::Strings},
      {"repe cmpsb", {{0xF3, 0xA6}}, kFlagAll, kAll, States::Strings},
      {"repne cmpsb", {{0xF2, 0xA6}}, kFlagAll, kAll, States::Strings},
      {"cmpsd", {{0xA7}}, kFlagAll, kAll, States::Strings},
      {"repne scasb", {{0xF2, 0xAE}}, kFlagAll, kAll, States::Strings},
      {"repe scasd", {{0xF3, 0xAF}}, kFlagAll, kAll, States::Strings},
      // Flags and stack.
      {"lahf", {{0x9F}}, kFlagAll, kAll},
      {"sahf", {{0x9E}}, kFlagAll, kAll},
      // AF is not modelled: clear it in AH before it reaches the flags.
      {"and ah, 0xef; sahf; lahf", {{0x80, 0xE4, 0xEF}, {0x9E}, {0x9F}}, kFlagAll, kAll},
      {"cmc; stc; clc; cmc", {{0xF5}, {0xF9}, {0xF8}, {0xF5}}, kFlagAll, kAll},
      {"std; cld", {{0xFD}, {0xFC}}, kFlagAll, kAll},
      {"pushfd", {{0x9C}}, kFlagAll, kAll},
      {"push 0xec7; popfd; pushfd; pop eax",
       {{0x68, 0xC7, 0x0E, 0x00, 0x00}, {0x9D}, {0x9C}, {0x58}}, kFlagAll, kAll},
      {"push 0x202; popfd; pushfd; pop eax",
       {{0x68, 0x02, 0x02, 0x00, 0x00}, {0x9D}, {0x9C}, {0x58}}, kFlagAll, kAll},
      {"push esp; pop eax", {{0x54}, {0x58}}, kFlagAll, kAll},
      {"push -2; pop word [esp+2]; pop ecx", {{0x6A, 0xFE}, {0x66, 0x8F, 0x44, 0x24, 0x02}, {0x59}},
       kFlagAll, kAll},
      {"push ax; pop dx", {{0x66, 0x50}, {0x66, 0x5A}}, kFlagAll, kAll},
      {"pop dword [esp+4]", {{0x8F, 0x44, 0x24, 0x04}}, kFlagAll, kAll},
      {"pushad; popad", {{0x60}, {0x61}}, kFlagAll, kAll},
      {"pushad", {{0x60}}, kFlagAll, kAll},
      {"leave", {{0xC9}}, kFlagAll, kAll},
      // x87 sequences whose results reach memory or the flags.
      {"fld; fld; fsubrp st(1), st(0); fstp",
       fpu({{0xDD, 0x06}, {0xDD, 0x46, 0x08}, {0xDE, 0xE1}, {0xDD, 0x1F}}), kFlagAll, kAll},
      {"fld; fld; fsubp st(1), st(0); fstp",
       fpu({{0xDD, 0x06}, {0xDD, 0x46, 0x08}, {0xDE, 0xE9}, {0xDD, 0x1F}}), kFlagAll, kAll},
      {"fld; fdivr dword; fistp dword",
       fpu({{0xDD, 0x06}, {0xD8, 0x7E, 0x10}, {0xDB, 0x1F}}), kFlagAll, kAll},
      {"fild; fld1; fdivp; fld st(0); fmulp; fstp dword",
       fpu({{0xDB, 0x46, 0x14}, {0xD9, 0xE8}, {0xDE, 0xF9}, {0xD9, 0xC0}, {0xDE, 0xC9}, {0xD9, 0x1F}}),
       kFlagAll, kAll},
      {"fld; fld; fcompp; fnstsw ax; sahf",
       fpu({{0xDD, 0x06}, {0xDD, 0x46, 0x08}, {0xDE, 0xD9}, {0xDF, 0xE0}, {0x9E}}), kFlagAll, kArith},
      {"fld; fcomp qword; fnstsw ax; sahf",
       fpu({{0xDD, 0x46, 0x08}, {0xDC, 0x1E}, {0xDF, 0xE0}, {0x9E}}), kFlagAll, kArith},
      {"fld; fld; fxch; fstp; fstp",
       fpu({{0xDD, 0x06}, {0xDD, 0x46, 0x08}, {0xD9, 0xC9}, {0xDD, 0x1F}, {0xDD, 0x5F, 0x08}}), kFlagAll,
       kAll},
      {"fld; frndint; fstp; fld; fchs; fstp; fld; fabs; fstp",
       fpu({{0xDD, 0x06}, {0xD9, 0xFC}, {0xDD, 0x1F}, {0xDD, 0x46, 0x08}, {0xD9, 0xE0}, {0xDD, 0x5F, 0x08},
            {0xDD, 0x06}, {0xD9, 0xE1}, {0xDD, 0x5F, 0x10}}),
       kFlagAll, kAll},
      {"fild qword; fistp qword; fild word; fist word; fstp dword",
       fpu({{0xDF, 0x2E}, {0xDF, 0x3F}, {0xDF, 0x46, 0x14}, {0xDF, 0x57, 0x08}, {0xD9, 0x5F, 0x0C}}),
       kFlagAll, kAll},
      {"fld; fiadd; fisubr; fimul; fidiv; fstp",
       fpu({{0xDD, 0x06}, {0xDA, 0x46, 0x14}, {0xDE, 0x6E, 0x14}, {0xDA, 0x4E, 0x14}, {0xDE, 0x76, 0x14},
            {0xDD, 0x1F}}),
       kFlagAll, kAll},
      {"fld; fld; fadd st(0), st(1); faddp; fstp",
       fpu({{0xDD, 0x06}, {0xDD, 0x46, 0x08}, {0xD8, 0xC1}, {0xDE, 0xC1}, {0xDD, 0x1F}}), kFlagAll,
       kAll},
      {"fld; fld; fstp st(1); fstp", fpu({{0xDD, 0x06}, {0xDD, 0x46, 0x08}, {0xDD, 0xD9}, {0xDD, 0x1F}}),
       kFlagAll, kAll},
      {"fld; fld; fucompp; fnstsw ax; sahf",
       fpu({{0xDD, 0x06}, {0xDD, 0x46, 0x08}, {0xDA, 0xE9}, {0xDF, 0xE0}, {0x9E}}), kFlagAll, kArith},
      {"fld; ficomp dword; fnstsw ax; sahf",
       fpu({{0xDD, 0x06}, {0xDA, 0x5E, 0x14}, {0xDF, 0xE0}, {0x9E}}), kFlagAll, kArith},
      {"fld; fmul dword; fsubr qword; fstp dword",
       fpu({{0xDD, 0x06}, {0xD8, 0x4E, 0x10}, {0xDC, 0x6E, 0x08}, {0xD9, 0x1F}}), kFlagAll, kAll},
      {"fnstcw; fldcw; fnstcw", fpu({{0xD9, 0x3F}, {0xD9, 0x2F}, {0xD9, 0x7F, 0x02}}), kFlagAll, kAll},
  };
}

// The shared part of the harness: memory layout, input states, the comparison.
// Each case has its code at its own address: Unicorn keeps translated blocks by
// address.
constexpr const char* kHarness = R"C(
#include <unicorn/unicorn.h>
#define MEM_SIZE 0x00200000u
#define kCodeVa 0x00100000u
#define DATA_LO 0x00010000u
#define DATA_HI 0x00040000u
#define STACK_VA 0x00038000u
#define F_CF 0x01u
#define F_ZF 0x02u
#define F_SF 0x04u
#define F_OF 0x08u
#define F_PF 0x10u
#define F_DF 0x20u

typedef struct {
    const char *name;
    const uint8_t *code;
    unsigned length;
    void (*fn)(CpuState *);
    unsigned checked, strings, skip_from, cf_undef_from;
} Case;

typedef struct { uint32_t r[8]; unsigned flags; } State;

static uint8_t g_initial[MEM_SIZE];
static uint32_t g_seed = 0x2545F491u;
static uint32_t next_random(void) {
    g_seed ^= g_seed << 13; g_seed ^= g_seed >> 17; g_seed ^= g_seed << 5;
    return g_seed;
}

/* Two data areas that agree except at every fifth byte (for the compares), a
 * few doubles and a float and an integer for the x87 cases at 0x10000. */
static void init_memory(void) {
    for (uint32_t a = DATA_LO; a < DATA_HI; ++a) g_initial[a] = (uint8_t)(a * 131u + 7u);
    for (uint32_t i = 0; i < 0x1000u; ++i) {
        g_initial[0x14000u + i] = (i % 5u == 4u) ? (uint8_t)~g_initial[0x10000u + i] : g_initial[0x10000u + i];
    }
}

static State make_state(unsigned k, int strings, unsigned case_index) {
    static const uint8_t counts[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 63, 255};
    static const double operands[][2] = {{7.5, 2.0}, {2.0, 7.5}, {-3.25, -3.25}, {1e10, -4.0}};
    State s;
    for (int i = 0; i < 8; ++i) s.r[i] = next_random();
    if (k % 4u == 1u) s.r[0] |= 0x80008080u;         /* sign bits set */
    if (k % 4u == 2u) s.r[0] &= 0x7fff7f7fu;
    s.flags = next_random() & 0x3fu;
    s.r[4] = STACK_VA;
    s.r[5] = STACK_VA + 0x100u;
    s.r[6] = 0x10000u + (next_random() & 0x3fcu);
    s.r[7] = 0x14000u + (s.r[6] & 0x3ffu);
    if (strings) {
        s.r[1] = k % 7u;                             /* ECX 0..6 */
        if (k % 3u == 0u) s.r[7] += 4u;              /* sometimes misaligned pairs */
        s.r[0] = (k % 2u) ? g_initial[s.r[7] + 2u] | (next_random() & 0xffffff00u) : next_random();
        if (s.flags & F_DF) { s.r[6] += 0x40u; s.r[7] += 0x40u; }
    } else {
        s.r[1] = (s.r[1] & 0xffffff00u) | counts[k % 16u];
    }
    /* operands of the x87 cases */
    const double *pair = operands[(k + case_index) % 4u];
    memcpy(g_initial + s.r[6], &pair[0], 8);
    memcpy(g_initial + s.r[6] + 8u, &pair[1], 8);
    const float single = (float)(k + 1u) * 0.75f;
    memcpy(g_initial + s.r[6] + 16u, &single, 4);
    const int32_t integer = (int32_t)(k * 3u + 1u);
    memcpy(g_initial + s.r[6] + 20u, &integer, 4);
    return s;
}

/* The interrupt flag is on, as PUSHFD reports it. */
static uint32_t eflags_of(unsigned f) {
    return 0x202u | (f & F_CF) | ((f & F_PF) ? 0x4u : 0u) | ((f & F_ZF) ? 0x40u : 0u) |
           ((f & F_SF) ? 0x80u : 0u) | ((f & F_DF) ? 0x400u : 0u) | ((f & F_OF) ? 0x800u : 0u);
}
static unsigned flags_of(uint32_t e) {
    return (e & 1u) | ((e >> 2) & 1u ? F_PF : 0u) | ((e >> 6) & 1u ? F_ZF : 0u) |
           ((e >> 7) & 1u ? F_SF : 0u) | ((e >> 10) & 1u ? F_DF : 0u) | ((e >> 11) & 1u ? F_OF : 0u);
}

static const int g_uc_regs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                 UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
static uint8_t g_uc_mem[DATA_HI - DATA_LO];
static uint8_t *g_guest;

static unsigned run_case(uc_engine *uc, const Case *k, unsigned case_index) {
    unsigned failures = 0;
    for (unsigned n = 0; n < 48u; ++n) {
        const State s = make_state(n, (int)k->strings, case_index);
        const unsigned count = s.r[1] & 31u;
        if (!k->strings && count >= k->skip_from) continue;
        unsigned checked = k->checked;
        if (!k->strings && count >= k->cf_undef_from) checked &= ~F_CF;

        /* reference */
        uc_mem_write(uc, DATA_LO, g_initial + DATA_LO, DATA_HI - DATA_LO);
        const uint32_t code_va = kCodeVa + 0x100u * case_index;
        uc_mem_write(uc, code_va, k->code, k->length);
        for (int i = 0; i < 8; ++i) uc_reg_write(uc, g_uc_regs[i], &s.r[i]);
        uint32_t eflags = eflags_of(s.flags);
        uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
        uc_err err = uc_emu_start(uc, code_va, code_va + k->length, 0, 0);
        if (err != UC_ERR_OK) { printf("FAIL %s: unicorn %s\n", k->name, uc_strerror(err)); return 1; }
        uint32_t want[8];
        for (int i = 0; i < 8; ++i) uc_reg_read(uc, g_uc_regs[i], &want[i]);
        uc_reg_read(uc, UC_X86_REG_EFLAGS, &eflags);
        uc_mem_read(uc, DATA_LO, g_uc_mem, DATA_HI - DATA_LO);

        /* lifted */
        memcpy(g_guest + DATA_LO, g_initial + DATA_LO, DATA_HI - DATA_LO);
        CpuState c;
        memset(&c, 0, sizeof c);
        c.mem = g_guest;
        c.mem_size = MEM_SIZE;
        c.fpu_cw = 0x037Fu;
        c.eax = s.r[0]; c.ecx = s.r[1]; c.edx = s.r[2]; c.ebx = s.r[3];
        c.esp = s.r[4]; c.ebp = s.r[5]; c.esi = s.r[6]; c.edi = s.r[7];
        c.cf = s.flags & F_CF ? 1u : 0u; c.zf = s.flags & F_ZF ? 1u : 0u; c.sf = s.flags & F_SF ? 1u : 0u;
        c.of = s.flags & F_OF ? 1u : 0u; c.pf = s.flags & F_PF ? 1u : 0u; c.df = s.flags & F_DF ? 1u : 0u;
        k->fn(&c);
        const uint32_t got[8] = {c.eax, c.ecx, c.edx, c.ebx, c.esp, c.ebp, c.esi, c.edi};
        const unsigned got_flags = (c.cf ? F_CF : 0u) | (c.zf ? F_ZF : 0u) | (c.sf ? F_SF : 0u) |
                                   (c.of ? F_OF : 0u) | (c.pf ? F_PF : 0u) | (c.df ? F_DF : 0u);

        int bad = 0;
        for (int i = 0; i < 8; ++i) bad |= got[i] != want[i];
        bad |= (got_flags & checked) != (flags_of(eflags) & checked);
        const int bad_mem = memcmp(g_guest + DATA_LO, g_uc_mem, DATA_HI - DATA_LO) != 0;
        if (bad || bad_mem) {
            if (failures++ < 3) {
                printf("FAIL %s state %u:", k->name, n);
                for (int i = 0; i < 8; ++i) printf(" %08x", (unsigned)s.r[i]);
                printf(" flags %02x\n  want", s.flags);
                for (int i = 0; i < 8; ++i) printf(" %08x", (unsigned)want[i]);
                printf(" flags %02x\n  got ", flags_of(eflags) & checked);
                for (int i = 0; i < 8; ++i) printf(" %08x", (unsigned)got[i]);
                printf(" flags %02x%s\n", got_flags & checked, bad_mem ? " (memory differs)" : "");
            }
        }
    }
    return failures;
}

int main(void) {
    static Case table[] = { CASE_TABLE };
    g_guest = (uint8_t *)calloc(MEM_SIZE, 1);
    uc_engine *uc;
    if (!g_guest || uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) return 2;
    uc_mem_map(uc, 0, MEM_SIZE, UC_PROT_ALL);
    init_memory();
    unsigned failures = 0;
    const unsigned n = sizeof table / sizeof table[0];
    for (unsigned i = 0; i < n; ++i) failures += run_case(uc, &table[i], i);
    printf("cases %u failures %u\n", n, failures);
    uc_close(uc);
    return failures ? 1 : 0;
}
)C";

// Generates one C program for all cases, then compiles and runs it once. In it, run_case feeds 48
// input states to each case, first to Unicorn and then to the lifted function. The memory compared
// runs from 0x10000 to 0x40000 and includes the stack at 0x38000, so values left behind by pushes
// are checked too. The program returns 0 when all agree, 1 after a difference and 2 when its
// memory or the engine cannot be set up.
TEST(FamiliesSemantics, TranslationsAgreeWithUnicorn) {
  // Has to come before the generated functions, which take a CpuState and call the runtime's
  // helpers.
  std::string program = families::runtime_prologue();
  std::string table;
  unsigned index = 0;
  // The cases are straight runs of instructions, so there are no jump targets, known functions or
  // tables to describe. The context holds pointers to these objects, which is why they are named
  // variables that outlive the loop.
  const AddrSet none;
  const JumpTables no_tables;
  for (const Case& k : cases()) {
    std::string code_bytes;
    std::string body;
    // Must agree with the harness, which works out CODE_VA + 0x100 * case_index for the same table
    // position. Case 3, for example, is at 0x00100300 on both sides.
    const uint32_t code_va = 0x00100000 + 0x100 * index;  // one address per case
    uint32_t va = code_va;
    for (const auto& bytes : k.insns) {
      // Passing the vector's own size keeps the decoder from reading into the next instruction,
      // and va gives it the address at which Unicorn will run these bytes.
      const Instruction insn = decode_one(bytes.data(), bytes.size(), va);
      // If a vector held more than one instruction, Unicorn would execute the extra bytes while
      // the C translation would lack them, and the difference would look like a translation error.
      ASSERT_EQ(insn.length, bytes.size()) << k.name;
      TranslateContext ctx;
      ctx.entry_va = code_va;
      // Covers the whole 0x100-byte slot of the case rather than the end of its last instruction.
      ctx.end_va = code_va + 0x100;
      ctx.insn_addrs = &none;
      ctx.known_functions = &none;
      ctx.jump_tables = &no_tables;
      // The same set is used for each instruction of a sequence. In the lifter proper it would
      // depend on what follows, but here the row decides, so a form for few live flags can be
      // tested alone.
      ctx.live_flags = k.live;
      // The C text is appended to body, so a sequence becomes one function with its statements in
      // order. A refusal ends the test with the name of the case, as there would be nothing to
      // compare.
      ASSERT_TRUE(translate_instruction(body, insn, ctx)) << k.name;
      // The comma after the last byte is allowed in a C initialiser, so it needs no special
      // treatment.
      for (const uint8_t b : bytes) appendf(code_bytes, "0x%02x, ", b);
      va += insn.length;
    }
    // The index in the names keeps the arrays and functions of different cases apart within the
    // one source file.
    appendf(program, "static const uint8_t code_%u[] = {%s};\nstatic void case_%u(CpuState *c) {\n%s}\n",
            index, code_bytes.c_str(), index, body.c_str());
    // The order follows the Case struct inside kHarness, which has the length as its third member
    // and the strings switch after checked. The name is pasted between quotes as it is, so it must
    // not contain a quote or a backslash.
    appendf(table, "{\"%s\", code_%u, sizeof code_%u, case_%u, %uu, %d, %uu, %uu}, ", k.name, index,
            index, index, k.checked, k.states == States::Strings ? 1 : 0, k.skip_from, k.cf_undef_from);
    ++index;
  }
  // The table is a macro, and its text has no line breaks, so a single #define line holds it. It
  // can stand at the top because it is expanded inside main, by which time the case functions are
  // defined. For the same reason kHarness has to come last.
  program = "#define CASE_TABLE " + table + "\n" + program + kHarness;
  const std::string link = "-lunicorn";
  const auto run = families::compile_and_run("semantics", program, {}, {link});
  // A status of -1 ends the test with the error text, before the program's own report is judged.
  ASSERT_NE(run.status, -1) << run.err;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The exit status alone would not show how many cases ran. The final line must name the same
  // number of cases as were generated here, with no failures among them.
  EXPECT_NE(run.out.find(formatf("cases %u failures 0", index)), std::string::npos) << run.out;
}

}  // namespace
}  // namespace umbra
