// The instruction forms that the differential harness checks: one assembler text per form,
// the modelled flags that x86 leaves undefined after it, and how the random states for it
// are drawn. The same table drives the image writer and the harness, so form k always sits
// in slot k of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace umbra::diff {

// EFLAGS bits of the modelled flags.
inline constexpr uint32_t kCF = 0x001;
inline constexpr uint32_t kPF = 0x004;
inline constexpr uint32_t kZF = 0x040;
inline constexpr uint32_t kSF = 0x080;
inline constexpr uint32_t kDF = 0x400;
inline constexpr uint32_t kOF = 0x800;
inline constexpr uint32_t kModelledFlags = kCF | kPF | kZF | kSF | kDF | kOF;

// How the states of a form are drawn and compared.
enum FormOption : uint32_t {
  kSmallEcx = 1u << 0,      // ECX in 0..16: string lengths, loop counts, small indexes
  kDivide = 1u << 1,        // states where the processor raises a divide error are skipped
  kFpu = 1u << 2,           // x87 operands at ESI; the x87 state is compared after the form
  kFpuDoubles = 1u << 3,    // [EDI, EDI+16) holds two doubles, compared with a tolerance
  kFpuFloats = 1u << 4,     // [EDI, EDI+8) holds two floats, compared with a tolerance
  kEbpFrame = 1u << 5,      // EBP points into the stack above ESP
  kFlagsWordOnStack = 1u << 6,  // the dword at ESP is a flags word with modelled bits only
  kBitIndex = 1u << 7,      // ECX in -256..255: a signed bit offset that may leave the operand
  kDivideFaults = 1u << 9,  // a quotient overflow in every state: only the lifted code runs, and
                            // it must survive it
  kFpuFinite = 1u << 8,     // x87 operands are finite and small: FSIN/FCOS/FPTAN of NaN,
                            // infinity or huge values differ by definition
  kFpuStack = 1u << 10,     // the x87 starts with seven random registers in use and a random
                            // TOP, so that the form works on a deep stack
  kFpuConditions = 1u << 11,  // C0, C2 and C3 of the final status word are compared
  kFpuExamine = 1u << 12,     // C1 as well (the sign FXAM reports)
  kFlagsAfterFcomi = 1u << 13,  // the form ends in FCOMI/FUCOMI: OF and SF are expected clear,
                                // as the Intel manual defines (Unicorn keeps their old values)
  kSse = 1u << 15,              // XMM0-7 and MXCSR drawn (lanes of NaNs quiet and signalling,
                                // infinities, denormals, zeros, integers) and compared, MXCSR in
                                // every rounding mode; its flags are checked against this CPU
                                // elsewhere (Unicorn sets none)
  kMmx = 1u << 16,              // MM0-7 drawn and compared, and the x87 TOP the form leaves
  kCpuOracle = 1u << 17,  // the reference is this processor (a program under Wine32), where
                          // Unicorn departs from it: the transcendental instructions, FSCALE
                          // under precision control, the constants under rounding control,
                          // exception flags, stack overflow and the saved environment
  kQuietNanStores = 1u << 14,   // doubles stored at [EDI] and [EDI+8] from extended reals: a
                                // signalling NaN is stored quiet, as the Intel manual defines
                                // (Unicorn stores it signalling)
};

// Flags live after a form: all of them (PUSHFD reads them), or only these, read by SETcc
// into the bytes below the final ESP (kReaderBytes below), after which TEST redefines all.
inline constexpr uint32_t kAllLive = kModelledFlags;
struct FlagReader {
  uint32_t flag;
  const char* setcc;
  int offset;  // from the final ESP
};
inline constexpr FlagReader kFlagReaders[] = {
    {kCF, "setb", -9}, {kZF, "sete", -10}, {kSF, "sets", -11}, {kOF, "seto", -12}, {kPF, "setp", -13}};

// Shift and rotate forms whose defined flags depend on the count.
enum class Shift { none, shl, shr, sar, rol, ror, rcl, rcr, shld, shrd };

struct Form {
  std::string text;        // Intel syntax; ';' separates instructions
  uint32_t undefined = 0;  // modelled flags not compared
  uint32_t options = 0;
  Shift shift = Shift::none;
  unsigned width = 0;      // operand width of a shift form
  int count = -1;          // immediate count of a shift form; -1 for CL
  uint8_t pointers = 0xC8; // general registers (bit = encoding number) drawn as data pointers
  uint8_t small = 0;       // general registers drawn in 0..63 (indexes of listed forms)
  int states = 200;        // random states compared
  uint32_t live = kAllLive;  // flags live after the form (kFlagReaders)
  uint8_t nonzero = 0;       // general registers never drawn as 0
  // Where Unicorn's result for the form differs from the Intel manual's, the form of the
  // table whose Unicorn result is the manual's (the same operation without a LOCK prefix).
  std::string oracle_text;
  // A 16-byte memory operand that must be aligned: its base register is drawn so that
  // the address is a multiple of 16 (Unicorn never checks).
  int aligned_base = -1;
  int32_t aligned_disp = 0;
};

// Sets the options and the alignment of a form that names XMM or MMX registers.
void classify_vector_form(Form& f);

// Layout of the image: the entry function calls every form; form k starts at
// kFirstSlot + k * kSlotSize in .text, its text is padded with NOPs to kTailOffset, where
// PUSHFD and RET follow.
inline constexpr uint32_t kFirstSlot = 0x8000;
inline constexpr uint32_t kSlotSize = 64;
inline constexpr uint32_t kTailOffset = 56;

// Guest memory every state uses: a data page and a stack page, random-filled.
inline constexpr uint32_t kDataBase = 0x10000;
inline constexpr uint32_t kDataSize = 0x2000;
inline constexpr uint32_t kStackBase = 0x1E000;
inline constexpr uint32_t kStackSize = 0x2000;
inline constexpr uint32_t kStackTop = 0x1F000;  // ESP lies a little above this
inline constexpr uint32_t kFsBase = 0x11000;    // FS designates the upper half of the data page

// The forms of the table, followed by the distinct instructions of the given compiler
// assembly listings (Intel syntax) that can run on their own: no control transfer, no
// symbol, memory through one base register with a small displacement.
std::vector<Form> all_forms(const std::vector<std::string>& listings);
size_t table_form_count();

// The divisor of a form that is one DIV or IDIV: a general register (the high byte register
// of `number` when `high`) or memory at a base register plus a displacement.
struct DivisorOperand {
  int number;  // encoding number of the register, or of the base register
  unsigned width;
  bool memory;
  int32_t disp;
  bool high;
};
std::optional<DivisorOperand> divisor_operand(const std::string& text);

// Assembler source of the whole image.
std::string forms_assembly(const std::vector<Form>& forms);

}  // namespace umbra::diff
