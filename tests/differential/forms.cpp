/*
 * Builds the list of x86 instruction forms that the differential tests run, and the assembly
 * source that holds them. The table functions append hand-written forms to one Table, each with
 * the flags it leaves undefined, options that constrain its start states, and a mask of live
 * flags. listed_form turns single lines of compiler listings into further forms, deriving the same
 * data from the text. all_forms puts the table first, adds the distinct listing forms, and marks
 * those whose reference is the processor and not Unicorn. forms_assembly then gives each form a
 * fixed-size slot, so a form's position in the vector fixes its label and its address.
 */
#include "forms.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

namespace umbra::diff {

namespace {

// Four of the five modelled arithmetic flags. Forms that leave all five undefined, such as DIV,
// add kZF to it.
constexpr uint32_t kAllButZF = kCF | kPF | kSF | kOF;

// Collects forms in the order they are added. That order matters, because forms_assembly numbers
// labels and slots by it.
struct Table {
  std::vector<Form> forms;

  // The text may hold several instructions separated by semicolons. The braces fill the leading
  // members of Form in declared order, so reordering them in forms.h would change what is set
  // here; live is assigned by name afterwards.
  void add(std::string text, uint32_t undefined = 0, uint32_t options = 0, uint32_t live = kAllLive) {
    Form f{std::move(text), undefined, options};
    f.live = live;
    forms.push_back(std::move(f));
  }
  // Records kind, width and count and leaves the undefined mask at 0, because which flags a shift
  // defines depends on the count it ends up using. A count of -1 means that the count comes from
  // CL.
  void shift(std::string text, Shift kind, unsigned width, int count, uint32_t live = kAllLive) {
    Form f{std::move(text), 0, 0, kind, width, count};
    f.live = live;
    forms.push_back(std::move(f));
  }
};

// The sixteen condition suffixes in the order of their encodings, 0 for "o" up to 15 for "g".
// Neighbours are opposites of each other.
const char* const kConditions[] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                   "s", "ns", "p", "np", "l", "ge", "le", "g"};

// Two-operand arithmetic, one-operand arithmetic, multiply and divide, moves, and the instructions
// that read conditions. Forms added without an undefined mask have their five flags compared in
// full.
void integer_forms(Table& t) {
  for (const char* op : {"add", "adc", "sub", "sbb", "cmp", "and", "or", "xor", "test"}) {
    const std::string o = op;
    t.add(o + " eax, ecx");
    t.add(o + " cx, dx");
    t.add(o + " al, ch");
    t.add(o + " ah, dl");
    t.add(o + " eax, 0x12345678");
    t.add(o + " ecx, 0x7fffffff");
    t.add(o + " dx, 0x8001");
    t.add(o + " al, 0x7f");
    t.add(o + " dword ptr [ebx+8], eax");
    t.add(o + " word ptr [edi], 0x8001");
    t.add(o + " byte ptr [esi+3], cl");
    // TEST has no encoding with a sign-extended byte immediate and none that loads its first
    // operand from memory, so these shapes would add nothing for it.
    if (o != "test") {
      // -3 fits in a signed byte, so the assembler picks the short immediate that the processor
      // sign-extends to the operand size. The larger immediates above take the full-size encoding.
      t.add(o + " ecx, -3");
      t.add(o + " dx, -3");
      t.add(o + " edx, dword ptr [esi-4]");
      t.add(o + " dword ptr [ebx], 5");
      // ECX is part of the address here. kSmallEcx keeps the scaled index from carrying the access
      // off the data page.
      t.add(o + " cl, byte ptr [edi+ecx*2+1]", 0, kSmallEcx);
    }
  }
  // Operand shapes the loops above leave out: low byte registers together, memory without a
  // displacement, an immediate into memory, an index register, 16-bit memory sources.
  for (const char* text : {
           "add al, bl", "add byte ptr [edi], 0x80", "add byte ptr [ebx], al",
           "add ax, word ptr [esi-8]", "adc cx, word ptr [ebx+0x20]", "sbb bp, word ptr [edi+2]",
           "and si, word ptr [ebx]", "and dword ptr [edi+8], 0xffff0000",
           "sub dword ptr [ebx+0x100], 0x7fffffff", "sbb dword ptr [edi], edx",
           "cmp byte ptr [ebx], dh", "or word ptr [ebx], ax", "xor dword ptr [esi], ebp",
           "test byte ptr [edi+1], 0xff", "test dword ptr [ebx], 0x100"}) {
    t.add(text);
  }
  t.add("add dword ptr [ebx+ecx*4+0x10], eax", 0, kSmallEcx);
  t.add("cmp edx, dword ptr [edi+ecx*2]", 0, kSmallEcx);
  t.add("sub esi, dword ptr [ebx+ecx]", 0, kSmallEcx);
  for (const char* op : {"inc", "dec", "neg", "not"}) {
    const std::string o = op;
    // INC and DEC leave CF as it was and NOT leaves every flag alone, so with no undefined mask
    // the old values must be seen to survive.
    for (const char* dst : {"eax", "cx", "dl", "ah", "ebp", "dword ptr [ebx]", "word ptr [esi+2]",
                            "byte ptr [edi-1]"}) {
      t.add(o + " " + dst);
    }
  }
  t.add("not word ptr [esi]");
  // One-operand multiply and divide: after MUL and IMUL, SF ZF PF (and AF) are undefined;
  // after DIV and IDIV every arithmetic flag is.
  for (const char* src : {"cl", "ch", "cx", "ecx", "byte ptr [ebx]", "word ptr [esi]",
                          "dword ptr [edi+4]", "dword ptr [ebx]"}) {
    const std::string s = src;
    t.add("mul " + s, kSF | kZF | kPF);
    t.add("imul " + s, kSF | kZF | kPF);
    // The union is all five flags, since a divide defines none of them. kDivide tells the state
    // setup that the divisor needs care, as a zero divisor or a quotient too wide for its register
    // raises a fault.
    t.add("div " + s, kAllButZF | kZF, kDivide);
    t.add("idiv " + s, kAllButZF | kZF, kDivide);
  }
  // The one quotient overflow that a host division cannot take either.
  t.add("mov edx, 0x80000000; xor eax, eax; mov ecx, -1; idiv ecx", kAllButZF | kZF,
        kDivide | kDivideFaults);
  // Above, EDX:EAX holds -2^63, and dividing by -1 gives 2^63, one more than a signed 64-bit
  // quotient can hold. Here DX:AX is 0x80000000, or -2^31, and the quotient 2^31 is likewise one
  // past the signed 32-bit range. kDivideFaults marks both as forms that are expected to fault.
  t.add("mov dx, 0x8000; xor ax, ax; mov cx, -1; idiv cx", kAllButZF | kZF, kDivide | kDivideFaults);
  // CF and OF report whether the truncated product lost significant bits; the other flags are
  // undefined. The constants -7 and 3 fit a signed byte, while 1000 and 0x12345 need the wide
  // immediate encoding.
  for (const char* text : {"imul eax, ecx", "imul cx, dx", "imul edx, dword ptr [esi]",
                           "imul dx, word ptr [ebx+6]", "imul eax, ecx, 1000",
                           "imul ax, cx, -7", "imul ecx, dword ptr [ebx], 0x12345",
                           "imul ebp, ebp, 3"}) {
    t.add(text, kSF | kZF | kPF);
  }

  // None of these writes a flag, so the flags must come out as they went in. The ds: operands are
  // direct addresses without a base register, and with AL or EAX they have a short encoding of
  // their own, while the store from CL uses the general one. Those addresses are fixed numbers, so
  // the data page has to cover them whatever the registers hold.
  for (const char* text : {
           "mov eax, ecx", "mov cx, dx", "mov al, dh", "mov ch, cl", "mov eax, 0x89abcdef",
           "mov dx, 0x1234", "mov ah, 0x5a", "mov dword ptr [ebx+4], ecx", "mov word ptr [esi], dx",
           "mov byte ptr [edi+7], ah", "mov eax, dword ptr [esi-8]", "mov cx, word ptr [ebx]",
           "mov dl, byte ptr [edi]", "mov dword ptr [esi], 0xdeadbeef", "mov al, byte ptr ds:0x10204", "mov word ptr [ebx], 0x7777",
           "mov byte ptr [edi+1], 0x99", "mov eax, dword ptr ds:0x10100",
           "mov byte ptr ds:0x10204, cl", "mov eax, dword ptr [esp]", "mov dword ptr [esp+8], edx",
           "movzx eax, cl", "movzx ecx, dh", "movzx eax, cx", "movzx dx, al",
           "movzx ecx, byte ptr [ebx]", "movzx edx, word ptr [esi+2]", "movzx edx, word ptr [esi]",
           "movzx ecx, byte ptr [esp+0x1c]", "movsx eax, cl",
           "movsx ecx, dh", "movsx eax, cx", "movsx dx, al", "movsx ecx, byte ptr [ebx]",
           "movsx edx, word ptr [esi+2]", "lea eax, [ebx+ecx*4+0x10]", "lea cx, [eax+edx]",
           "lea eax, [ecx*8-5]", "lea edx, [ebp+ebp*2]", "lea ebp, [esp+12]", "lea esp, [esp+8]", "xchg eax, ecx",
           "xchg dl, ah", "xchg cx, dx", "xchg dword ptr [ebx], ecx", "xchg byte ptr [esi], dh",
           "cbw", "cwde", "cwd", "cdq"}) {
    t.add(text);
  }
  // Scaled indexes of 4, 2, 1 and 8, each with ECX as the index and therefore with kSmallEcx.
  t.add("mov eax, dword ptr [ebx+ecx*4+8]", 0, kSmallEcx);
  t.add("mov word ptr [esi+ecx*2-2], dx", 0, kSmallEcx);
  t.add("mov dl, byte ptr [edi+ecx]", 0, kSmallEcx);
  t.add("add eax, dword ptr [ebx+ecx*8]", 0, kSmallEcx);

  // Each condition is read both ways: CMOVcc shows it in a whole register and SETcc in one byte.
  for (const char* cc : kConditions) {
    const std::string c = cc;
    t.add("cmov" + c + " eax, ecx");
    t.add("set" + c + " al");
  }
  t.add("cmovb cx, word ptr [esi]");
  t.add("cmovg edx, dword ptr [ebx+4]");
  t.add("cmovne ebp, eax");
  t.add("cmovae eax, dword ptr [ebx]");
  t.add("cmovns ecx, dword ptr [esi]");
  t.add("cmovne dx, ax");
  t.add("setae dh");
  t.add("setnp bh");
  t.add("setne byte ptr [edi]");
  t.add("setle byte ptr [esi+3]");
  t.add("sete byte ptr [ebx]");
  t.add("setl dh");
  t.add("seta byte ptr [edi+2]");
}

// Shifts, rotates, double shifts, bit tests, bit scans and byte swaps. The first two groups go
// through Table::shift, because their defined flags vary with the count; the bit instructions have
// a fixed set of undefined flags and use Table::add.
void shift_forms(Table& t) {
  const struct {
    const char* op;
    Shift kind;
  } kinds[] = {{"shl", Shift::shl}, {"shr", Shift::shr}, {"sar", Shift::sar},
               {"rol", Shift::rol}, {"ror", Shift::ror}, {"rcl", Shift::rcl},
               {"rcr", Shift::rcr}};
  // The width has to agree with the destination text, as nothing derives it from the text for
  // table forms.
  const struct {
    const char* dst;
    unsigned width;
  } dsts[] = {{"eax", 32}, {"dx", 16}, {"al", 8}, {"ch", 8}, {"dword ptr [ebx]", 32},
              {"word ptr [esi+2]", 16}, {"byte ptr [edi]", 8}};
  for (const auto& k : kinds) {
    const std::string o = k.op;
    // With CL as the count, -1 leaves the count to the start state. For the destination CH the
    // count and the operand lie in the same register, ECX.
    for (const auto& d : dsts) t.shift(o + " " + d.dst + ", cl", k.kind, d.width, -1);
    t.shift(o + " eax, 1", k.kind, 32, 1);
    t.shift(o + " cx, 1", k.kind, 16, 1);
    t.shift(o + " dl, 1", k.kind, 8, 1);
    t.shift(o + " ecx, 5", k.kind, 32, 5);
    t.shift(o + " edx, 31", k.kind, 32, 31);
    // The processor masks the count to five bits, so 16 and 17 reach a 16-bit operand unreduced.
    // RCL and RCR turn 17 bits here, the operand and CF, so a count of 17 is one full turn and
    // gives both back unchanged, while ROL by 17 acts as ROL by 1.
    t.shift(o + " dx, 16", k.kind, 16, 16);
    t.shift(o + " cx, 17", k.kind, 16, 17);
    // The same edges for bytes: 8 equals the width, and 9 is a full turn for RCL and RCR through
    // CF.
    t.shift(o + " al, 8", k.kind, 8, 8);
    t.shift(o + " ah, 9", k.kind, 8, 9);
    t.shift(o + " bl, 7", k.kind, 8, 7);
    t.shift(o + " dword ptr [esi], 13", k.kind, 32, 13);
    t.shift(o + " byte ptr [ebx+1], 3", k.kind, 8, 3);
  }
  t.shift("sar dword ptr [ebx+4], 9", Shift::sar, 32, 9);
  t.shift("shr word ptr [esi], 3", Shift::shr, 16, 3);
  // SAL is another spelling of SHL, so it is recorded with Shift::shl.
  t.shift("sal ecx, cl", Shift::shl, 32, -1);
  t.shift("sal al, 3", Shift::shl, 8, 3);

  t.shift("shld eax, ecx, cl", Shift::shld, 32, -1);
  t.shift("shld edx, eax, cl", Shift::shld, 32, -1);
  t.shift("shld dword ptr [ebx], ecx, cl", Shift::shld, 32, -1);
  // A five-bit count can exceed 16 here. Beyond the operand size the result of a double shift is
  // undefined along with the flags, which is why width and kind go with the form.
  t.shift("shld cx, dx, cl", Shift::shld, 16, -1);
  t.shift("shld word ptr [esi], ax, cl", Shift::shld, 16, -1);
  t.shift("shld eax, edx, 4", Shift::shld, 32, 4);
  t.shift("shld cx, ax, 9", Shift::shld, 16, 9);
  t.shift("shld ebp, eax, 31", Shift::shld, 32, 31);
  // A 16-bit double shift by 16 moves the whole source in.
  t.shift("shld cx, dx, 16", Shift::shld, 16, 16);
  t.shift("shld word ptr [esi], ax, 16", Shift::shld, 16, 16);
  t.shift("shrd dx, cx, 16", Shift::shrd, 16, 16);
  t.shift("shrd word ptr [ebx+2], dx, 16", Shift::shrd, 16, 16);
  for (const char* text : {"shrd eax, edx, cl", "shrd ecx, eax, cl", "shrd dword ptr [edi], edx, cl"}) {
    t.shift(text, Shift::shrd, 32, -1);
  }
  t.shift("shrd dx, cx, cl", Shift::shrd, 16, -1);
  t.shift("shrd word ptr [ebx+2], dx, cl", Shift::shrd, 16, -1);
  t.shift("shrd eax, edx, 4", Shift::shrd, 32, 4);
  t.shift("shrd dx, ax, 15", Shift::shrd, 16, 15);
  t.shift("shrd ecx, ebp, 1", Shift::shrd, 32, 1);

  // After BT, BTS, BTR and BTC OF SF PF (and AF) are undefined and ZF is unchanged; after
  // BSF and BSR only ZF is defined. With a memory operand a register offset addresses a bit
  // string: the offsets of kBitIndex reach 32 bytes either side of the operand.
  for (const char* op : {"bt", "bts", "btr", "btc"}) {
    const std::string o = op;
    // CF receives the tested bit. With a register destination the offset is taken modulo the
    // width, so any value of ECX or CX will do and no option is needed.
    t.add(o + " eax, ecx", kOF | kSF | kPF);
    t.add(o + " dx, cx", kOF | kSF | kPF);
    t.add(o + " ebp, 17", kOF | kSF | kPF);
    t.add(o + " ecx, 31", kOF | kSF | kPF);
    t.add(o + " cx, 13", kOF | kSF | kPF);
    t.add(o + " dword ptr [ebx], 5", kOF | kSF | kPF);
    t.add(o + " word ptr [esi+2], 14", kOF | kSF | kPF);
    t.add(o + " word ptr [edi], 15", kOF | kSF | kPF);
    // Here the register offset is not reduced to the operand size but moves the address, so
    // kBitIndex has to bound it.
    t.add(o + " dword ptr [edi], ecx", kOF | kSF | kPF, kBitIndex);
    t.add(o + " word ptr [ebx+4], cx", kOF | kSF | kPF, kBitIndex);
    // BT writes nothing, and a LOCK prefix on it raises an invalid-opcode fault, so only the three
    // that modify memory get one.
    if (o != "bt") t.add("lock " + o + " dword ptr [esi+8], ecx", kOF | kSF | kPF, kBitIndex);
  }
  // Bit 40 of the string is bit 8 of the dword at ESI+4. SETB then copies the tested bit from CF
  // into AL.
  t.add("mov ecx, 40; bt dword ptr [esi], ecx; setb al", kOF | kSF | kPF);
  // Offsets are signed: -1 selects bit 31 of the dword at ESI-4. ECX is set by the form itself, so
  // kBitIndex is not needed.
  t.add("mov ecx, -1; bts dword ptr [esi], ecx", kOF | kSF | kPF);
  for (const char* text : {"bsf eax, ecx", "bsf cx, dx", "bsf edx, dword ptr [esi]", "bsr eax, ecx",
                           "bsr cx, dx", "bsr edx, dword ptr [esi]", "bsr ebp, eax",
                           "bsf ax, cx", "bsr si, word ptr [esi]"}) {
    t.add(text, kAllButZF);
  }
  t.add("bswap eax");
  t.add("bswap ebp");
}

// Branches and loops. Every target is a local label inside the form, because a jump out of the
// slot would miss the tail that follows it.
void control_forms(Table& t) {
  for (const char* cc : kConditions) {
    const std::string c = cc;
    // The skipped MOV makes the outcome visible: EAX becomes 0x11111111 only when the branch is
    // not taken. In "1f" the letter picks the next label 1 ahead, and in "1b" the last one behind.
    t.add("j" + c + " 1f; mov eax, 0x11111111; 1:");
    // {disp32} forces the long encoding with a 32-bit displacement, where the assembler would
    // otherwise choose the byte displacement for so short a jump.
    t.add("{disp32} j" + c + " 1f; mov edx, 0x22222222; 1:");
  }
  t.add("jecxz 1f; mov eax, 0x11111111; 1:");
  // JCXZ tests CX alone, so it is taken when only the upper half of ECX is nonzero, where JECXZ is
  // not.
  t.add("jcxz 1f; mov eax, 0x11111111; 1:");
  t.add("jmp 1f; mov eax, 0x11111111; 1:");
  t.add("{disp32} jmp 1f; mov eax, 0x11111111; 1:");
  // These LOOP forms jump forward, so they decrement ECX once and end whatever it held. No small
  // count is needed.
  t.add("loop 1f; mov eax, 0x11111111; 1:");
  t.add("loope 1f; mov eax, 0x11111111; 1:");
  t.add("loopne 1f; mov eax, 0x11111111; 1:");
  // INC comes first because LOOP decrements before it tests: a count of 0 would wrap and run 2^32
  // times. With ECX at 0 on entry the body runs once, with 2 it runs three times.
  t.add("inc ecx; 1: add eax, 3; loop 1b", 0, kSmallEcx);
  t.add("inc ecx; 1: sub dl, 1; loopne 1b", 0, kSmallEcx);
  t.add("inc ecx; 1: add dh, 1; loope 1b", 0, kSmallEcx);
  // The guard at the top takes the place of INC, as a zero count skips the loop altogether. With
  // ECX at 3 the loop adds 3 + 2 + 1, so EAX grows by 6.
  t.add("test ecx, ecx; jz 2f; 1: add eax, ecx; dec ecx; jnz 1b; 2:", 0, kSmallEcx);
  // An address-size prefix makes the LOOP family count with CX; the upper half stays.
  t.add("addr16 loop 1f; mov eax, 0x11111111; 1:");
  t.add("addr16 loope 1f; mov eax, 0x11111111; 1:");
  t.add("addr16 loopne 1f; mov eax, 0x11111111; 1:");
  // The OR fills the upper half of ECX while CX keeps the small count. With ECX at 2 on entry it
  // becomes 0x5a5a0003, the body runs three times, and 0x5a5a0000 must remain; a translation that
  // counted with all of ECX would loop over a billion times.
  t.add("inc ecx; or ecx, 0x5a5a0000; 1: add eax, 3; addr16 loop 1b", 0, kSmallEcx);
  t.add("inc ecx; or ecx, 0xffff0000; 1: sub dl, 1; addr16 loopne 1b", 0, kSmallEcx);
  t.add("inc ecx; 1: add dh, 1; addr16 loope 1b", 0, kSmallEcx);
}

// XADD, CMPXCHG and CMPXCHG8B, and the LOCK prefix on read-modify-write forms (one guest
// thread: the plain operation).
void atomic_forms(Table& t) {
  // CMPXCHG takes its equal path only when the accumulator matches the destination, which a start
  // state seldom provides, so some forms load the accumulator from the destination first. "xadd
  // eax, eax" and the XADD of EBX into [ebx] test operands that overlap: in the second, one
  // register is both address and source.
  for (const char* text : {
           "xadd eax, ecx", "xadd cx, dx", "xadd dl, ah", "xadd eax, eax", "xadd dword ptr [ebx], eax",
           "lock xadd dword ptr [esi+4], ecx", "lock xadd word ptr [edi], dx", "xadd byte ptr [ebx+1], cl",
           "lock xadd dword ptr [ebx], ebx", "cmpxchg ecx, edx", "cmpxchg eax, ecx", "cmpxchg dx, bp",
           "cmpxchg cl, dh", "cmpxchg al, ah", "cmpxchg dword ptr [ebx], ecx",
           "lock cmpxchg dword ptr [esi+8], edx", "lock cmpxchg word ptr [edi], cx",
           "cmpxchg byte ptr [ebx+2], dl", "mov eax, ecx; cmpxchg ecx, edx",
           "mov eax, dword ptr [ebx]; lock cmpxchg dword ptr [ebx], ebp",
           "mov ax, word ptr [esi]; cmpxchg word ptr [esi], dx",
           "mov al, byte ptr [edi]; lock cmpxchg byte ptr [edi], ch",
           "lock add dword ptr [ebx], eax", "lock adc word ptr [esi], cx", "lock sub dword ptr [edi+4], 7",
           "lock sbb byte ptr [ebx], dl", "lock and dword ptr [esi], ecx", "lock or word ptr [edi], 0x8001",
           "lock xor byte ptr [ebx+3], 0x5a", "lock inc dword ptr [esi]", "lock dec word ptr [edi+2]",
           "lock not byte ptr [esi]", "lock xchg dword ptr [edi], edx"}) {
    t.add(text);
  }
  // Unicorn's locked NEG computes its flags from the wrong operands; LOCK changes no result.
  t.add("lock neg dword ptr [ebx]");
  // back() is the form just added, so no other add may come between the two statements. The form
  // keeps its locked text for the code under test and gives the oracle the plain one.
  t.forms.back().oracle_text = "neg dword ptr [ebx]";
  // CMPXCHG8B compares EDX:EAX with the eight bytes in memory and changes no flag but ZF. The last
  // two forms load both halves first, so that the compare succeeds.
  for (const char* text : {"cmpxchg8b qword ptr [esi]", "lock cmpxchg8b qword ptr [edi+8]",
                           "mov eax, dword ptr [ebx]; mov edx, dword ptr [ebx+4]; cmpxchg8b qword ptr [ebx]",
                           "mov eax, dword ptr [esi]; mov edx, dword ptr [esi+4]; lock cmpxchg8b qword ptr [esi]"}) {
    t.add(text);
  }
}

void string_forms(Table& t) {
  for (const char* op : {"movsb", "movsw", "movsd", "stosb", "stosw", "stosd"}) {
    const std::string o = op;
    // The unprefixed instruction does not use ECX, yet both forms are given the same option. With
    // the prefix, ECX is the number of elements and so bounds how far ESI and EDI travel.
    t.add(o, 0, kSmallEcx);
    t.add("rep " + o, 0, kSmallEcx);
  }
  for (const char* op : {"cmpsb", "cmpsw", "cmpsd", "scasb", "scasw", "scasd"}) {
    const std::string o = op;
    t.add(o, 0, kSmallEcx);
    // A repeated compare with a count of 0 does nothing at all, so the flags from before it must
    // survive. Otherwise it stops at the first unequal element for REPE and the first equal one
    // for REPNE.
    t.add("repe " + o, 0, kSmallEcx);
    t.add("repne " + o, 0, kSmallEcx);
  }
  // Equal runs make the repeated compares go on past the first element.
  t.add("mov al, byte ptr [edi]; repne scasb", 0, kSmallEcx);
  t.add("mov eax, dword ptr [edi+8]; repne scasd", 0, kSmallEcx);
  // With both pointers equal, each element is compared with itself, so REPE runs until the count
  // is used up. The two forms with an added offset compare the data with itself 64 or 32 bytes on,
  // and continue only where it repeats at that distance.
  t.add("mov esi, edi; repe cmpsb", 0, kSmallEcx);
  t.add("mov esi, edi; add esi, 64; repe cmpsd", 0, kSmallEcx);
  t.add("mov ax, word ptr [edi+2]; repne scasw", 0, kSmallEcx);
  t.add("mov esi, edi; add esi, 32; repe cmpsw", 0, kSmallEcx);
  for (const char* op : {"lodsb", "lodsw", "lodsd"}) {
    const std::string o = op;
    t.add(o, 0, kSmallEcx);
    // REP LODS overwrites the accumulator on each pass, so only the last element remains, and a
    // count of 0 leaves the accumulator as it was.
    t.add("rep " + o, 0, kSmallEcx);
  }
  // REPNE on MOVS and STOS repeats as REP does.
  for (const char* op : {"movsb", "movsd", "stosb", "stosw"}) t.add(std::string("repne ") + op, 0, kSmallEcx);
  // A segment override on the source: FS designates the upper half of the data page.
  const std::string fs_source = "and esi, 0x3fc; add esi, 0x100; ";
  // The prologue above turns ESI into an offset from the FS base: a multiple of 4 between 0x100
  // and 0x4fc. The override applies to the source only, so EDI stays an ordinary address in ES.
  for (const char* op : {"fs movsd", "fs movsb", "rep fs movsw", "fs lodsd", "rep fs lodsb",
                         "fs cmpsb", "repe fs cmpsd"}) {
    t.add(fs_source + op, 0, kSmallEcx);
  }
}

void flag_and_stack_forms(Table& t) {
  // PUSH ESP stores the value from before the push, and "pop dword ptr [esp+4]" forms its address
  // after ESP has been incremented. Both orders are easy to get wrong in a translation.
  for (const char* text : {"clc", "stc", "cmc", "cld", "std", "lahf", "sahf", "mov ah, cl; sahf",
                           "pushfd; pop ecx", "popfd", "push eax", "push cx", "push 0x12345678",
                           "push -5", "pushw 0x1234", "push dword ptr [ebx+8]", "movzx cx, byte ptr [esi]", "cmovs dx, cx", "push dword ptr [ebx]", "push word ptr [esi]", "push esp",
                           "pop edx", "pop cx", "pop dword ptr [esi]", "pop dword ptr [esp+4]",
                           "pushad", "popad", "nop", "nop dword ptr [eax+eax*1+0x0]", "xchg ax, ax",
                           "fnop", "wait"}) {
    const std::string s = text;
    // POPFD loads whatever is on top of the stack into EFLAGS, so only this form asks for a proper
    // flags word there.
    t.add(s, 0, s == "popfd" ? kFlagsWordOnStack : 0);
  }
  // LEAVE copies EBP into ESP and then pops, so EBP must point into the stack beforehand.
  t.add("leave", 0, kEbpFrame);
  // Sequences through the flags and the stack. AF is not modelled: AH's bit 4 is cleared
  // before SAHF.
  for (const char* text : {"and ah, 0xef; sahf; lahf", "cmc; stc; clc; cmc", "std; cld", "cld; std",
                           "push 0xec7; popfd; pushfd; pop eax", "push 0x202; popfd; pushfd; pop eax",
                           "push esp; pop eax", "push -2; pop word ptr [esp+2]; pop ecx",
                           "push ax; pop dx", "pushad; mov eax, dword ptr [esp+12]; popad"}) {
    // The word form of POP traces as follows. PUSH -2 leaves S pointing at 0xfffffffe; the pop
    // reads 0xfffe, raises ESP to S+2 and writes to S+4; POP ECX then reads from S+2 and gets
    // 0xfffeffff. In the PUSHAD form, ESP+12 is the saved ESP, which POPAD later skips.
    t.add(text);
  }
  // Thread-block accesses through FS, as compiled exception handling makes them.
  for (const char* text : {"mov eax, dword ptr fs:[0x18]", "mov dword ptr fs:[0], esp",
                           "push dword ptr fs:[0]", "pop dword ptr fs:[4]",
                           "add byte ptr fs:[0x20], cl", "mov cx, word ptr fs:[ebx-0x10800]",
                           "xchg dword ptr fs:[0x2c], edx", ".byte 0x64; lea eax, [ebx+4]"}) {
    // The last text puts an FS prefix byte before LEA. LEA computes an offset and reads no memory,
    // so the prefix must not add the segment base: EAX is EBX+4.
    t.add(text);
  }
  // This form sets up its own frame, so it needs no kEbpFrame. LEAVE brings ESP back to its value
  // on entry and then pops EBP from there.
  t.add("mov ebp, esp; sub esp, 16; mov dword ptr [ebp-4], eax; leave", 0, 0);
}

// x87 operands at ESI (see the harness): doubles at +0 +8 +16 +24, floats at +32 .. +44,
// dword integers at +48 .. +60, word integers at +64 .. +70, a qword integer at +72, a
// control word at +80, a double beyond the int range (or infinite) at +88 and extended reals
// at +96 and +112. Results go to EDI.
void x87_forms(Table& t) {
  // The option sets differ in what the stores at EDI hold: d goes with doubles and f with floats,
  // while i names no floating format and suits integers, control and status words and extended
  // reals.
  const uint32_t d = kFpu | kFpuDoubles;
  const uint32_t f = kFpu | kFpuFloats;
  const uint32_t i = kFpu;
  t.add("fld qword ptr [esi]; fstp qword ptr [edi]", 0, d);
  t.add("fld dword ptr [esi+32]; fstp dword ptr [edi]", 0, f);
  t.add("fld dword ptr [esi+36]; fstp qword ptr [edi]", 0, d);
  t.add("fld qword ptr [esi+8]; fstp dword ptr [edi+4]", 0, f);
  t.add("fld qword ptr [esi]; fst qword ptr [edi]; fst dword ptr [edi+8]", 0, i | kFpuDoubles);
  t.add("fild dword ptr [esi+48]; fstp qword ptr [edi]", 0, d);
  t.add("fild word ptr [esi+64]; fstp qword ptr [edi]", 0, d);
  t.add("fild qword ptr [esi+72]; fstp qword ptr [edi]", 0, d);
  // 64-bit integers beyond 2^53 with reals: exact in a register, compared and combined.
  t.add("fild qword ptr [esi+72]; fstp tbyte ptr [edi]", 0, i);
  // Comparing a 64-bit integer with a double shows whether the integer kept its low bits: beyond
  // 2^53 a value rounded to double could wrongly compare equal.
  t.add("fild qword ptr [esi+72]; fld qword ptr [esi]; fcompp; fnstsw ax; and eax, 0xffff4500", 0, i);
  t.add("fild qword ptr [esi+72]; fmul qword ptr [esi]; fistp qword ptr [edi]", 0, i);
  // With x the integer and y the double, this computes x - (x - y). Whatever the inner subtraction
  // loses shows up in the extended store, so the intermediate has to keep full register precision.
  t.add("fild qword ptr [esi+72]; fild qword ptr [esi+72]; fsub qword ptr [esi]; fsubp; "
        "fstp tbyte ptr [edi]",
        0, i);
  t.add("fld1; fstp qword ptr [edi]; fldz; fstp qword ptr [edi+8]", 0, d);
  t.add("fldpi; fstp qword ptr [edi]", 0, d);
  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fld st(1); fstp qword ptr [edi]", 0, d);
  // FST overwrites ST(1) without popping, so both stores give the second operand. With FSTP in the
  // next form one pop follows the copy, and a single store remains.
  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fst st(1); fstp qword ptr [edi]; fstp qword ptr [edi+8]", 0, d);
  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fstp st(1); fstp qword ptr [edi]", 0, d);
  // "fstp st(0)" copies the register onto itself and pops, which is the usual way to discard the
  // top. The first operand is stored.
  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fstp st(0); fstp qword ptr [edi]", 0, d);
  // Each integer store runs three ways: under the current rounding, under a control word taken
  // from memory, and on the operand at +88 that does not fit. FIST leaves the value on the stack
  // and FISTP pops it.
  for (const char* mem : {"fist dword ptr [edi]", "fistp dword ptr [edi]", "fist word ptr [edi]",
                          "fistp word ptr [edi]", "fistp qword ptr [edi]"}) {
    t.add(std::string("fld qword ptr [esi]; ") + mem, 0, i);
    t.add(std::string("fldcw word ptr [esi+80]; fld qword ptr [esi+8]; ") + mem, 0, i);
    t.add(std::string("fld qword ptr [esi+88]; ") + mem, 0, i);
  }

  for (const char* op : {"fadd", "fsub", "fsubr", "fmul", "fdiv", "fdivr"}) {
    const std::string o = op;
    t.add("fld qword ptr [esi]; " + o + " qword ptr [esi+8]; fstp qword ptr [edi]", 0, d);
    t.add("fld qword ptr [esi]; " + o + " dword ptr [esi+36]; fstp qword ptr [edi]", 0, d);
    // Both registers are stored, so a write to the wrong one of the two is noticed as well as a
    // wrong result. The next form reverses the destination.
    t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; " + o +
              " st, st(1); fstp qword ptr [edi]; fstp qword ptr [edi+8]",
          0, d);
    t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; " + o +
              " st(1), st; fstp qword ptr [edi]; fstp qword ptr [edi+8]",
          0, d);
    t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fld qword ptr [esi+16]; " + o +
              " st, st(2); fstp qword ptr [edi]; fstp qword ptr [edi+8]",
          0, d);
    t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; " + o +
              "p st(1), st; fstp qword ptr [edi]",
          0, d);
    // The destination is counted before the pop. The result goes to ST(2), then the top is
    // dropped, so the first store gives the untouched middle operand and the second gives the
    // result.
    t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fld qword ptr [esi+16]; " + o +
              "p st(2), st; fstp qword ptr [edi]; fstp qword ptr [edi+8]",
          0, d);
    t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; " + o + "p; fstp qword ptr [edi]", 0, d);
  }
  // The integer operand is converted exactly and combined with the real in ST. The second dword
  // and second word of the integer area are used, at +52 and +66.
  for (const char* op : {"fiadd", "fisub", "fisubr", "fimul", "fidiv", "fidivr"}) {
    const std::string o = op;
    t.add("fld qword ptr [esi]; " + o + " dword ptr [esi+52]; fstp qword ptr [edi]", 0, d);
    t.add("fld qword ptr [esi+8]; " + o + " word ptr [esi+66]; fstp qword ptr [edi]", 0, d);
  }

  // Comparisons: the condition bits C0 C2 C3 (0x4500) of the status word are kept; C1, the
  // exception flags and TOP are not modelled.
  const std::string keep = "; fnstsw ax; and eax, 0xffff4500";
  for (const char* cmp : {
           "fld qword ptr [esi]; fcom qword ptr [esi+8]",
           "fld qword ptr [esi]; fcomp qword ptr [esi+8]; fstp qword ptr [edi]",
           "fld qword ptr [esi]; fcom dword ptr [esi+32]",
           "fld qword ptr [esi+8]; fcomp dword ptr [esi+40]",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fcom",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fld qword ptr [esi+16]; fcom st(2)",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fcomp st(1); fstp qword ptr [edi]",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fcompp",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fucom st(1)",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fucomp st(1); fstp qword ptr [edi]",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fucompp",
           "fld qword ptr [esi]; ficom dword ptr [esi+48]",
           "fld qword ptr [esi+8]; ficomp word ptr [esi+64]",
           "fld qword ptr [esi]; ficom word ptr [esi+66]",
       }) {
    // One pop too many: the store reads an empty register (stack underflow), where Unicorn
    // stores what the register held and the processor the real indefinite.
    const bool underflows = std::string(cmp).find("fcomp qword ptr [esi+8]; fstp") != std::string::npos;
    // The search string matches a single text in the list, the one with one load followed by two
    // pops. Only that form takes the processor as its reference at this point.
    t.add(cmp + keep, 0, d | (underflows ? kCpuOracle : 0u));
  }
  // SAHF moves C0 to CF, C2 to PF and C3 to ZF, so SETB means less, SETE equal and SETP unordered;
  // an unordered compare sets all three. The final AND strips AX to the condition bits and also
  // redefines the flags.
  t.add("fld qword ptr [esi]; fcomp qword ptr [esi+8]; fnstsw ax; sahf; setb cl; sete ch; "
        "setp dl; seta dh; and eax, 0xffff4500",
        0, i);
  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fcompp; fstsw ax; and eax, 0xffff4500", 0, i);
  // The status word goes to memory here, so the mask has to be applied there and not in EAX.
  t.add("fld qword ptr [esi]; fcom qword ptr [esi+8]; fnstsw word ptr [edi]; "
        "and word ptr [edi], 0x4500",
        0, i);

  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fxch; fstp qword ptr [edi]; fstp qword ptr [edi+8]", 0, d);
  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fld qword ptr [esi+16]; fxch st(2); "
        "fstp qword ptr [edi]; fstp qword ptr [edi+8]",
        0, d);
  for (const char* op : {"fchs", "fabs", "fsqrt", "frndint"}) {
    t.add(std::string("fld qword ptr [esi]; ") + op + "; fstp qword ptr [edi]", 0, d);
  }
  for (const char* op : {"fsin", "fcos"}) {
    // kFpuFinite restricts the operands, but all_forms removes it again from these forms when it
    // makes the processor their reference. The same holds for FPTAN and FSCALE.
    t.add(std::string("fld qword ptr [esi]; ") + op + "; fstp qword ptr [edi]", 0, d | kFpuFinite);
  }
  t.add("fld qword ptr [esi]; fabs; fsqrt; fstp qword ptr [edi]", 0, d);
  t.add("fldcw word ptr [esi+80]; fld qword ptr [esi+8]; frndint; fstp qword ptr [edi]", 0, d);
  // FPTAN replaces ST with the tangent and pushes 1.0, so the first store receives the 1.0 and the
  // second the tangent.
  t.add("fld qword ptr [esi]; fptan; fstp qword ptr [edi]; fstp qword ptr [edi+8]", 0,
        d | kFpuFinite);
  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fpatan; fstp qword ptr [edi]", 0, d);
  // FSCALE multiplies ST by 2 to the power of ST(1) truncated to an integer, so the scale is
  // loaded first. It does not pop, and the second store shows that the scale is unchanged.
  t.add("fild word ptr [esi+68]; fld qword ptr [esi]; fscale; fstp qword ptr [edi]; "
        "fstp qword ptr [edi+8]",
        0, d);

  t.add("fild dword ptr [esi+48]; fld qword ptr [esi]; fscale; fstp qword ptr [edi]; "
        "fstp qword ptr [edi+8]",
        0, d);
  // Scales beyond the int range: x87 truncates them, which overflows or underflows.
  t.add("fld qword ptr [esi+88]; fld qword ptr [esi]; fscale; fstp qword ptr [edi]; "
        "fstp qword ptr [edi+8]",
        0, d);
  t.add("fldcw word ptr [esi+80]; fnstcw word ptr [edi]", 0, i);
  t.add("fldcw word ptr [esi+80]; fstcw word ptr [edi+2]", 0, i);
  // FNINIT has to undo the control word just loaded and empty the stack, so the stored control
  // word is the default, whatever was at +80, and the later FLDZ finds a free register.
  t.add("fld1; fldcw word ptr [esi+80]; fninit; fnstcw word ptr [edi]; fldz; fstp qword ptr [edi+8]", 0, i);
  t.add("fld1; fld1; finit; fnstsw ax; fld qword ptr [esi]; fstp qword ptr [edi+8]", 0, i);
  t.add("fld qword ptr [esi]; fcom qword ptr [esi+8]; fnclex; fnstsw ax; and eax, 0xffff4500", 0, i);
  t.add("fld qword ptr [esi]; fclex; fstp qword ptr [edi]", 0, d);
  t.add("fld qword ptr [esi]; fwait; fnop; fstp qword ptr [edi]", 0, d);
  t.add("emms", 0, 0);

  // Extended reals: a load rounds to the nearest double (the bytes a double store gives are
  // compared exactly); a store of a double is exact.
  for (const char* text : {"fld tbyte ptr [esi+96]; fstp qword ptr [edi]",
                           "fld tbyte ptr [esi+112]; fstp qword ptr [edi+8]",
                           "fld tbyte ptr [esi+96]; fld tbyte ptr [esi+112]; fstp qword ptr [edi]; fstp qword ptr [edi+8]"}) {
    t.add(text, 0, i | kQuietNanStores);
  }
  for (const char* text : {"fld qword ptr [esi]; fstp tbyte ptr [edi]",
                           "fld dword ptr [esi+32]; fstp tbyte ptr [edi+4]",
                           "fild dword ptr [esi+48]; fstp tbyte ptr [edi]"}) {
    t.add(text, 0, i);
  }
  // Compares into EFLAGS and the selects that read them.
  for (const char* text : {"fld qword ptr [esi]; fld qword ptr [esi+8]; fcomi st, st(1); fstp st(0); fstp st(0)",
                           "fld qword ptr [esi]; fld qword ptr [esi+8]; fucomip st, st(1); fstp qword ptr [edi]",
                           "fld qword ptr [esi]; fld qword ptr [esi+8]; fcomip st, st(1); fstp qword ptr [edi]",
                           "fld qword ptr [esi]; fld qword ptr [esi+8]; fucomi st, st(1); fstp st(0); fstp st(0)"}) {
    // These compares write ZF, PF and CF directly, so no status word is read. The pops after each
    // compare empty the stack: two after FCOMI, one after FCOMIP, which has popped once itself.
    t.add(text, 0, d | kFlagsAfterFcomi);
  }
  // FCMOV exists for these eight conditions only, built from CF, ZF and PF, the three flags that
  // FCOMI sets. Storing both registers shows whether the move took place.
  for (const char* cc : {"b", "e", "be", "u", "nb", "ne", "nbe", "nu"}) {
    t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fcomi st, st(1); fcmov" + std::string(cc) +
              " st, st(1); fstp qword ptr [edi]; fstp qword ptr [edi+8]",
          0, d | kFlagsAfterFcomi);
  }
  // Sequences as compiled code writes them.
  for (const char* text : {
           "fld qword ptr [esi]; fdivr dword ptr [esi+36]; fistp dword ptr [edi]",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fcompp; fnstsw ax; sahf",
           "fld qword ptr [esi+8]; fcomp qword ptr [esi]; fnstsw ax; sahf",
           "fld qword ptr [esi]; fld qword ptr [esi+8]; fucompp; fnstsw ax; sahf",
           "fld qword ptr [esi]; ficomp dword ptr [esi+48]; fnstsw ax; sahf",
           "fild qword ptr [esi+72]; fistp qword ptr [edi]; fild word ptr [esi+64]; fist word ptr "
           "[edi+8]; fstp dword ptr [edi+12]",
           "fnstcw word ptr [edi]; fldcw word ptr [esi+80]; fnstcw word ptr [edi+2]"}) {
    t.add(text, 0, i);
  }
  t.add("fild dword ptr [esi+48]; fld1; fdivp; fld st(0); fmulp; fstp dword ptr [edi]", 0, f);
  t.add("fld qword ptr [esi]; fmul dword ptr [esi+32]; fsubr qword ptr [esi+8]; fstp dword ptr [edi]", 0, f);
  t.add("fld qword ptr [esi]; fiadd dword ptr [esi+52]; fisubr word ptr [esi+66]; fimul dword ptr "
        "[esi+56]; fidiv word ptr [esi+68]; fstp qword ptr [edi]",
        0, d);
  t.add("fld qword ptr [esi]; fld qword ptr [esi+8]; fadd st, st(1); faddp; fstp qword ptr [edi]", 0, d);
  // FXAM of values as a double load leaves them in the register: a denormal double is a normal
  // extended number.
  t.add("fld qword ptr [esi]; fxam; fnstsw ax; and eax, 0xffff4700; fstp st(0)", 0, i);
  // The mask 0x4700 also keeps C1, unlike the one for compares, because FXAM reports the sign of
  // the operand there.
  t.add("fld dword ptr [esi+36]; fxam; fnstsw ax; and eax, 0xffff4700; fstp st(0)", 0, i);

  // The instructions of long double code on extended reals, under every precision and
  // rounding control; their reference is this processor. The status word after arithmetic
  // keeps the exception flags; C1 (rounded up) is not modelled after arithmetic.
  for (const char* op : {"fsin", "fcos", "f2xm1", "fsqrt", "frndint", "fabs", "fchs"}) {
    t.add(std::string("fld tbyte ptr [esi+96]; ") + op + "; fstp tbyte ptr [edi]", 0, i);
  }
  // Each of these leaves one result in ST and pushes a second, so two stores follow. They lie 16
  // bytes apart because an extended real takes ten.
  for (const char* op : {"fptan", "fsincos", "fxtract"}) {
    t.add(std::string("fld tbyte ptr [esi+96]; ") + op +
              "; fstp tbyte ptr [edi]; fstp tbyte ptr [edi+16]",
          0, i);
  }
  // The operand at +112 is loaded first and becomes ST(1), and the one at +96 is ST. For FPREM
  // that makes +112 the divisor and +96 the dividend.
  for (const char* op : {"fpatan", "fyl2x", "fyl2xp1", "fscale", "fprem", "fprem1"}) {
    // The prefix test covers both FPREM and FPREM1. They report low quotient bits in C0, C3 and C1
    // and set C2 while the reduction is incomplete, so C1 is part of their result.
    const bool quotient = std::string(op).find("fprem") == 0;  // C1 holds a quotient bit
    t.add(std::string("fld tbyte ptr [esi+112]; fld tbyte ptr [esi+96]; ") + op +
              "; fnstsw ax; and eax, " + (quotient ? "0xffff4700" : "0xffff4500") +
              "; fstp tbyte ptr [edi]",
          0, i);
  }
  t.add("fld qword ptr [esi+8]; fld qword ptr [esi]; fprem; fnstsw ax; and eax, 0xffff4700", 0,
        i | kFpuExamine);
  // The mask 0xfffffdff clears C1 and nothing else. departs_in_unicorn recognises these forms by
  // the exact text "fnstsw ax; and eax, 0xfffffdff", so respelling it would also change their
  // reference.
  for (const char* op : {"faddp", "fsubp", "fmulp", "fdivp", "fdivrp"}) {
    t.add(std::string("fld tbyte ptr [esi+112]; fld tbyte ptr [esi+96]; ") + op +
              "; fnstsw ax; and eax, 0xfffffdff",
          0, i);
  }
  t.add("fld qword ptr [esi]; fsqrt; fnstsw ax; and eax, 0xfffffdff", 0, i);
  t.add("fld qword ptr [esi]; fmul dword ptr [esi+32]; fnstsw ax; and eax, 0xfffffdff", 0, i);
  t.add("fild qword ptr [esi+72]; fdiv qword ptr [esi+8]; fnstsw ax; and eax, 0xfffffdff", 0, i);
  t.add("fld tbyte ptr [esi+96]; fstp qword ptr [edi]; fnstsw ax; and eax, 0xfffffdff", 0, i);
  t.add("fld tbyte ptr [esi+96]; fistp dword ptr [edi]; fnstsw ax; and eax, 0xfffffdff", 0, i);
  // No store follows: the five constants stay in the registers, where the rounding of each can be
  // compared in full.
  t.add("fldpi; fldl2e; fldln2; fldl2t; fldlg2", 0, i);
  // Conversions as compiled code writes them: the control word changed for the store and
  // back, then arithmetic under the first word again.
  for (const char* store : {"fistp dword ptr [edi]", "fistp qword ptr [edi]", "fistp word ptr [edi]",
                            "fist dword ptr [edi]; fstp st(0)", "fxch; fistp qword ptr [edi]; fstp st(0)"}) {
    // The parts of the block at EDI do not overlap: the integer takes at most 8 bytes at +0, the
    // quotient goes to +8 and the saved control word to +16. The store works under the word from
    // +80 and the division under the restored one, so a rounding mode carried over too long shows
    // in the quotient.
    t.add(std::string("fnstcw word ptr [edi+16]; fld qword ptr [esi+8]; fldcw word ptr [esi+80]; "
                      "fld qword ptr [esi]; ") +
              store + "; fldcw word ptr [edi+16]; fld qword ptr [esi+8]; fdiv qword ptr [esi]; "
                      "fstp qword ptr [edi+8]",
          0, i);
  }
  // The environment and the whole state through memory; the instruction and operand
  // pointers are not kept and are cleared before the compare.
  const std::string no_pointers = "; mov dword ptr [edi+12], 0; mov dword ptr [edi+16], 0; "
                                  "mov dword ptr [edi+20], 0; mov dword ptr [edi+24], 0";
  t.add("fld qword ptr [esi]; fld1; fnstenv [edi]" + no_pointers, 0, i);
  // The saved control word is patched in memory before FLDENV reads it back. 0x0c7f selects
  // truncation and single precision with the exceptions masked, so dividing by 1 afterwards cuts
  // the operand down to 24 significant bits.
  t.add("fld qword ptr [esi]; fnstenv [edi]; mov word ptr [edi], 0x0c7f; fldenv [edi]; fld1; "
        "fdivp" + no_pointers,
        0, i);
  // FNSAVE resets the unit after storing it, so FRSTOR is needed to bring the registers back. The
  // pointers are cleared in between, which means that the cleared values are what gets restored.
  t.add("fld qword ptr [esi]; fld tbyte ptr [esi+96]; fnsave [edi]" + no_pointers +
            "; frstor [edi]",
        0, i);
}

