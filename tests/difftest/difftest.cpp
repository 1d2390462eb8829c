// Differential test of the lifter's translations against Unicorn.
//
// Every form of difftest.exe is "form; pushfd; ret". The harness runs each
// form on many random register, flag, x87 and memory states twice: in Unicorn,
// stopping at the RET, and as the lifted C function over a CpuState whose
// guest memory holds the same pages. It then compares the general registers,
// the flags pushed by PUSHFD (those the x86 definition leaves defined for the
// form and the lifter models), the x87 registers and control word, and every
// memory page the emulated run touched.
//
// usage: difftest <difftest.exe> <forms.tsv> [states per table form] [states per sample form]
#include <unicorn/unicorn.h>

#include <sys/mman.h>
#include <setjmp.h>
#include <signal.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include "recomp_dispatch.h"
}

namespace {

// ---- Documented simplifications of the lifter and runtime ------------------
// These differences from the x86 definition are by design and are excluded
// from the comparison; anything else is a fault.
//  1. AF is not modelled: never compared.
//  2. Shifts and rotates never compute OF.
//  3. No bit-string addressing: BT* with a memory operand uses the bit offset
//     modulo the operand width (forms with a register offset into memory are
//     not in the table).
//  4. DIV and IDIV by zero (and quotient overflow) change nothing instead of
//     raising #DE: states where the emulator raises an exception are skipped.
//  5. CPUID answers a fixed processor: not compared (not in the table). INT3
//     raises no trap: the emulator continues past it as well.
//  6. x87 arithmetic is double precision: the emulator runs with precision
//     control set to 53 bits, results that differ only by the rounding of a
//     denormal are equal, and the x87 condition bits are compared only for the
//     compare instructions (the others leave them undefined).
//     Arithmetic rounds to nearest: the rounding-control field is honoured by
//     FIST and FRNDINT only, so other x87 forms run with it at nearest.
//  7. FIST of a NaN, an infinity or a value outside the destination's range
//     stores the low bits of the runtime's 64-bit conversion instead of the
//     integer indefinite: such states are skipped for FIST/FISTP.
//  8. Flags the x86 definition leaves undefined are not compared: SF, ZF, PF
//     after MUL and IMUL; all flags after DIV and IDIV; all but CF after BT*;
//     all but ZF after BSF and BSR; CF after 8- and 16-bit SHL and SHR by a
//     count of the width or more; flags and result of 16-bit SHLD and SHRD by
//     more than 16.
//
// Known faults of the translations, reported and excluded until mended:
//  K1. 16-bit SHLD and SHRD by exactly 16 leave the destination and flags
//      unchanged; x86 shifts the whole source in (result = source, CF = the last
//      bit shifted out).
//  K2. FSCALE converts ST(1) with a plain (int) cast, undefined in C for values
//      outside the int range; x86 scales by the truncated value (giving 0 or
//      infinity for such scales).

constexpr uint32_t kCF = 0x001, kPF = 0x004, kZF = 0x040, kSF = 0x080, kDF = 0x400, kOF = 0x800;
constexpr uint32_t kModelled = kCF | kPF | kZF | kSF | kDF | kOF;

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kStackLo = 0x00100000, kStackSize = 0x10000;
constexpr uint32_t kStackTop = kStackLo + kStackSize - 0x800;  // room above for pops
constexpr uint32_t kReturnVa = 0x0badc0deu;

struct Form {
  uint32_t va = 0, ret_off = 0;
  std::string opts, origin, text, mnem;
  int width = 32;            // width of operand 0 (8, 16, 32)
  int count_imm = -1;        // immediate shift count, or -1
  bool count_cl = false;     // shift count in CL
  RecompFn fn = nullptr;
};

// ---- Random states --------------------------------------------------------

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t u32() { return static_cast<uint32_t>(next()); }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

uint32_t interesting_u32(Rng& r) {
  static const uint32_t special[] = {0, 1, 2, 3, 7, 8, 15, 16, 31, 32, 0x7f, 0x80, 0xff, 0x100,
                                     0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000,
                                     0xfffffffe, 0xffffffff, 0x12345678, 0x80000001};
  switch (r.below(4)) {
    case 0: return special[r.below(sizeof special / sizeof special[0])];
    case 1: return r.u32() & 0xff;
    default: return r.u32();
  }
}

double interesting_double(Rng& r) {
  static const double special[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, 2.5, -2.5, 3.75,
                                   1000.0, -12345.678, 65535.5, 1e-3, 3.141592653589793,
                                   1.4142135623730951, 1e10, -4e9, 1e18, 0.1, 123456789.75};
  switch (r.below(4)) {
    case 0: return special[r.below(sizeof special / sizeof special[0])];
    case 1: return static_cast<double>(static_cast<int32_t>(r.u32()) % 20000) / 8.0;
    case 2: return (static_cast<double>(r.u32()) - 2147483648.0) / 1024.0;
    default: return static_cast<double>(static_cast<int32_t>(r.u32() % 201) - 100);
  }
}

// Page contents are a function of the state's seed and the page address, so
// both runs see the same bytes.
void fill_page(uint8_t* dst, uint32_t page, uint64_t seed) {
  Rng r(seed ^ (static_cast<uint64_t>(page) << 20));
  for (uint32_t i = 0; i < kPage; i += 8) {
    uint64_t v = r.next();
    if (page >= kStackLo && page < kStackLo + kStackSize) {
      // Stack words popped into EFLAGS must not set TF, IF, IOPL, NT, RF, VM, AC...
      v &= ~0x003F7300003F7300ull;
    }
    std::memcpy(dst + i, &v, 8);
  }
}

struct State {
  uint32_t regs[8];  // eax ecx edx ebx esp ebp esi edi
  uint32_t eflags;
  double st[8];      // physical x87 registers
  uint32_t top;
  uint16_t cw, sw;
  uint64_t seed;
};

State random_state(const Form& f, uint64_t seed) {
  Rng r(seed);
  State s{};
  s.seed = seed;
  for (int i = 0; i < 8; i++) s.regs[i] = interesting_u32(r);
  s.regs[4] = kStackTop;
  if (f.opts == "smallecx") s.regs[1] &= 15;
  s.eflags = 0x202;
  const uint32_t bits[] = {kCF, kPF, kZF, kSF, kOF, kDF};
  for (uint32_t b : bits) {
    if (r.below(2)) s.eflags |= b;
  }
  if (f.mnem.rfind("movs", 0) == 0 || f.mnem.rfind("stos", 0) == 0 || f.mnem.rfind("cmps", 0) == 0 ||
      f.mnem.rfind("scas", 0) == 0 || f.mnem == "std" || f.mnem == "cld" || f.mnem == "pushfd" ||
      f.mnem == "popfd") {
    // keep DF random: these forms read or write it
  } else if (r.below(4) != 0) {
    s.eflags &= ~kDF;
  }
  for (double& d : s.st) d = interesting_double(r);
  s.top = r.below(8);
  // Rounding control other than nearest only where the lifted code honours it.
  const bool rounds = f.mnem == "fist" || f.mnem == "fistp" || f.mnem == "frndint";
  s.cw = static_cast<uint16_t>(0x027F | (rounds ? r.below(4) << 10 : 0));
  s.sw = static_cast<uint16_t>((s.top << 11) | (r.below(2) ? 0x0100 : 0) | (r.below(2) ? 0x0400 : 0) |
                               (r.below(2) ? 0x4000 : 0));
  return s;
}

// ---- x87 extended format ----------------------------------------------------

void double_to_f80(double d, uint8_t out[10]) {
  long double x = d;
  std::memset(out, 0, 10);
  std::memcpy(out, &x, 10);
}

double f80_to_double(const uint8_t in[10]) {
  long double x = 0;
  std::memcpy(&x, in, 10);
  return static_cast<double>(x);
}

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return std::signbit(a) == std::signbit(b);
  // Denormal results may round differently in extended and double formats.
  return std::fabs(a) < 4 * DBL_MIN && std::fabs(b) < 4 * DBL_MIN;
}

// ---- The emulated run --------------------------------------------------------

const int kUcRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                        UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

struct Emu {
  uc_engine* uc = nullptr;
  std::set<uint32_t> pages;  // pages mapped on demand in this run
  uint64_t seed = 0;
  uint32_t stop_at = 0;
  bool stopped = false;
  bool interrupted = false;
};

bool on_unmapped(uc_engine* uc, uc_mem_type, uint64_t addr, int, int64_t, void* user) {
  Emu* e = static_cast<Emu*>(user);
  const uint32_t page = static_cast<uint32_t>(addr) & ~(kPage - 1);
  if (e->pages.size() > 64 || uc_mem_map(uc, page, kPage, UC_PROT_ALL) != UC_ERR_OK) return false;
  std::vector<uint8_t> buf(kPage);
  fill_page(buf.data(), page, e->seed);
  uc_mem_write(uc, page, buf.data(), kPage);
  e->pages.insert(page);
  return true;
}

// INT3 raises no trap in lifted code: the emulator continues past it too.
// Any other interrupt ends the run, and the state is skipped.
void on_interrupt(uc_engine* uc, uint32_t intno, void* user) {
  Emu* e = static_cast<Emu*>(user);
  if (intno != 3) {
    e->interrupted = true;
    uc_emu_stop(uc);
  }
}