// Single x87 instructions on a deep stack of random registers with a random TOP: register
// operands anywhere in the stack, and the stack position after pushes and pops.
void x87_stack_forms(Table& t) {
  // Base options for this group. cmp adds the condition bits to the outcome for compares, and
  // finite limits the operands of the transcendental forms.
  const uint32_t k = kFpu | kFpuStack;
  const uint32_t cmp = k | kFpuConditions;
  const uint32_t finite = k | kFpuFinite;
  for (const char* text : {
           "fld st(0)", "fld st(3)", "fld qword ptr [esi]", "fld dword ptr [esi+32]",
           "fild dword ptr [esi+48]", "fild word ptr [esi+64]", "fild qword ptr [esi+72]",
           "fld1", "fldz", "fldpi", "fst st(2)", "fstp st(1)", "fstp st(0)", "fstp st(3)",
           "fadd st, st(2)", "fadd st(3), st", "faddp st(1), st", "fadd qword ptr [esi]",
           "fadd dword ptr [esi+32]", "fsub st, st(1)", "fsub st(2), st", "fsubp st(1), st",
           "fsub qword ptr [esi+8]", "fsubr st, st(1)", "fsubr st(4), st", "fsubrp st(1), st",
           "fsubr dword ptr [esi+36]", "fmul st, st(5)", "fmul st(1), st", "fmulp st(2), st",
           "fmul qword ptr [esi]", "fdiv st, st(1)", "fdiv st(1), st", "fdivp st(1), st",
           "fdiv qword ptr [esi+8]", "fdivr st, st(2)", "fdivr st(1), st", "fdivrp st(1), st",
           "fdivr dword ptr [esi+40]", "fiadd dword ptr [esi+48]", "fiadd word ptr [esi+64]",
           "fisub dword ptr [esi+52]", "fisubr word ptr [esi+66]", "fimul dword ptr [esi+56]",
           "fidiv word ptr [esi+68]", "fidivr dword ptr [esi+60]", "fxch st(1)", "fxch st(5)",
           "fchs", "fabs", "fsqrt", "fpatan", "frndint", "fldcw word ptr [esi+80]",
           "fnstcw word ptr [edi]", "fnstsw ax", "fnstsw word ptr [edi]", "fninit", "fnclex",
           "fnop"}) {
    t.add(text, 0, k);
  }
  // Memory operands without a displacement, and with an index, read the random data at EBX.
  for (const char* text : {
           "fadd dword ptr [ebx]", "fsub qword ptr [ebx]", "fsubr dword ptr [ebx]",
           "fdiv qword ptr [ebx]", "fdivr dword ptr [ebx]", "fild dword ptr [ebx]",
           "fild word ptr [ebx]", "fild qword ptr [ebx]", "fiadd dword ptr [ebx]",
           "fiadd word ptr [ebx]", "fisub dword ptr [ebx]", "fisubr word ptr [ebx]",
           "fimul dword ptr [ebx]", "fidiv word ptr [ebx]", "fidivr dword ptr [ebx]",
           "fldcw word ptr [ebx]"}) {
    // kFpu is left out because the operands come from EBX and not from the prepared block at ESI.
    t.add(text, 0, kFpuStack);
  }
  t.add("fld qword ptr [ebx+ecx*8+8]", 0, kFpuStack | kSmallEcx);
  for (const char* text : {"fcomp dword ptr [ebx]", "ficom dword ptr [ebx]", "ficomp word ptr [ebx]"}) {
    t.add(text, 0, kFpuStack | kFpuConditions);
  }
  // Apart from these two, which name the format of the stored result, the group needs no format
  // option: its outcome is mainly in the registers.
  t.add("fst qword ptr [edi]", 0, k | kFpuDoubles);
  t.add("fstp dword ptr [edi]", 0, k | kFpuFloats);
  for (const char* text : {"fcom st(1)", "fcom qword ptr [esi]", "fcomp st(2)",
                           "fcomp dword ptr [esi+32]", "fcompp", "fucom st(1)", "fucomp st(3)",
                           "fucompp", "fucom st(0)", "ficom dword ptr [esi+48]",
                           "ficomp word ptr [esi+64]"}) {
    t.add(text, 0, cmp);
  }
  for (const char* text : {"fsin", "fcos", "fptan", "fscale"}) t.add(text, 0, finite);
  // A full stack: the second push overflows it. The register below TOP is empty.
  t.add("fld1; fld qword ptr [esi]; fnstsw ax; fstp st(0)", 0, k);
  // FDECSTP makes the empty register the top, FXAM then reports the class "empty" with C3 and C0
  // set, and FINCSTP restores the position. FFREE in the next form empties the top register
  // without moving TOP.
  t.add("fdecstp; fxam; fnstsw ax; and eax, 0xffff4700; fincstp", 0, k);
  t.add("ffree st(0); fxam; fnstsw ax; and eax, 0xffff4700", 0, k);
  // The saved tag word shows the effect of FFREE on a register below the top. The four dwords
  // cleared afterwards are the instruction and operand pointers, as in x87_forms.
  t.add("fld st(2); ffree st(1); fnsave [edi]" + std::string("; mov dword ptr [edi+12], 0; mov "
        "dword ptr [edi+16], 0; mov dword ptr [edi+20], 0; mov dword ptr [edi+24], 0"), 0, k);
  // Integer stores of every value: out of range and NaN store the integer indefinite.
  for (const char* text : {"fist dword ptr [edi]", "fistp word ptr [edi]", "fistp qword ptr [edi]",
                           "fist word ptr [edi]", "fistp dword ptr [edi]"}) {
    t.add(text, 0, k);
  }
  for (const char* text : {"fld tbyte ptr [esi+96]", "fld tbyte ptr [esi+112]", "fstp tbyte ptr [edi]",
                           "fcmovb st, st(1)", "fcmove st, st(2)", "fcmovbe st, st(3)", "fcmovu st, st(4)",
                           "fcmovnb st, st(5)", "fcmovne st, st(6)", "fcmovnbe st, st(1)",
                           "fcmovnu st, st(7)"}) {
    t.add(text, 0, k);
  }
  for (const char* text : {"fcomi st, st(1)", "fcomi st, st(3)", "fcomip st, st(1)", "fcomip st, st(5)",
                           "fucomi st, st(2)", "fucomi st, st(0)", "fucomip st, st(1)", "fucomip st, st(6)"}) {
    t.add(text, 0, k | kFlagsAfterFcomi);
  }
  t.add("fxam", 0, k | kFpuConditions | kFpuExamine);
  t.add("fcomi st, st(1); fcmovnbe st, st(2)", 0, k | kFlagsAfterFcomi);
}