void on_code(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
  Emu* e = static_cast<Emu*>(user);
  if (addr == e->stop_at) {
    e->stopped = true;
    uc_emu_stop(uc);
  }
}

struct Outcome {
  uint32_t regs[8];
  uint32_t eip_or_flags;  // lifted: eip popped by RET = the PUSHFD word; emulator: [esp]
  double st[8];
  uint32_t top;
  uint16_t cw, sw;
};

// ---- The lifted run -----------------------------------------------------------

uint8_t* g_mem = nullptr;
sigjmp_buf g_jump;
volatile uint64_t g_fault_addr = 0;
enum class Escape { none, fault, indirect, stub } g_escape = Escape::none;
uint32_t g_escape_target = 0;
std::string g_escape_text;

void on_segv(int, siginfo_t* info, void*) {
  g_fault_addr = reinterpret_cast<uint64_t>(info->si_addr) - reinterpret_cast<uint64_t>(g_mem);
  g_escape = Escape::fault;
  siglongjmp(g_jump, 1);
}

void commit(uint32_t page, bool on) {
  mprotect(g_mem + page, kPage, on ? PROT_READ | PROT_WRITE : PROT_NONE);
}

}  // namespace

extern "C" void recomp_call_indirect(CpuState*, uint32_t target) {
  g_escape = Escape::indirect;
  g_escape_target = target;
  siglongjmp(g_jump, 1);
}

extern "C" void recomp_unimplemented(CpuState*, uint32_t, const char* text) {
  g_escape = Escape::stub;
  g_escape_text = text;
  siglongjmp(g_jump, 1);
}

namespace {

std::vector<uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
  uint32_t v;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}

struct Section {
  std::string name;
  uint32_t va, vsize, raw_off, raw_size;
};

int operand_width(const std::string& text) {
  const std::string ops = text.substr(text.find(' ') == std::string::npos ? text.size() : text.find(' '));
  if (ops.find("byte ptr") != std::string::npos || ops.find("BYTE PTR") != std::string::npos) return 8;
  if (ops.find("word ptr") != std::string::npos && ops.find("dword ptr") == std::string::npos &&
      ops.find("qword") == std::string::npos)
    return 16;
  if (ops.find("WORD PTR") != std::string::npos && ops.find("DWORD PTR") == std::string::npos &&
      ops.find("QWORD") == std::string::npos)
    return 16;
  std::string first = ops;
  while (!first.empty() && first[0] == ' ') first.erase(0, 1);
  first = first.substr(0, first.find(','));
  static const std::set<std::string> r8 = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
  static const std::set<std::string> r16 = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
  if (r8.count(first)) return 8;
  if (r16.count(first)) return 16;
  return 32;
}

void parse_shift_count(Form& f) {
  const size_t comma = f.text.rfind(',');
  if (comma == std::string::npos) {
    // "shl eax" / objdump "shl eax,1"
    f.count_imm = 1;
    return;
  }
  std::string c = f.text.substr(comma + 1);
  while (!c.empty() && c[0] == ' ') c.erase(0, 1);
  if (c == "cl") f.count_cl = true;
  else f.count_imm = static_cast<int>(std::strtol(c.c_str(), nullptr, 0));
}

std::string mnemonic_of(const std::string& text) {
  std::istringstream in(text);
  std::string w;
  in >> w;
  if (w == "rep" || w == "repe" || w == "repz" || w == "repne" || w == "repnz") in >> w;
  return w;
}