// Every form above ends in PUSHFD, which reads all flags. These run the translation with
// fewer live flags (the live-mask column): SETcc readers of those flags, then TEST, which
// redefines all of them.
void liveness_forms(Table& t) {
  // Ten sets of live flags, from none up to three flags together. Translations often choose
  // different code for single flags and for combinations, so both kinds are present.
  const uint32_t kMasks[] = {0,   kZF, kCF,       kCF | kZF,       kSF,
                             kOF, kPF, kCF | kSF, kSF | kOF | kPF, kZF | kSF | kOF};
  // Each mask whose flags the form defines.
  auto add_with = [&](const std::string& text, uint32_t defined, uint32_t options = 0) {
    // A mask is used only if it is a subset of the defined flags. With kCF | kOF defined, three of
    // the ten pass: none, kCF and kOF. With all five defined every mask passes and one text gives
    // ten forms. No undefined mask is needed, since only defined flags are read.
    for (const uint32_t live : kMasks) {
      if ((live & defined) == live) t.add(text, 0, options, live);
    }
  };
  const uint32_t all = kCF | kZF | kSF | kOF | kPF;
  for (const char* op : {"add", "adc", "sub", "sbb", "cmp", "and", "or", "xor", "test"}) {
    const std::string o = op;
    add_with(o + " eax, ecx", all);
    add_with(o + " al, ch", all);
    add_with(o + " word ptr [esi], 0x8001", all);
  }
  // INC, DEC and their like pass with all five flags: CF is not written by INC or DEC, but its old
  // value is well defined and must still be there for a reader.
  for (const char* text : {"inc eax", "dec cl", "inc word ptr [ebx]", "neg dx", "neg eax", "xadd eax, ecx",
                           "xadd byte ptr [ebx], dl", "cmpxchg ecx, edx", "mov eax, ecx; cmpxchg ecx, edx",
                           "lock cmpxchg word ptr [esi], dx"}) {
    add_with(text, all);
  }
  for (const char* text : {"cmpxchg8b qword ptr [esi]", "mov eax, dword ptr [esi]; mov edx, dword ptr "
                           "[esi+4]; cmpxchg8b qword ptr [esi]"}) {
    add_with(text, kZF);
  }
  for (const char* text : {"mul ecx", "mul cl", "imul cx", "imul eax, ecx", "imul cx, dx, 3"}) {
    add_with(text, kCF | kOF);
  }
  for (const char* text : {"bt eax, ecx", "bts dx, 3", "btr dword ptr [ebx], 7"}) add_with(text, kCF);
  for (const char* text : {"bsf eax, ecx", "bsr cx, dx"}) add_with(text, kZF);
  // Shifts by counts inside the width define CF, ZF, SF and PF, and OF for a count of 1.
  for (const char* text : {"shl eax, 5", "shl al, 7", "shr dx, 3", "sar al, 6", "sar eax, 31", "shld eax, ecx, 4",
                           "shl ecx, cl", "shr eax, cl", "sar edx, cl", "shrd eax, edx, cl"}) {
    // OF is left out because it is defined only for a count of 1. For the 32-bit forms with CL the
    // masked count is at most 31, and a count of 0 keeps the earlier flags, so the other four can
    // be relied on.
    add_with(text, kCF | kZF | kSF | kPF);
  }
  // In the last three texts CL is set to 1 first. The translation still sees a variable count, but
  // OF is now defined and may be live.
  for (const char* text : {"shl eax, 1", "shl dl, 1", "shr eax, 1", "shr cx, 1", "sar al, 1", "sar edx, 1",
                           "shld eax, ecx, 1", "shrd dx, cx, 1", "mov cl, 1; shl eax, cl", "mov cl, 1; sar dx, cl",
                           "mov cl, 1; shrd eax, edx, cl"}) {
    add_with(text, all);
  }
  // Counts that mask to 0, or reach the width, with no flag live.
  for (const char* text : {"shl eax, 32", "shl ecx, 0", "shl al, 9", "shr dx, 16", "shr al, 8",
                           "sar al, 9", "sar dx, 20", "sal cx, 15", "shr bl, 9"}) {
    // With no live flag the undefined ones cannot be seen, and only the result counts. A count of
    // 32 masks to 0 and changes nothing; 9 on a byte pushes everything out, leaving 0 for SHL and
    // SHR and copies of the sign for SAR.
    t.add(text, 0, 0, 0);
  }
  // Counts from CL, whose flags are undefined in some states, with some flags live.
  t.add("shl ebx, cl", 0, 0, kCF);
  t.add("sar word ptr [esi], cl", 0, 0, kZF | kPF);
  t.add("shr byte ptr [edi], 3", 0, 0, kSF);
  // These two go through shift() because OF is live while the count varies: kind, width and count
  // are needed to tell in which states OF is defined.
  t.shift("rol bl, cl", Shift::rol, 8, -1, kCF | kOF);
  t.shift("rcr word ptr [esi], cl", Shift::rcr, 16, -1, kCF | kOF);
  // Rotates write only CF and OF, and OF is defined only for a count of 1, so here the masks stay
  // within CF. The next group, with counts of 1, adds OF.
  for (const char* text : {"rol eax, 7", "ror cl, 3", "rol dx, cl", "ror eax, cl", "rcl eax, 5", "rcr dl, 3",
                           "rcl cx, cl", "rcr eax, cl"}) {
    add_with(text, kCF);
  }
  for (const char* text : {"rol eax, 1", "ror cl, 1", "rcl dx, 1", "rcr eax, 1", "rcl bl, 1"}) {
    add_with(text, kCF | kOF);
  }
  // CF, ZF and PF carry the result of the compare, so masks with SF or OF are passed over.
  for (const char* text : {"fcomi st, st(1)", "fucomip st, st(2)"}) {
    add_with(text, kCF | kZF | kPF, kFpu | kFpuStack);
  }
}