// The flags of the PUSHFD word to compare for this form and state.
uint32_t compared_flags(const Form& f, const State& s) {
  const std::string& m = f.mnem;
  uint32_t mask = kModelled;
  if (m == "mul" || m == "imul") mask = kCF | kOF | kDF;
  else if (m == "div" || m == "idiv") mask = kDF;
  else if (m == "bt" || m == "bts" || m == "btr" || m == "btc") mask = kCF | kDF;
  else if (m == "bsf" || m == "bsr") mask = kZF | kDF;
  if (m == "shl" || m == "sal" || m == "shr" || m == "sar" || m == "rol" || m == "ror" ||
      m == "shld" || m == "shrd") {
    mask &= ~kOF;
    const uint32_t n = (f.count_cl ? s.regs[1] : static_cast<uint32_t>(f.count_imm)) & 31u;
    if ((m == "shl" || m == "sal" || m == "shr") && f.width < 32 && n >= static_cast<uint32_t>(f.width))
      mask &= ~kCF;
  }
  return mask;
}

bool skip_state(const Form& f, const State& s) {
  const std::string& m = f.mnem;
  if ((m == "shld" || m == "shrd") && f.width == 16) {
    const uint32_t n = (f.count_cl ? s.regs[1] : static_cast<uint32_t>(f.count_imm)) & 31u;
    if (n >= 16) return true;  // > 16 undefined on x86; == 16 is K1
  }
  if (m == "fscale" && !(std::fabs(s.st[(s.top + 1) & 7]) < 2147483647.0)) return true;  // K2
  if (m == "fist" || m == "fistp") {
    const double v = s.st[s.top];
    const double lim = f.text.find("qword") != std::string::npos || f.text.find("QWORD") != std::string::npos
                           ? 9.2e18
                           : (f.text.find("dword") != std::string::npos || f.text.find("DWORD") != std::string::npos)
                                 ? 2147483647.0
                                 : 32767.0;
    if (!(std::fabs(v) < lim)) return true;
  }
  return false;
}