// SSE, SSE2 and MMX: every form on registers and on memory, on states full of NaNs,
// infinities, denormals and values at the integer limits, in every rounding mode.
void sse_forms(Table& t) {
  // Texts are collected first and turned into forms in one loop at the end, so that options and
  // alignment are derived the same way for each.
  std::vector<std::string> texts;
  // The memory operand is a full xmmword, which these instructions require to be aligned to 16
  // bytes; classify_vector_form records its base and displacement for that purpose.
  auto both = [&](const std::string& op) {
    texts.push_back(op + " xmm1, xmm2");
    texts.push_back(op + " xmm3, xmmword ptr [esi+16]");
  };
  for (const char* op : {"addps", "addpd", "subps", "subpd", "mulps", "mulpd", "divps", "divpd",
                         "sqrtps", "sqrtpd", "minps", "minpd", "maxps", "maxpd", "andps", "andpd",
                         "andnps", "andnpd", "orps", "orpd", "xorps", "xorpd", "unpcklps",
                         "unpckhps", "unpcklpd", "unpckhpd", "cvtdq2ps", "cvtps2dq", "cvttps2dq",
                         "cvtpd2dq", "cvttpd2dq", "cvtpd2ps"}) {
    both(op);
  }
  // Scalar singles read only four bytes, so the memory operand at EDI+4 needs no alignment to 16.
  // The next group does the same with eight bytes, including two conversions that read the low
  // half of a register.
  for (const char* op : {"addss", "subss", "mulss", "divss", "sqrtss", "minss", "maxss", "cvtss2sd"}) {
    texts.push_back(std::string(op) + " xmm1, xmm2");
    texts.push_back(std::string(op) + " xmm4, dword ptr [edi+4]");
  }
  for (const char* op : {"addsd", "subsd", "mulsd", "divsd", "sqrtsd", "minsd", "maxsd", "cvtsd2ss",
                         "cvtps2pd", "cvtdq2pd"}) {
    texts.push_back(std::string(op) + " xmm1, xmm2");
    texts.push_back(std::string(op) + " xmm5, qword ptr [ebx+8]");
  }
  for (const char* op : {"paddb", "paddw", "paddd", "paddq", "psubb", "psubw", "psubd", "psubq",
                         "paddsb", "paddsw", "paddusb", "paddusw", "psubsb", "psubsw", "psubusb",
                         "psubusw", "pmullw", "pmulhw", "pmulhuw", "pmuludq", "pmaddwd", "pavgb",
                         "pavgw", "psadbw", "pminub", "pmaxub", "pminsw", "pmaxsw", "pcmpeqb",
                         "pcmpeqw", "pcmpeqd", "pcmpgtb", "pcmpgtw", "pcmpgtd", "pand", "pandn",
                         "por", "pxor", "packsswb", "packssdw", "packuswb", "punpcklbw",
                         "punpcklwd", "punpckldq", "punpckhbw", "punpckhwd", "punpckhdq"}) {
    both(op);
    texts.push_back(std::string(op) + " mm1, mm2");
    // A prefix test, true for the three low-unpack names in this list. It affects only the MMX
    // text, since the XMM form reads a full xmmword.
    const bool low_half = std::string(op).rfind("punpckl", 0) == 0;  // reads 32 bits of memory
    texts.push_back(std::string(op) + (low_half ? " mm3, dword ptr [esi+8]" : " mm3, qword ptr [esi+8]"));
  }
  for (const char* op : {"punpcklqdq", "punpckhqdq"}) both(op);
  for (const char* op : {"psllw", "pslld", "psllq", "psrlw", "psrld", "psrlq", "psraw", "psrad"}) {
    for (const char* reg : {"xmm1", "mm1"}) {
      // The counts straddle the element widths: 15 is the last that keeps a bit of a word, 33
      // exceeds a dword and 64 a qword. Logical shifts by the width or more give 0, arithmetic
      // ones fill with the sign. They are not reduced modulo the width as general register shifts
      // are.
      for (const char* count : {"3", "15", "33", "64"}) texts.push_back(std::string(op) + " " + reg + ", " + count);
    }
    texts.push_back(std::string(op) + " xmm1, xmm2");
    texts.push_back(std::string(op) + " mm1, mm2");
  }
  // Several immediates lie outside the plain range on purpose. Byte shifts by 16 or 17 clear the
  // register, and PINSRW uses only the low three bits for an XMM register, so 9 selects word 1.
  // The MASKMOV instructions name no address but store through EDI.
  for (const char* text : {"pslldq xmm1, 3", "pslldq xmm2, 17", "psrldq xmm1, 5", "psrldq xmm3, 16",
                           "pshufd xmm1, xmm2, 0x1b", "pshufd xmm3, xmmword ptr [edi+32], 0xe4",
                           "pshuflw xmm1, xmm2, 0x93", "pshufhw xmm1, xmm2, 0x4e", "pshufw mm1, mm2, 0x39",
                           "shufps xmm1, xmm2, 0x8d", "shufps xmm3, xmmword ptr [esi], 0x72",
                           "shufpd xmm1, xmm2, 1", "shufpd xmm1, xmm2, 2",
                           "pinsrw xmm1, eax, 5", "pinsrw xmm2, word ptr [esi+2], 9", "pinsrw mm1, ecx, 2",
                           "pextrw eax, xmm1, 6", "pextrw edx, mm2, 3",
                           "pmovmskb eax, xmm1", "pmovmskb ecx, mm3", "movmskps edx, xmm2", "movmskpd eax, xmm3",
                           "movaps xmm1, xmm2", "movaps xmm1, xmmword ptr [esi+16]",
                           "movaps xmmword ptr [edi+32], xmm3", "movapd xmm2, xmm5", "movdqa xmm0, xmmword ptr [ebx]",
                           "movdqa xmmword ptr [esi], xmm6", "movups xmm1, xmmword ptr [esi+3]",
                           "movups xmmword ptr [edi+5], xmm2", "movupd xmm4, xmmword ptr [ebx+9]",
                           "movdqu xmm7, xmmword ptr [edi+1]", "movdqu xmmword ptr [esi+7], xmm0",
                           "movntdq xmmword ptr [edi+16], xmm1", "movntps xmmword ptr [esi], xmm2",
                           "movntpd xmmword ptr [ebx+32], xmm3", "movapd xmmword ptr [edi], xmm4",
                           "movupd xmmword ptr [esi+11], xmm5", "movups xmm6, xmm7",
                           "movnti dword ptr [edi+4], eax", "movntq qword ptr [esi+8], mm1",
                           "movss xmm1, xmm2", "movss xmm1, dword ptr [esi+4]", "movss dword ptr [edi+8], xmm3",
                           "movsd xmm1, xmm2", "movsd xmm1, qword ptr [esi+8]", "movsd qword ptr [edi], xmm3",
                           "movd xmm1, eax", "movd xmm2, dword ptr [esi]", "movd ecx, xmm3",
                           "movd dword ptr [edi+4], xmm1", "movd mm1, edx", "movd eax, mm2",
                           "movq xmm1, xmm2", "movq xmm1, qword ptr [esi+8]", "movq qword ptr [edi], xmm3",
                           "movq mm1, mm2", "movq mm3, qword ptr [ebx]", "movq qword ptr [esi+16], mm4",
                           "movq2dq xmm1, mm2", "movdq2q mm3, xmm4",
                           "movlps xmm1, qword ptr [esi]", "movlps qword ptr [edi+8], xmm2",
                           "movhps xmm1, qword ptr [esi+8]", "movhps qword ptr [edi], xmm2",
                           "movlpd xmm3, qword ptr [ebx]", "movhpd xmm3, qword ptr [ebx+8]",
                           "movlhps xmm1, xmm2", "movhlps xmm1, xmm2", "maskmovdqu xmm1, xmm2",
                           "maskmovq mm1, mm2",
                           "cvtsi2ss xmm1, eax", "cvtsi2ss xmm2, dword ptr [esi]", "cvtsi2sd xmm1, ecx",
                           "cvtsi2sd xmm3, dword ptr [edi+4]", "cvtss2si eax, xmm1", "cvtss2si ecx, dword ptr [esi]",
                           "cvttss2si edx, xmm2", "cvtsd2si eax, xmm1", "cvtsd2si ecx, qword ptr [esi+8]",
                           "cvttsd2si edx, xmm3", "cvttsd2si eax, qword ptr [edi]",
                           "cvtpi2ps xmm1, mm2", "cvtps2pi mm1, xmm2", "cvttps2pi mm3, xmm1",
                           "cvtpi2pd xmm1, mm2", "cvtpd2pi mm1, xmm2", "cvttpd2pi mm2, xmm3",
                           "ucomiss xmm1, xmm2", "comiss xmm1, dword ptr [esi]", "ucomisd xmm1, xmm2",
                           "comisd xmm3, qword ptr [edi+8]", "stmxcsr dword ptr [edi+4]",
                           "ldmxcsr dword ptr [esi+32]; stmxcsr dword ptr [edi]",
                           "prefetchnta byte ptr [esi]", "prefetcht0 byte ptr [edi+64]", "prefetcht1 byte ptr [ebx]",
                           "prefetcht2 byte ptr [esi+8]", "lfence", "mfence",
                           "sfence", "pause"}) {
    texts.push_back(text);
  }
  // The eight predicates run from equal to ordered, and the second four negate the first four.
  // They differ mainly in how a NaN operand comes out.
  for (const char* op : {"cmpps", "cmppd"}) {
    for (int p = 0; p < 8; ++p) {
      texts.push_back(std::string(op) + " xmm1, xmm2, " + std::to_string(p));
      texts.push_back(std::string(op) + " xmm3, xmmword ptr [esi+16], " + std::to_string(p));
    }
  }
  for (const char* op : {"cmpss", "cmpsd"}) {
    for (int p = 0; p < 8; ++p) texts.push_back(std::string(op) + " xmm1, xmm2, " + std::to_string(p));
  }
  for (const std::string& text : texts) {
    // Only the text is given to the constructor; classify_vector_form adds the options and the
    // alignment from it.
    Form f{text};
    classify_vector_form(f);
    f.options |= kSse;  // also where no XMM register is named: MXCSR, memory sources
    // The mask has one bit per register encoding number: 0xC8 sets bits 3, 6 and 7, for EBX, ESI
    // and EDI, the bases used in the texts above.
    f.pointers = 0xC8;
    t.forms.push_back(std::move(f));
  }
}

std::vector<Form> table_forms() {
  Table t;
  integer_forms(t);
  shift_forms(t);
  control_forms(t);
  string_forms(t);
  atomic_forms(t);
  flag_and_stack_forms(t);
  x87_forms(t);
  x87_stack_forms(t);
  liveness_forms(t);
  sse_forms(t);
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // vector would be copied.
  return std::move(t.forms);
}

// ---- Instructions of a compiled program -------------------------------------------------

constexpr int kStatesPerListedForm = 60;

// Encoding number of a general register, its width in bits, or nullopt.
struct Reg {
  int number;
  unsigned width;
};
// Takes lower-case names only. For byte registers it returns the number of the 32-bit register
// that contains them, not their own encoding: "ch" and "cl" both give 1 with width 8. A caller
// that needs to tell the high byte has to look at the name, as divisor_operand does.
std::optional<Reg> parse_reg(const std::string& name) {
  static const char* const k32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  static const char* const k16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
  static const char* const k8[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
  for (int k = 0; k < 8; ++k) {
    if (name == k32[k]) return Reg{k, 32};
    if (name == k16[k]) return Reg{k, 16};
    if (name == k8[k]) return Reg{k & 3, 8};
  }
  return std::nullopt;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Splits at commas outside square brackets. The loop runs one step past the end so that the last
// operand is pushed without a comma after it. "eax, [ebx+4]" gives "eax" and "[ebx+4]"; empty text
// gives no operands and not one empty string.
std::vector<std::string> split_operands(const std::string& ops) {
  std::vector<std::string> out;
  size_t depth = 0, start = 0;
  for (size_t k = 0; k <= ops.size(); ++k) {
    if (k < ops.size() && ops[k] == '[') ++depth;
    if (k < ops.size() && ops[k] == ']') --depth;
    if (k == ops.size() || (ops[k] == ',' && depth == 0)) {
      out.push_back(trim(ops.substr(start, k - start)));
      start = k + 1;
    }
  }
  if (out.size() == 1 && out[0].empty()) out.clear();
  return out;
}

// Expects the upper-case size words of the listings. Each is tested at the start of the operand
// only, so "DWORD PTR" is not mistaken for the "WORD PTR" inside it. Other operands, such as
// immediates, give nullopt.
std::optional<unsigned> operand_width(const std::string& op) {
  if (auto r = parse_reg(op)) return r->width;
  if (op.rfind("DWORD PTR", 0) == 0) return 32u;
  if (op.rfind("WORD PTR", 0) == 0) return 16u;
  if (op.rfind("BYTE PTR", 0) == 0) return 8u;
  return std::nullopt;
}

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The form for one listing line, or nullopt when it cannot run on its own.
std::optional<Form> listed_form(const std::string& line) {
  // An instruction line starts with a tab and a lower-case letter. Labels begin in the first
  // column and directives with a dot, so both drop out here.
  if (line.size() < 2 || line[0] != '\t' || !std::islower(static_cast<unsigned char>(line[1]))) {
    return std::nullopt;
  }
  if (line.find_first_of("_@\"") != std::string::npos || line.find(".L") != std::string::npos ||
      line.find("LC") != std::string::npos) {
    return std::nullopt;  // refers to a symbol
  }
  const std::string body = line.substr(1);
  // When there is no second tab the result is npos: the whole body becomes the mnemonic and the
  // operand text stays empty.
  const size_t tab = body.find('\t');
  std::string mnem = trim(body.substr(0, tab));
  // The compiler writes the doubleword string instructions with AT&T names.
  for (const char* att : {"movsl", "stosl", "cmpsl", "scasl"}) {
    const size_t at = mnem.find(att);
    // The name is searched for, not compared, because a repeat prefix may precede it: "rep movsl"
    // becomes "rep movsd".
    if (at != std::string::npos) mnem[at + 4] = 'd';
  }
  const std::string ops_text = tab == std::string::npos ? "" : body.substr(tab + 1);
  // Control transfers would leave the slot or depend on surrounding code. Matching by prefix lets
  // "j" cover JMP and the conditional jumps.
  for (const char* skip : {"j", "call", "ret", "loop"}) {
    if (starts_with(mnem, skip)) return std::nullopt;
  }
  // These need whole-name comparison, since "in" is also the start of "inc". They reach the
  // operating system, ports or machine state that two runs would not share.
  for (const char* skip : {"in", "out", "int", "int3", "into", "iret", "cli", "sti", "hlt", "ud2",
                           "cpuid", "rdtsc"}) {
    if (mnem == skip) return std::nullopt;
  }
  const auto ops = split_operands(ops_text);
  Form f;
  f.text = mnem + (ops_text.empty() ? "" : " " + ops_text);
  // Starts with no pointer registers; the operands below add just the ones this instruction
  // dereferences, so the other registers can take any value.
  f.pointers = 0;
  f.states = kStatesPerListedForm;

  // Works out which registers each memory operand uses and rejects an address that cannot be kept
  // on the data page. For [ebx+ecx*4+16], EBX becomes a pointer, ECX a small index and the
  // displacement is 16.
  for (const auto& op : ops) {
    const size_t open = op.find('[');
    if (open == std::string::npos) continue;
    if (mnem == "lea") continue;  // computes the address only
    const std::string inside = op.substr(open + 1, op.find(']') - open - 1);
    int bases = 0, base = -1, indexes = 0;
    long disp = 0;
    size_t k = 0;
    while (k < inside.size()) {
      // The first term normally has no sign and counts as positive. A sign that is present is
      // consumed here, so that the search for the end of the term starts behind it.
      const char sign = (inside[k] == '-' || inside[k] == '+') ? inside[k++] : '+';
      size_t end = inside.find_first_of("+-", k);
      if (end == std::string::npos) end = inside.size();
      const std::string term = trim(inside.substr(k, end - k));
      k = end;
      const size_t star = term.find('*');
      const auto reg = parse_reg(term.substr(0, star));
      if (reg && reg->width == 32 && sign == '+') {
        // A scaled register is an index wherever it stands, and so is a second unscaled one: in
        // [ebx+ecx], EBX is the base and ECX the index.
        if (star != std::string::npos || bases == 1) {
          // ESP cannot be encoded as an index. A stack pointer in this place also could not be
          // given a small value.
          if (reg->number == 4) return std::nullopt;
          ++indexes;
          f.small |= uint8_t(1u << reg->number);
        } else {
          ++bases;
          base = reg->number;
        }
      } else if (!reg && !term.empty() && std::isdigit(static_cast<unsigned char>(term[0]))) {
        const long v = std::strtol(term.c_str(), nullptr, 0);
        disp += sign == '-' ? -v : v;
      } else {
        // Anything else, such as a subtracted register or a 16-bit one, is beyond this parser, and
        // the line is dropped instead of being run with a wrong address.
        return std::nullopt;
      }
    }
    // Base pointers lie 0x800 to 0x1800 into the data page, small indexes below 64.
    const long reach = indexes ? 0x400 : 0x7FF;
    // Without an index, 0x7FF either way keeps a base between 0x800 and 0x1800 on the page. With
    // one, the limit is 0x400, because an index up to 63 scaled by 8 adds up to 0x1F8, and the sum
    // 0x5F8 is still below 0x800. An address without a base is refused too.
    if (bases != 1 || indexes > 1 || disp < -reach || disp > reach) return std::nullopt;
    // ESP is skipped because it already points into the stack and must not be redirected to the
    // data page.
    if (base != 4) f.pointers |= uint8_t(1u << base);
  }
  // One register cannot hold both a data address and a small index, so a conflict between or
  // within operands rules the form out.
  if (f.pointers & f.small) return std::nullopt;

  // Writes of ESP must keep it on the stack page.
  if (!ops.empty() && ops[0] == "esp") {
    // Any other instruction with ESP as its first operand is dropped, even one that would only
    // read it.
    if (mnem != "add" && mnem != "sub" && mnem != "and" && mnem != "lea" && mnem != "mov") {
      return std::nullopt;
    }
    if (ops.size() == 2 && std::isdigit(static_cast<unsigned char>(ops[1][0])) &&
        std::strtol(ops[1].c_str(), nullptr, 0) > 0x7FF) {
      return std::nullopt;
    }
    if (mnem == "mov" || mnem == "lea") {
      // A new ESP is accepted only if it is computed from EBP, and kEbpFrame then makes sure that
      // EBP itself points into the stack.
      if (ops.size() != 2 || ops[1].find("ebp") == std::string::npos) return std::nullopt;
      f.options |= kEbpFrame;
    }
  }
  // POP ESP would load the stack pointer from arbitrary stack contents.
  if (ops.size() == 1 && (mnem == "pop") && ops[0] == "esp") return std::nullopt;
  if (mnem == "leave") f.options |= kEbpFrame;
  if (mnem[0] == 'f') {
    // x87: on a deep random stack; integer stores and FSIN/FCOS/FPTAN of NaN, infinity or
    // huge values differ by definition.
    f.options |= kFpuStack;
    for (const char* m : {"fsin", "fcos", "fptan"}) {
      if (mnem == m) f.options |= kFpuFinite;
    }
    // The letters "com" occur in FCOM, FUCOM and FICOM and in the FCOMI family, so the latter
    // receives this option as well as the next one.
    if (mnem.find("com") != std::string::npos) f.options |= kFpuConditions;
    if (starts_with(mnem, "fcomi") || starts_with(mnem, "fucomi")) f.options |= kFlagsAfterFcomi;
  }
  if (mnem == "popfd") f.options |= kFlagsWordOnStack;
  // Has to run before the string test below, which relies on kSse to tell the SSE MOVSD from the
  // string instruction of the same name.
  classify_vector_form(f);
  // String instructions; MOVSX and the SSE MOVSS/MOVSD name their operands.
  const bool sse_namesake = mnem == "movsx" || mnem == "movss" || ((f.options & kSse) && mnem == "movsd");
  for (const char* s : {"movs", "stos", "cmps", "scas", "lods", "rep"}) {
    if (starts_with(mnem, s) && !sse_namesake) {
      f.options |= kSmallEcx;
      // Bits 6 and 7 are ESI and EDI. String instructions use them without naming them, so the
      // operand loop above cannot have found them.
      f.pointers |= (1u << 6) | (1u << 7);
    }
  }
  if (mnem == "div" || mnem == "idiv") {
    f.options |= kDivide;
    f.undefined = kCF | kPF | kZF | kSF | kOF;
  } else if (mnem == "mul" || mnem == "imul") {
    f.undefined = kSF | kZF | kPF;
  } else if (mnem == "bsf" || mnem == "bsr") {
    f.undefined = kCF | kPF | kSF | kOF;
  } else if (mnem == "rep bsf") {
    // Unicorn runs it as TZCNT (a BMI1 processor), the P6 processors as BSF: the two agree
    // on the result for a nonzero source, which is what compilers emit it for.
    f.undefined = kCF | kPF | kZF | kSF | kOF;
    if (ops.size() == 2) {
      // Only a register source can be marked here; parse_reg gives nothing for a memory operand,
      // and nonzero then stays empty.
      if (const auto source = parse_reg(ops[1])) f.nonzero |= uint8_t(1u << source->number);
    }
  } else if (mnem == "bt" || mnem == "bts" || mnem == "btr" || mnem == "btc") {
    f.undefined = kOF | kSF | kPF;
    // A register offset into memory addresses a bit string: offsets stay near the operand.
    if (ops.size() == 2 && ops[0].find('[') != std::string::npos) {
      // An immediate offset gives nullopt and needs no limit, since it is reduced to the operand
      // size and stays within the operand.
      if (const auto offset = parse_reg(ops[1])) f.small |= uint8_t(1u << offset->number);
    }
  }
  const struct {
    const char* mnem;
    Shift kind;
  } shifts[] = {{"shl", Shift::shl}, {"sal", Shift::shl}, {"shr", Shift::shr},
                {"sar", Shift::sar}, {"rol", Shift::rol}, {"ror", Shift::ror},
                {"rcl", Shift::rcl}, {"rcr", Shift::rcr}, {"shld", Shift::shld}, {"shrd", Shift::shrd}};
  // The names are compared whole, so an SSE or MMX shift such as PSLLW does not match. SAL shares
  // its entry's kind with SHL.
  for (const auto& s : shifts) {
    if (mnem != s.mnem) continue;
    if (ops.empty()) return std::nullopt;
    // The width comes from the destination. Without it the defined flags cannot be worked out, so
    // an operand of unknown size rejects the line.
    const auto width = operand_width(ops[0]);
    if (!width) return std::nullopt;
    f.shift = s.kind;
    f.width = *width;
    // The count is the last operand for two-operand shifts and for the three-operand SHLD and SHRD
    // alike.
    const std::string& count = ops.back();
    // A lone operand means the short form with an implied count of 1. Otherwise CL is recorded as
    // -1, as in the table, and a number is taken as written.
    if (ops.size() == 1) f.count = 1;
    else if (count == "cl") f.count = -1;
    else if (std::isdigit(static_cast<unsigned char>(count[0]))) f.count = int(std::strtol(count.c_str(), nullptr, 0));
    else return std::nullopt;
  }
  return f;
}

}  // namespace

// Finds what a divide reads, so that a divisor can be prepared for it: register number, width,
// whether it is in memory, displacement, and whether it is a high byte. "div ch" gives 1, 8,
// false, 0, true, and "idiv dword ptr [edi+4]" gives 7, 32, true, 4, false. A text that does not
// begin with the divide, such as the overflow sequences, yields nullopt.
std::optional<DivisorOperand> divisor_operand(const std::string& text) {
  std::string lower;
  // Lower-casing lets one parser serve the table's "dword ptr" and the "DWORD PTR" of the
  // listings.
  for (const char ch : text) lower += char(std::tolower(static_cast<unsigned char>(ch)));
  size_t at = 0;
  if (lower.rfind("div ", 0) == 0) at = 4;
  else if (lower.rfind("idiv ", 0) == 0) at = 5;
  else return std::nullopt;
  const std::string op = trim(lower.substr(at));
  if (const auto reg = parse_reg(op)) {
    // parse_reg folds AH to BH into their containing registers, so the trailing "h" is the only
    // sign that the divisor is in bits 8 to 15.
    return DivisorOperand{reg->number, reg->width, false, 0, op.size() == 2 && op[1] == 'h'};
  }
  const std::optional<unsigned> width = op.rfind("dword ptr", 0) == 0  ? 32u
                                        : op.rfind("word ptr", 0) == 0 ? 16u
                                        : op.rfind("byte ptr", 0) == 0 ? std::optional<unsigned>(8u)
                                                                       : std::nullopt;
  const size_t open = op.find('['), close = op.find(']');
  if (!width || open == std::string::npos || close == std::string::npos) return std::nullopt;
  const std::string inside = op.substr(open + 1, close - open - 1);
  const size_t sign = inside.find_first_of("+-");
  const auto base = parse_reg(trim(inside.substr(0, sign)));
  if (!base || base->width != 32) return std::nullopt;
  // strtol starts at the sign character, so the sign becomes part of the number: "+4" gives 4 and
  // "-8" gives -8.
  const int32_t disp = sign == std::string::npos ? 0 : int32_t(std::strtol(inside.c_str() + sign, nullptr, 0));
  return DivisorOperand{base->number, *width, true, disp, false};
}

// Adds kSse and kMmx from the register names in the text, and records the base and displacement of
// an xmmword operand that has to be aligned. Existing options are kept, as it only sets bits. Used
// for both table and listing forms.
void classify_vector_form(Form& f) {
  const std::string& t = f.text;
  if (t.find("xmm") != std::string::npos || t.rfind("cvt", 0) == 0 || t.find("mxcsr") != std::string::npos) {
    f.options |= kSse;
  }
  // "xmm1" contains "mm" too, so a match counts only when a digit follows and no "x" precedes. In
  // "movq2dq xmm1, mm2" the second register alone sets kMmx; "xmmword" fails on the digit.
  for (size_t at = t.find("mm"); at != std::string::npos; at = t.find("mm", at + 1)) {
    if (at + 2 < t.size() && std::isdigit(static_cast<unsigned char>(t[at + 2])) &&
        (at == 0 || t[at - 1] != 'x')) {
      f.options |= kMmx;
    }
  }
  std::string lower = t;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const size_t open = lower.find("xmmword ptr [");
  if (open == std::string::npos) return;
  const std::string mnem = t.substr(0, t.find(' '));
  // The unaligned moves accept any address, and leaving the alignment unset lets them run on odd
  // ones.
  for (const char* free : {"movups", "movupd", "movdqu"}) {
    if (mnem == free) return;
  }
  const size_t from = open + 13, close = lower.find(']', from);
  const std::string inside = lower.substr(from, close - from);
  const size_t sign = inside.find_first_of("+-");
  const auto base = parse_reg(trim(inside.substr(0, sign)));
  if (!base || base->width != 32 || inside.find('*') != std::string::npos) return;
  // Both parts are recorded because it is their sum that has to be a multiple of 16; a misaligned
  // access would fault.
  f.aligned_base = base->number;
  f.aligned_disp = sign == std::string::npos ? 0 : int32_t(std::strtol(inside.c_str() + sign, nullptr, 0));
}

// The table is built once just to be counted. all_forms places the table forms first, so an index
// below this number is a table form and the others come from listings.
size_t table_form_count() {
  static const size_t n = table_forms().size();
  return n;
}

// Where Unicorn departs from this processor, the processor is the reference: the
// transcendental instructions (Unicorn computes them in double precision), FSCALE (Unicorn
// rounds it by the precision control), the constants (Unicorn ignores the rounding
// control), the saved environment, and the status word as FNSTSW reads it after arithmetic
// (Unicorn sets no precision flag) or after a stack overflow.
bool departs_in_unicorn(const std::string& text) {
  static const char* const kMnemonics[] = {
      "fsin", "fcos", "fsincos", "fptan", "fpatan", "fscale", "fldpi", "fldl2e", "fldln2",
      "fldl2t", "fldlg2", "f2xm1", "fyl2x", "fyl2xp1", "fprem", "fprem1", "fxtract",
      "fnstenv", "fldenv", "fnsave", "frstor", "sahf", "fdecstp", "fincstp", "ffree"};
  std::string word;
  // Splits the text into alphanumeric words and compares whole words, so "fprem1" and "fprem" stay
  // distinct. One step past the end supplies a space, which closes the last word.
  for (size_t at = 0; at <= text.size(); ++at) {
    const char ch = at < text.size() ? text[at] : ' ';
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      word += ch;
      continue;
    }
    for (const char* m : kMnemonics) {
      // SAHF matters only directly after FNSTSW, where it moves status bits into the flags. "mov
      // ah, cl; sahf" keeps Unicorn as its reference.
      if (word == m && (word != "sahf" || text.find("fnstsw ax; sahf") != std::string::npos)) {
        return true;
      }
    }
    word.clear();
  }
  // These two patterns catch forms that no mnemonic gives away: status words read after
  // arithmetic, and the push onto a full stack. They depend on the exact spelling used in the x87
  // tables.
  return text.find("fnstsw ax; and eax, 0xfffffdff") != std::string::npos ||
         text.find("fnstsw ax; fstp") != std::string::npos;
}