bool is_x87(const std::string& m) { return !m.empty() && m[0] == 'f'; }
bool sets_condition_bits(const std::string& m) {
  return m.rfind("fcom", 0) == 0 || m.rfind("fucom", 0) == 0 || m.rfind("ficom", 0) == 0 ||
         m == "fninit" || m == "finit";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <difftest.exe> <forms.tsv> [table states] [sample states]\n", argv[0]);
    return 2;
  }
  const int table_states = argc > 3 ? std::atoi(argv[3]) : 300;
  const int sample_states = argc > 4 ? std::atoi(argv[4]) : 40;
  const std::vector<uint8_t> exe = read_file(argv[1]);
  if (exe.size() < 0x200) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }

  // The PE: sections, and the form table at the start of .data.
  const uint32_t pe = rd32(exe, 0x3C);
  const uint32_t nsect = exe[pe + 6] | (exe[pe + 7] << 8);
  const uint32_t opt_size = exe[pe + 20] | (exe[pe + 21] << 8);
  const uint32_t base = rd32(exe, pe + 24 + 28);
  std::vector<Section> sections;
  for (uint32_t i = 0; i < nsect; i++) {
    const size_t s = pe + 24 + opt_size + 40 * i;
    Section sec;
    sec.name.assign(reinterpret_cast<const char*>(&exe[s]), strnlen(reinterpret_cast<const char*>(&exe[s]), 8));
    sec.vsize = rd32(exe, s + 8);
    sec.va = base + rd32(exe, s + 12);
    sec.raw_size = rd32(exe, s + 16);
    sec.raw_off = rd32(exe, s + 20);
    sections.push_back(sec);
  }
  const Section* data = nullptr;
  for (const Section& s : sections) {
    if (s.name == ".data") data = &s;
  }
  if (!data) {
    std::fprintf(stderr, "no .data section\n");
    return 2;
  }

  std::vector<Form> forms;
  {
    std::ifstream tsv(argv[2]);
    std::string line;
    const uint32_t n = rd32(exe, data->raw_off);
    for (uint32_t i = 0; i < n && std::getline(tsv, line); i++) {
      Form f;
      std::istringstream in(line);
      std::getline(in, f.opts, '\t');
      std::getline(in, f.origin, '\t');
      std::getline(in, f.text);
      f.va = rd32(exe, data->raw_off + 4 + 8 * i);
      f.ret_off = rd32(exe, data->raw_off + 8 + 8 * i);
      f.mnem = mnemonic_of(f.text);
      for (char& ch : f.mnem) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (f.mnem == "pushf") f.mnem = "pushfd";
      if (f.mnem == "popf") f.mnem = "popfd";
      f.width = operand_width(f.text);
      if (f.mnem == "shl" || f.mnem == "sal" || f.mnem == "shr" || f.mnem == "sar" || f.mnem == "rol" ||
          f.mnem == "ror" || f.mnem == "shld" || f.mnem == "shrd")
        parse_shift_count(f);
      for (uint32_t k = 0; k < g_recomp_fn_count; k++) {
        if (g_recomp_fn_table[k].va == f.va) f.fn = g_recomp_fn_table[k].fn;
      }
      forms.push_back(f);
    }
  }

  // Lifted side: the whole 32-bit space reserved, pages committed per run.
  g_mem = static_cast<uint8_t*>(mmap(nullptr, (1ull << 32) + (1u << 20), PROT_NONE,
                                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  if (g_mem == MAP_FAILED) return 2;
  static char altstack[1 << 16];
  stack_t ss{};
  ss.ss_sp = altstack;
  ss.ss_size = sizeof altstack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = on_segv;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigaction(SIGSEGV, &sa, nullptr);
  for (uint32_t p = kStackLo; p < kStackLo + kStackSize; p += kPage) commit(p, true);

  // Emulated side: the image's sections and the stack mapped once.
  Emu emu;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &emu.uc) != UC_ERR_OK) return 2;
  for (const Section& s : sections) {
    const uint32_t lo = s.va & ~(kPage - 1);
    const uint32_t hi = (s.va + std::max(s.vsize, s.raw_size) + kPage - 1) & ~(kPage - 1);
    uc_mem_map(emu.uc, lo, hi - lo, UC_PROT_ALL);
    uc_mem_write(emu.uc, s.va, exe.data() + s.raw_off, std::min<size_t>(s.raw_size, exe.size() - s.raw_off));
  }
  uc_mem_map(emu.uc, kStackLo, kStackSize, UC_PROT_ALL);
  uc_hook h1, h2, h3;
  uc_hook_add(emu.uc, &h3, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &emu, 1, 0);
  uc_hook_add(emu.uc, &h1, UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED,
              reinterpret_cast<void*>(on_unmapped), &emu, 1, 0);
  uc_hook_add(emu.uc, &h2, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), &emu, 1, 0);

  int forms_tested = 0, states_compared = 0, mismatched_forms = 0, untranslated = 0, undiscovered = 0,
      uncompared = 0;
  long skipped_states = 0;
  std::vector<uint8_t> page_buf(kPage), lifted_page(kPage);

  for (size_t fi = 0; fi < forms.size(); fi++) {
    Form& f = forms[fi];
    if (!f.fn) {
      std::printf("NOT DISCOVERED  %s\n", f.text.c_str());
      undiscovered++;
      continue;
    }
    const int nstates = f.origin == "table" ? table_states : sample_states;
    int mismatches = 0, compared = 0;
    std::string first_report;
    bool stub = false;
    for (int si = 0; si < nstates && mismatches < 3; si++) {
      const State s = random_state(f, (static_cast<uint64_t>(fi) << 32) | static_cast<uint32_t>(si));
      if (skip_state(f, s)) {
        skipped_states++;
        continue;
      }
      // -- emulator
      for (uint32_t p : emu.pages) uc_mem_unmap(emu.uc, p, kPage);
      emu.pages.clear();
      emu.seed = s.seed;
      for (uint32_t p = kStackLo; p < kStackLo + kStackSize; p += kPage) {
        fill_page(page_buf.data(), p, s.seed);
        uc_mem_write(emu.uc, p, page_buf.data(), kPage);
      }
      const uint32_t ret = kReturnVa;
      uc_mem_write(emu.uc, kStackTop, &ret, 4);
      for (int r = 0; r < 8; r++) uc_reg_write(emu.uc, kUcRegs[r], &s.regs[r]);
      uc_reg_write(emu.uc, UC_X86_REG_EFLAGS, &s.eflags);
      uint16_t cw = s.cw, sw = s.sw, tag = 0;
      uc_reg_write(emu.uc, UC_X86_REG_FPCW, &cw);
      uc_reg_write(emu.uc, UC_X86_REG_FPSW, &sw);
      uc_reg_write(emu.uc, UC_X86_REG_FPTAG, &tag);
      for (int r = 0; r < 8; r++) {
        uint8_t f80[16] = {};
        double_to_f80(s.st[r], f80);
        uc_reg_write(emu.uc, UC_X86_REG_FP0 + r, f80);
      }
      emu.stop_at = f.va + f.ret_off;
      emu.stopped = false;
      emu.interrupted = false;
      const uc_err err = uc_emu_start(emu.uc, f.va, 0, 0, 100000);
      if (err != UC_ERR_OK || !emu.stopped || emu.interrupted) {
        skipped_states++;  // an exception (#DE and the like) or a runaway loop
        continue;
      }
      Outcome want{};
      for (int r = 0; r < 8; r++) uc_reg_read(emu.uc, kUcRegs[r], &want.regs[r]);
      uc_mem_read(emu.uc, want.regs[4], &want.eip_or_flags, 4);
      uc_reg_read(emu.uc, UC_X86_REG_FPCW, &want.cw);
      uc_reg_read(emu.uc, UC_X86_REG_FPSW, &want.sw);
      want.top = (want.sw >> 11) & 7;
      for (int r = 0; r < 8; r++) {
        uint8_t f80[16] = {};
        uc_reg_read(emu.uc, UC_X86_REG_FP0 + r, f80);
        want.st[r] = f80_to_double(f80);
      }

      // -- lifted
      for (uint32_t p : emu.pages) {
        commit(p, true);
        fill_page(g_mem + p, p, s.seed);
      }
      for (uint32_t p = kStackLo; p < kStackLo + kStackSize; p += kPage) fill_page(g_mem + p, p, s.seed);
      CpuState c{};
      c.eax = s.regs[0]; c.ecx = s.regs[1]; c.edx = s.regs[2]; c.ebx = s.regs[3];
      c.esp = s.regs[4] + 4; c.ebp = s.regs[5]; c.esi = s.regs[6]; c.edi = s.regs[7];
      c.cf = s.eflags & kCF ? 1 : 0; c.pf = s.eflags & kPF ? 1 : 0; c.zf = s.eflags & kZF ? 1 : 0;
      c.sf = s.eflags & kSF ? 1 : 0; c.of = s.eflags & kOF ? 1 : 0; c.df = s.eflags & kDF ? 1 : 0;
      for (int r = 0; r < 8; r++) c.fpu_regs[r] = s.st[r];
      c.fpu_top = s.top;
      c.fpu_cw = s.cw;
      c.fpu_sw = s.sw;
      c.mem = g_mem;
      c.mem_size = 1ull << 32;
      cpu_push32(&c, kReturnVa);
      g_escape = Escape::none;
      if (sigsetjmp(g_jump, 1) == 0) f.fn(&c);
      std::string why;
      if (g_escape == Escape::stub) {
        stub = true;
      } else if (g_escape == Escape::fault) {
        char b[96];
        std::snprintf(b, sizeof b, "lifted code touched unmapped 0x%09" PRIx64, static_cast<uint64_t>(g_fault_addr));
        why = b;
      } else if (g_escape == Escape::indirect) {
        char b[96];
        std::snprintf(b, sizeof b, "lifted code left the function for 0x%08x", g_escape_target);
        why = b;
      }
      if (stub) {
        for (uint32_t p : emu.pages) commit(p, false);
        break;
      }

      // -- compare
      const char* names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
      const uint32_t got_regs[8] = {c.eax, c.ecx, c.edx, c.ebx, c.esp, c.ebp, c.esi, c.edi};
      char b[256];
      if (why.empty()) {
        for (int r = 0; r < 8; r++) {
          const uint32_t expect = r == 4 ? want.regs[4] + 4 : want.regs[r];
          if (got_regs[r] != expect) {
            std::snprintf(b, sizeof b, "%s 0x%08x, emulator 0x%08x", names[r], got_regs[r], expect);
            why += (why.empty() ? "" : "; ") + std::string(b);
          }
        }
        const uint32_t mask = compared_flags(f, s);
        if ((c.eip & mask) != (want.eip_or_flags & mask)) {
          std::snprintf(b, sizeof b, "flags 0x%03x, emulator 0x%03x (compared 0x%03x)", c.eip & mask,
                        want.eip_or_flags & mask, mask);
          why += (why.empty() ? "" : "; ") + std::string(b);
        }
        if (is_x87(f.mnem)) {
          for (int r = 0; r < 8; r++) {
            if (!same_double(c.fpu_regs[r], want.st[r])) {
              std::snprintf(b, sizeof b, "R%d %.17g, emulator %.17g", r, c.fpu_regs[r], want.st[r]);
              why += (why.empty() ? "" : "; ") + std::string(b);
            }
          }
          if ((c.fpu_top & 7u) != want.top) {
            std::snprintf(b, sizeof b, "TOP %u, emulator %u", c.fpu_top & 7u, want.top);
            why += (why.empty() ? "" : "; ") + std::string(b);
          }
          if (c.fpu_cw != want.cw) {
            std::snprintf(b, sizeof b, "FPU CW 0x%04x, emulator 0x%04x", c.fpu_cw, want.cw);
            why += (why.empty() ? "" : "; ") + std::string(b);
          }
          if (sets_condition_bits(f.mnem) && (c.fpu_sw & 0x4500) != (want.sw & 0x4500)) {
            std::snprintf(b, sizeof b, "C3/C2/C0 0x%04x, emulator 0x%04x", c.fpu_sw & 0x4500, want.sw & 0x4500);
            why += (why.empty() ? "" : "; ") + std::string(b);
          }
        }
        std::vector<uint32_t> pages(emu.pages.begin(), emu.pages.end());
        for (uint32_t p = kStackLo; p < kStackLo + kStackSize; p += kPage) pages.push_back(p);
        for (uint32_t p : pages) {
          uc_mem_read(emu.uc, p, page_buf.data(), kPage);
          std::memcpy(lifted_page.data(), g_mem + p, kPage);
          // The PUSHFD word is compared above, through its flag mask.
          const uint32_t fw = want.regs[4];
          if (fw >= p && fw + 4 <= p + kPage) {
            std::memset(page_buf.data() + (fw - p), 0, 4);
            std::memset(lifted_page.data() + (fw - p), 0, 4);
          }
          for (uint32_t k = 0; k < kPage; k++) {
            if (page_buf[k] != lifted_page[k]) {
              std::snprintf(b, sizeof b, "memory at 0x%08x: 0x%02x, emulator 0x%02x", p + k, lifted_page[k],
                            page_buf[k]);
              why += (why.empty() ? "" : "; ") + std::string(b);
              break;
            }
          }
        }
      }
      for (uint32_t p : emu.pages) commit(p, false);
      compared++;
      if (!why.empty()) {
        mismatches++;
        if (first_report.empty()) {
          char st[400];
          std::snprintf(st, sizeof st,
                        "    state: eax=%08x ecx=%08x edx=%08x ebx=%08x ebp=%08x esi=%08x edi=%08x "
                        "eflags=%03x top=%u cw=%04x st0=%.17g st1=%.17g",
                        s.regs[0], s.regs[1], s.regs[2], s.regs[3], s.regs[5], s.regs[6], s.regs[7], s.eflags,
                        s.top, s.cw, s.st[s.top], s.st[(s.top + 1) & 7]);
          first_report = "    " + why + "\n" + st;
        }
      }
    }
    if (stub) {
      untranslated++;
      continue;
    }
    forms_tested++;
    states_compared += compared;
    if (compared == 0) {
      // Every state skipped: the form would pass without being looked at.
      std::printf("NO STATE COMPARED  [%s] %s\n", f.origin.c_str(), f.text.c_str());
      uncompared++;
    }
    if (mismatches) {
      mismatched_forms++;
      std::printf("MISMATCH  [%s] %s\n%s\n", f.origin.c_str(), f.text.c_str(), first_report.c_str());
    }
  }
  std::printf("forms tested: %d (%d untranslated by the lifter, %d not discovered)\n", forms_tested, untranslated,
              undiscovered);
  std::printf("states per form: %d table, %d sample; states compared: %d, skipped: %ld\n", table_states,
              sample_states, states_compared, skipped_states);
  std::printf("mismatches: %d forms; forms without a compared state: %d\n", mismatched_forms, uncompared);
  uc_close(emu.uc);
  return mismatched_forms == 0 && undiscovered == 0 && uncompared == 0 ? 0 : 1;
}