// The result keeps table forms first and then the listing forms in the order they are met, which
// makes indexes repeatable for the same inputs. A listing that cannot be opened contributes no
// forms and raises no error.
std::vector<Form> all_forms(const std::vector<std::string>& listings) {
  std::vector<Form> forms = table_forms();
  std::set<std::string> seen;
  for (const auto& path : listings) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      auto f = listed_form(line);
      // insert reports true only for a text not met before, so a line repeated within or across
      // listings is used once. The set starts empty, so a listing line that spells a table form is
      // still added.
      if (f && seen.insert(f->text).second) forms.push_back(std::move(*f));
    }
  }
  for (Form& f : forms) {
    // The processor computes every operand, huge and non-finite ones included.
    if (departs_in_unicorn(f.text)) f.options = (f.options | kCpuOracle) & ~kFpuFinite;
  }
  return forms;
}

// Writes the source for one code image: a caller at the start, then one slot per form, then a tail
// slot. The slot of form k begins at kFirstSlot + k * kSlotSize, so an address can be computed
// from the index without a symbol table.
std::string forms_assembly(const std::vector<Form>& forms) {
  std::string s = ".intel_syntax noprefix\n.text\n.globl _start\n_start:\n";
  // Large enough for the short generated lines only. The form text has no such limit, as it is
  // appended to the string directly.
  char line[160];
  for (size_t k = 0; k < forms.size(); ++k) {
    // One call per form makes each label a known function entry. The calls must fit below
    // kFirstSlot, since .org cannot move backwards and the assembler would report an error.
    std::snprintf(line, sizeof line, "    call form_%zu\n", k);
    s += line;
  }
  // The tail function keeps whatever the linker appends to .text out of the last form.
  s += "    call form_tail\n    ret\n";
  // Runs one step beyond the last form, and that extra step writes the tail function and leaves
  // the loop.
  for (size_t k = 0; k <= forms.size(); ++k) {
    const uint32_t slot = kFirstSlot + static_cast<uint32_t>(k) * kSlotSize;
    if (k == forms.size()) {
      std::snprintf(line, sizeof line, ".org 0x%x, 0xcc\nform_tail:\n    ret\n", slot);
      s += line;
      break;
    }
    // The gap before each slot is filled with 0xcc, the breakpoint instruction, so execution that
    // strays out of a slot stops at once.
    std::snprintf(line, sizeof line, ".org 0x%x, 0xcc\nform_%zu:\n    ", slot, k);
    s += line;
    s += forms[k].text;
    // A restricted mask replaces the full view of the flags: one SETcc per live flag saves it on
    // the stack, and the TEST then overwrites all five. SETcc changes neither flags nor ESP, so
    // the readers do not disturb each other.
    if (forms[k].live != kAllLive) {
      for (const FlagReader& r : kFlagReaders) {
        if (!(forms[k].live & r.flag)) continue;
        // The offset is printed straight after "esp" without a plus sign, so it has to be negative
        // to give a valid address.
        std::snprintf(line, sizeof line, "; %s byte ptr [esp%d]", r.setcc, r.offset);
        s += line;
      }
      s += "; test ebp, ebp";
    }
    // The fill here is 0x90, so that execution slides through the unused bytes to PUSHFD at the
    // fixed tail offset. A form longer than kTailOffset would require .org to go backwards, which
    // fails at assembly time instead of spilling into the tail.
    std::snprintf(line, sizeof line, "\n.org 0x%x, 0x90\n    pushfd\n    ret\n", slot + kTailOffset);
    s += line;
  }
  // Pads the tail slot to full size. With two forms there are three slots, and the image ends at
  // kFirstSlot + 3 * kSlotSize.
  s += ".org 0x" + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%x", kFirstSlot + static_cast<uint32_t>(forms.size() + 1) * kSlotSize);
    return std::string(b);
  }() + ", 0xcc\n";
  return s;
}

}  // namespace umbra::diff
