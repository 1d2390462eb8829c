// Game-specific replacements: fifteen whole functions with hand-written bodies,
// the screen-dimension loads of the cursor code, and the instruction patches that
// adapt the game to wide screens, modern input and the runtime. Everything here is
// data; the three lookups at the end only select from the tables.
#include "patches/patches.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "lifter/render.h"
#include "common/text.h"

namespace umbra {

namespace {

// ---- Hand-written bodies ---------------------------------------------------

constexpr std::string_view kBody005340f0 =
    "void sub_005340f0(CpuState *c) {\n"
    "    c->eip = cpu_pop32(c);\n"
    "}\n"
    "\n";

// The exponent is on top of the x87 stack and the base below it: with 3 above 2, the result is
// pow(2, 3) = 8. Two values are popped and one pushed, so the stack ends one shorter.
constexpr std::string_view kBody00636520 =
    "void sub_00636520(CpuState *c) {\n"
    "    double __exp = fpu_pop(c);\n"
    "    double __base = fpu_pop(c);\n"
    "    fpu_push(c, pow(__base, __exp));\n"
    "    c->eip = cpu_pop32(c);\n"
    "}\n"
    "\n";

// Guest addresses are offsets into c->mem, so both ranges are checked against mem_size before the
// host copy. The sums are 64-bit: for __dst 0xfffffff0 and __len 0x20 a 32-bit sum would wrap to
// 0x10 and pass, while this one keeps 0x100000010. A zero length or a range that does not fit
// copies nothing. Arguments start at esp + 4 because the return address is at esp.
constexpr std::string_view kBody006193d0 =
    "void sub_006193d0(CpuState *c) {\n"
    "    uint32_t __dst = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __src = mem_r32(c, c->esp + 8u);\n"
    "    uint32_t __len = mem_r32(c, c->esp + 12u);\n"
    "    if (__len && (uint64_t)__dst + __len <= c->mem_size && (uint64_t)__src + __len <= "
    "c->mem_size) {\n"
    "        memmove(c->mem + __dst, c->mem + __src, __len);\n"
    "    }\n"
    "    c->eip = cpu_pop32(c);\n"
    "}\n"
    "\n";

// Same bounds as sub_006193d0, but eax receives the destination, even when nothing was copied.
// Only the return address is popped, so the caller removes the arguments.
constexpr std::string_view kBody00635a60 =
    "void sub_00635a60(CpuState *c) {\n"
    "    uint32_t __dst = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __src = mem_r32(c, c->esp + 8u);\n"
    "    uint32_t __len = mem_r32(c, c->esp + 12u);\n"
    "    if (__len && (uint64_t)__dst + __len <= c->mem_size && (uint64_t)__src + __len <= "
    "c->mem_size) {\n"
    "        memmove(c->mem + __dst, c->mem + __src, __len);\n"
    "    }\n"
    "    c->eax = __dst;\n"
    "    c->eip = cpu_pop32(c);\n"
    "}\n"
    "\n";

// Plays the movie only when the word at 0x00756ef8 is zero and the one at 0x0075b170 is not.
// `__this` is kept in a local because the calls may change c->ecx. A return address is pushed
// before sub_005b5e90, since a lifted function pops one on its way out. The final esp += 4 drops
// the single argument, which the callee removes here.
constexpr std::string_view kBody0053bcd0 =
    "void sub_0053bcd0(CpuState *c) {\n"
    "    uint32_t __this = c->ecx;\n"
    "    uint32_t __path = mem_r32(c, c->esp + 4u);\n"
    "    if (mem_r32(c, 0x00756ef8u) == 0u && mem_r32(c, 0x0075b170u) != 0u) {\n"
    "        win32_play_movie(c, __path);\n"
    "        cpu_push32(c, 0x0053bfb9u); sub_005b5e90(c);\n"
    "        mem_w32(c, __this + 0x00000467u, c->eax);\n"
    "    }\n"
    "    c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "}\n";

// Calls sub_00619660 on one element of an array of 152-byte elements. ecx points to the array
// pointer, and the count is the word just before the first element. Index 3 in an array at 0x1000
// gives 0x1000 + 456 = 0x11c8. The test for __arr >= 4 keeps a null array from reading its count
// at a wrapped address. The index is unsigned, so -1 counts as too large and is refused.
constexpr std::string_view kBody00618be0 =
    "void sub_00618be0(CpuState *c) {\n"
    "    uint32_t __idx = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __arr = mem_r32(c, c->ecx);\n"
    "    uint32_t __cnt = (__arr >= 4u) ? mem_r32(c, __arr - 4u) : 0u;\n"
    "    if (!__arr || __idx >= __cnt) {\n"
    "        c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "    }\n"
    "    c->ecx = __arr + __idx * 152u;\n"
    "    cpu_push32(c, 0x00618bf4u); sub_00619660(c);\n"
    "    c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "}\n";

// Same lookup as sub_00618be0, but eax carries a result: what sub_006192f0 leaves there, or 0 for
// a refused index, where the caller would otherwise see an old value.
constexpr std::string_view kBody00618c00 =
    "void sub_00618c00(CpuState *c) {\n"
    "    uint32_t __idx = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __arr = mem_r32(c, c->ecx);\n"
    "    uint32_t __cnt = (__arr >= 4u) ? mem_r32(c, __arr - 4u) : 0u;\n"
    "    if (!__arr || __idx >= __cnt) {\n"
    "        c->eax = 0u;\n"
    "        c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "    }\n"
    "    c->ecx = __arr + __idx * 152u;\n"
    "    cpu_push32(c, 0x00618c14u); sub_006192f0(c);\n"
    "    c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "}\n";

// Returns the element's address without a call: index 2 in an array at 0x1000 gives 0x1130. A null
// array or an index out of range gives 0.
constexpr std::string_view kBody00618c90 =
    "void sub_00618c90(CpuState *c) {\n"
    "    uint32_t __idx = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __arr = mem_r32(c, c->ecx);\n"
    "    uint32_t __cnt = (__arr >= 4u) ? mem_r32(c, __arr - 4u) : 0u;\n"
    "    if (!__arr || __idx >= __cnt) {\n"
    "        c->eax = 0u;\n"
    "        c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "    }\n"
    "    c->eax = __arr + __idx * 152u;\n"
    "    c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "}\n";

// String copy within guest memory: the source's length is found first, without
// reading past the end of guest memory, and the copy is done only when the whole
// string (with its NUL) fits at the destination.
constexpr std::string_view kBody00636a00 =
    "void sub_00636a00(CpuState *c) {\n"
    "    uint32_t __dst = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __src = mem_r32(c, c->esp + 8u);\n"
    "    if (__dst && __src && __dst < c->mem_size && __src < c->mem_size) {\n"
    "        uint64_t __n = 0u;\n"
    "        while ((uint64_t)__src + __n < c->mem_size && c->mem[__src + __n] != 0u) __n++;\n"
    "        if ((uint64_t)__src + __n < c->mem_size && (uint64_t)__dst + __n + 1u <= c->mem_size) {\n"
    "            memmove(c->mem + __dst, c->mem + __src, __n + 1u);\n"
    "        }\n"
    "    }\n"
    "    c->eax = __dst;\n"
    "    c->eip = cpu_pop32(c);\n"
    "}\n"
    "\n";

// String concatenation within guest memory, bounded like the copy above: both
// terminators must lie inside guest memory and the result must fit.
constexpr std::string_view kBody00636a10 =
    "void sub_00636a10(CpuState *c) {\n"
    "    uint32_t __dst = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __src = mem_r32(c, c->esp + 8u);\n"
    "    if (__dst && __src && __dst < c->mem_size && __src < c->mem_size) {\n"
    "        uint64_t __end = __dst;\n"
    "        while (__end < c->mem_size && c->mem[__end] != 0u) __end++;\n"
    "        uint64_t __n = 0u;\n"
    "        while ((uint64_t)__src + __n < c->mem_size && c->mem[__src + __n] != 0u) __n++;\n"
    "        if (__end < c->mem_size && (uint64_t)__src + __n < c->mem_size && __end + __n + 1u <= c->mem_size) {\n"
    "            memmove(c->mem + __end, c->mem + __src, __n + 1u);\n"
    "        }\n"
    "    }\n"
    "    c->eax = __dst;\n"
    "    c->eip = cpu_pop32(c);\n"
    "}\n"
    "\n";

// Camera set-up: copies the mode's camera record and widens its zoom range by
// the scale from UMBRA_MAX_ZOOM (default 2, clamped to [1, 5]). The scaled
// maximum saturates at the 32-bit range.
constexpr std::string_view kBody00449a30 =
    "extern void win32_input_register_camera(uint32_t cam_va);\n"
    "void sub_00449a30(CpuState *c) {\n"
    "    static int __zoom_ready = 0;\n"
    "    static double __zoom = 2.0;\n"
    "    if (!__zoom_ready) {\n"
    "        const char *__env = getenv(\"UMBRA_MAX_ZOOM\");\n"
    "        __zoom = (__env && __env[0]) ? atof(__env) : 2.0;\n"
    "        if (!(__zoom >= 1.0)) __zoom = 1.0;\n"
    "        if (__zoom > 5.0) __zoom = 5.0;\n"
    "        __zoom_ready = 1;\n"
    "    }\n"
    "    uint32_t __src = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __this = c->ecx;\n"
    "    win32_input_register_camera(__this);\n"
    "    uint32_t __mode = mem_r8(c, __src + 0x96u);\n"
    "    if (__mode > 0u && __mode < 0x13u) {\n"
    "        uint32_t __dst = __this + 0x28u + __mode * 0x98u;\n"
    "        if ((uint64_t)__src + 0x98u <= c->mem_size && (uint64_t)__dst + 0x98u <= c->mem_size) {\n"
    "            memmove(c->mem + __dst, c->mem + __src, 0x98u);\n"
    "            int32_t __min_z = (int32_t)mem_r32(c, __dst + 0x78u);\n"
    "            int32_t __max_z = (int32_t)mem_r32(c, __dst + 0x7cu);\n"
    "            if (__max_z > __min_z && __zoom > 1.0) {\n"
    "                double __scaled = (double)__max_z * __zoom;\n"
    "                int32_t __new_max = __scaled >= 2147483647.0 ? (int32_t)2147483647\n"
    "                                  : __scaled <= -2147483648.0 ? (int32_t)(-2147483647 - 1)\n"
    "                                  : (int32_t)__scaled;\n"
    "                mem_w32(c, __dst + 0x7cu, (uint32_t)__new_max);\n"
    "                fprintf(stderr, \"[recomp-cam] mode=%u zoom=[%d..%d] -> max=%d (x%.2f, spec=%u)\\n\",\n"
    "                        (unsigned)__mode, (int)__min_z, (int)__max_z, (int)__new_max, __zoom,\n"
    "                        (unsigned)mem_r32(c, 0x00759aecu));\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "    c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "}\n"
    "\n";

// The coordinate transforms share one picture: the game's virtual screen is
// 2560 x 1920; on a screen wider than 4:3 the game shows a centred 4:3 region of
// width hw = sh * 4 / 3 starting at hx = (sw - hw) / 2. Products are formed in
// 64 bits and the results cut to 32 bits.

// Window point (the cursor kept at this + 0xAC) to virtual coordinates.
constexpr std::string_view kBody0052c560 =
    "void sub_0052c560(CpuState *c) {\n"
    "    uint32_t __this = c->ecx;\n"
    "    uint32_t __out = mem_r32(c, c->esp + 4u);\n"
    "    int64_t __mx = (int32_t)mem_r32(c, __this + 0xacu);\n"
    "    int64_t __my = (int32_t)mem_r32(c, __this + 0xb0u);\n"
    "    int64_t __sw = (int32_t)mem_r32(c, __this + 0x04u);\n"
    "    int64_t __sh = (int32_t)mem_r32(c, __this + 0x08u);\n"
    "    int64_t __hw = (int32_t)((__sw * 3 > __sh * 4) ? __sh * 4 / 3 : __sw);\n"
    "    int64_t __hx = (int32_t)((__sw - __hw) / 2);\n"
    "    int64_t __vx = (__hw > 0) ? (__mx - __hx) * 2560 / __hw : 0;\n"
    "    int64_t __vy = (__sh > 0) ? __my * 1920 / __sh : 0;\n"
    "    mem_w32(c, __out, (uint32_t)__vx);\n"
    "    mem_w32(c, __out + 4u, (uint32_t)__vy);\n"
    "    c->eax = __out;\n"
    "    c->eip = cpu_pop32(c); c->esp += 4u; return;\n"
    "}\n"
    "\n";

// Screen point to virtual coordinates.
constexpr std::string_view kBody0052c5f0 =
    "void sub_0052c5f0(CpuState *c) {\n"
    "    uint32_t __this = c->ecx;\n"
    "    uint32_t __out = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __in = mem_r32(c, c->esp + 8u);\n"
    "    int64_t __sx = (int32_t)mem_r32(c, __in);\n"
    "    int64_t __sy = (int32_t)mem_r32(c, __in + 4u);\n"
    "    int64_t __sw = (int32_t)mem_r32(c, __this + 0x04u);\n"
    "    int64_t __sh = (int32_t)mem_r32(c, __this + 0x08u);\n"
    "    int64_t __hw = (int32_t)((__sw * 3 > __sh * 4) ? __sh * 4 / 3 : __sw);\n"
    "    int64_t __hx = (int32_t)((__sw - __hw) / 2);\n"
    "    int64_t __vx = (__hw > 0) ? (__sx - __hx) * 2560 / __hw : 0;\n"
    "    int64_t __vy = (__sh > 0) ? __sy * 1920 / __sh : 0;\n"
    "    mem_w32(c, __out, (uint32_t)__vx);\n"
    "    mem_w32(c, __out + 4u, (uint32_t)__vy);\n"
    "    c->eax = __out;\n"
    "    c->eip = cpu_pop32(c); c->esp += 8u; return;\n"
    "}\n"
    "\n";

// Virtual point to screen coordinates; callers that place HUD elements get the
// left offset of the 4:3 region added.
constexpr std::string_view kBody0052c5a0 =
    "void sub_0052c5a0(CpuState *c) {\n"
    "    uint32_t __this = c->ecx;\n"
    "    uint32_t __ret = mem_r32(c, c->esp);\n"
    "    uint32_t __out = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __in = mem_r32(c, c->esp + 8u);\n"
    "    int64_t __vx = (int32_t)mem_r32(c, __in);\n"
    "    int64_t __vy = (int32_t)mem_r32(c, __in + 4u);\n"
    "    int64_t __sw = (int32_t)mem_r32(c, __this + 0x04u);\n"
    "    int64_t __sh = (int32_t)mem_r32(c, __this + 0x08u);\n"
    "    int64_t __hw = (int32_t)((__sw * 3 > __sh * 4) ? __sh * 4 / 3 : __sw);\n"
    "    int64_t __hx = (int32_t)((__sw - __hw) / 2);\n"
    "    int64_t __sx = __vx * __hw / 2560;\n"
    "    int64_t __sy = __vy * __sh / 1920;\n"
    "    /* Add hud_x0 for screen-position callers (minimap, top/bottom HUD, tooltips, etc.) */\n"
    "    if ((__ret >= 0x0041b180u && __ret < 0x0041c000u) ||\n"
    "        (__ret >= 0x0041edc0u && __ret < 0x0041ef50u) ||\n"
    "        (__ret >= 0x0041f480u && __ret < 0x0041f650u) ||\n"
    "        __ret == 0x0041c780u || __ret == 0x00422598u || __ret == 0x004190c0u ||\n"
    "        __ret == 0x0041a085u || __ret == 0x0041a0cfu || __ret == 0x0042867eu ||\n"
    "        __ret == 0x0042a6ddu || __ret == 0x0042adc5u || __ret == 0x00420dfcu ||\n"
    "        __ret == 0x00420e2du || __ret == 0x00420e67u || __ret == 0x00420e9du ||\n"
    "        __ret == 0x00420eceu || __ret == 0x00420effu || __ret == 0x0041431cu ||\n"
    "        __ret == 0x004168beu) {\n"
    "        __sx += __hx;\n"
    "    }\n"
    "    mem_w32(c, __out, (uint32_t)__sx);\n"
    "    mem_w32(c, __out + 4u, (uint32_t)__sy);\n"
    "    c->eax = __out;\n"
    "    c->eip = cpu_pop32(c); c->esp += 8u; return;\n"
    "}\n"
    "\n";

// Virtual rectangle to screen coordinates: full-screen panels (stretched over the
// whole width, the bottom edge pinned to the screen on wide screens), one caller
// that positions inside the 4:3 region itself, and everything else centred.
constexpr std::string_view kBody0052c630 =
    "void sub_0052c630(CpuState *c) {\n"
    "    uint32_t __this = c->ecx;\n"
    "    uint32_t __ret = mem_r32(c, c->esp);\n"
    "    uint32_t __out = mem_r32(c, c->esp + 4u);\n"
    "    uint32_t __in = mem_r32(c, c->esp + 8u);\n"
    "    int64_t __x0 = (int32_t)mem_r32(c, __in);\n"
    "    int64_t __y0 = (int32_t)mem_r32(c, __in + 4u);\n"
    "    int64_t __x1 = (int32_t)mem_r32(c, __in + 8u);\n"
    "    int64_t __y1 = (int32_t)mem_r32(c, __in + 12u);\n"
    "    int64_t __sw = (int32_t)mem_r32(c, __this + 0x04u);\n"
    "    int64_t __sh = (int32_t)mem_r32(c, __this + 0x08u);\n"
    "    int64_t __hw = (int32_t)((__sw * 3 > __sh * 4) ? __sh * 4 / 3 : __sw);\n"
    "    int64_t __hx = (int32_t)((__sw - __hw) / 2);\n"
    "    int64_t __r0, __r1, __r2, __r3;\n"
    "    if (__ret == 0x00405e49u || __ret == 0x00405ea1u || __ret == 0x004171fbu) {\n"
    "        __r0 = __x0 * __sw / 2560;\n"
    "        __r1 = __y0 * __sh / 1920;\n"
    "        __r2 = __x1 * __sw / 2560;\n"
    "        __r3 = (__sw * 3 > __sh * 4) ? __sh : __y1 * __sh / 1920;\n"
    "    } else if (__ret == 0x0042e6f8u) {\n"
    "        __r0 = __x0 * __hw / 2560;\n"
    "        __r1 = __y0 * __sh / 1920;\n"
    "        __r2 = __x1 * __hw / 2560;\n"
    "        __r3 = __y1 * __sh / 1920;\n"
    "    } else {\n"
    "        __r0 = __hx + __x0 * __hw / 2560;\n"
    "        __r1 = __y0 * __sh / 1920;\n"
    "        __r2 = __hx + __x1 * __hw / 2560;\n"
    "        __r3 = __y1 * __sh / 1920;\n"
    "    }\n"
    "    mem_w32(c, __out, (uint32_t)__r0);\n"
    "    mem_w32(c, __out + 4u, (uint32_t)__r1);\n"
    "    mem_w32(c, __out + 8u, (uint32_t)__r2);\n"
    "    mem_w32(c, __out + 12u, (uint32_t)__r3);\n"
    "    c->eax = __out;\n"
    "    c->eip = cpu_pop32(c); c->esp += 8u; return;\n"
    "}\n"
    "\n";

// Pairs a function's entry address with the complete C definition that takes the place of its
// lifted body.
struct HandwrittenBody {
  uint32_t entry_va;
  std::string_view text;
};

// handwritten_body takes the first row with the address; no address occurs twice, so the order is
// free. The name defined in a text has to agree with the address in its row.
constexpr HandwrittenBody kBodies[] = {
    {0x005340F0, kBody005340f0},  // empty routine: plain return
    {0x00636520, kBody00636520},  // pow over the x87 stack
    {0x006193D0, kBody006193d0},  // memmove
    {0x00635A60, kBody00635a60},  // memmove returning the destination
    {0x00636A00, kBody00636a00},  // strcpy
    {0x00636A10, kBody00636a10},  // strcat
    {0x0053BCD0, kBody0053bcd0},  // movie playback through the runtime
    {0x00618BE0, kBody00618be0},  // bounds-checked array accessors
    {0x00618C00, kBody00618c00},
    {0x00618C90, kBody00618c90},
    {0x00449A30, kBody00449a30},  // camera set-up with configurable zoom
    {0x0052C560, kBody0052c560},  // coordinate transforms
    {0x0052C5F0, kBody0052c5f0},
    {0x0052C5A0, kBody0052c5a0},
    {0x0052C630, kBody0052c630},
};

// ---- Screen-dimension loads --------------------------------------------------

constexpr uint32_t kScreenWidthVa = 0x00756EEC;
// The patch texts below spell this address and the width's out as literals, so a change here has
// to be made there too.
constexpr uint32_t kScreenHeightVa = 0x00756EF0;

struct DimensionSite {
  uint32_t entry_va;
  bool height_too;  // false: only the width loads are replaced
};

// may_patch_function reads this table as well, so a row here marks the function as patchable even
// without an entry in kPatches.
constexpr DimensionSite kDimensionSites[] = {
    {0x0040C710, true}, {0x0040CAE0, true}, {0x0040CFE0, true}, {0x0040D310, true},
    {0x0040D450, true}, {0x0040D670, true}, {0x0042E590, false},
};

// ---- Instruction patches -------------------------------------------------------

constexpr std::string_view kPatchSetupLayout =
    "    if (c->esi == 0x0068f708u) { mem_w32(c, c->esi + 0x10u, 1u);"
    " mem_w32(c, c->esi + 0x14u, 33u);"
    " } else if (c->esi == 0x0068f73cu || c->esi == 0x0068f770u) { mem_w32(c, c->esi + 0x10u, "
    "11u); mem_w32(c, c->esi + 0x14u, 51u); }\n";

// The goto needs the label L_00406eba in the same C function, so this text compiles only inside
// the body generated for 0x00406DF0. When taken, it also passes over the instruction at 0x00406E5E
// that it stands before.
constexpr std::string_view kPatchBorderScroll =
    "    if (recomp_cfg_disable_border_scroll()) goto L_00406eba;\n";

// Scales, in place, the two signed words behind the pointer at the top of the guest stack. This
// relies on the stack as it is at 0x0040704E; elsewhere the same text would change other memory.
// esp is left as it was.
constexpr std::string_view kPatchKeyPanVelocity =
    "    { uint32_t __p = mem_r32(c, c->esp);"
    " mem_w32(c, __p + 0u, (uint32_t)recomp_scale_key_pan_vel((int32_t)mem_r32(c, __p + 0u)));"
    " mem_w32(c, __p + 4u, (uint32_t)recomp_scale_key_pan_vel((int32_t)mem_r32(c, __p + 4u)));"
    " }\n";

// Gives ebx the width of the centred 4:3 region. 1920 x 1080 is wider (5760 against 4320) and
// gives 1080 * 4 / 3 = 1440; 1024 x 768 is equal (3072 on both sides) and keeps 1024. Multiplying
// crosswise avoids a rounded ratio.
constexpr std::string_view kPatchViewWidthEbx =
    "    { int32_t __sw = (int32_t)mem_r32(c, c->ebp + 0x10cau), __sh = (int32_t)mem_r32(c, "
    "c->ebp + 0x10ceu); c->ebx = (uint32_t)((__sw * 3 > __sh * 4) ? (__sh * 4 / 3) : __sw); }\n";

// Stands in for push ecx, with the region's left offset added. At 1920 x 1080 the offset is (1920
// - 1440) / 2 = 240, so an ecx of 100 is pushed as 340. The register itself keeps its value for
// later code.
constexpr std::string_view kPatchCentredPushEcx =
    "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
    "0x00756ef0u), __hw = (__sw * 3 > __sh * 4) ? (__sh * 4 / 3) : __sw, __hx = (__sw - __hw) "
    "/ 2; cpu_push32(c, (uint32_t)((int32_t)c->ecx + __hx)); }\n";

// Puts the constant 480 in edi in place of a lea whose displacement 0xFFFFF7E0 is -2080 as a
// signed number; 480 is what that lea would give for 2560.
constexpr std::string_view kPatchLeaEdi =
    "    c->edi = 0x000001e0u;\n";

// Right edge of the centred region: 240 + 1440 = 1680 at 1920 x 1080. On a 4:3 screen it equals
// the full width.
constexpr std::string_view kPatchRightEdgeEbx =
    "    { int32_t __sw = (int32_t)mem_r32(c, c->esi + 0x10cau), __sh = (int32_t)mem_r32(c, "
    "c->esi + 0x10ceu), __hw = (__sw * 3 > __sh * 4) ? (__sh * 4 / 3) : __sw;"
    " c->ebx = (uint32_t)((__sw - __hw) / 2 + __hw); }\n";

// Takes ebx - esi as the room left and stores it at esp + 0x2c only when it is positive and less
// than the word at esp + 0x18. With ebx 1680 and esi 1600, a width of 128 is cut to 80, while a
// width of 64 changes nothing.
constexpr std::string_view kPatchClipRemainder =
    "    { int32_t __rem = (int32_t)c->ebx - (int32_t)c->esi;"
    " int32_t __tw = (int32_t)mem_r32(c, c->esp + 0x18u);"
    " if (__rem > 0 && __rem < __tw) mem_w32(c, c->esp + 0x2cu, (uint32_t)__rem); }\n";

// Pushes edx plus the product of two fields times 4: fields of 256 and 16 add 16384. As an instead
// patch it has to leave the stack as the following code expects, with exactly one more word.
constexpr std::string_view kPatchPushPitch =
    "    cpu_push32(c, (uint32_t)(c->edx + mem_r32(c, c->ebx + 0x0000027fu) * mem_r32(c, "
    "c->ebx + 0x00000283u) * 4u));\n";

// Stores the base that kPatchRowAddress, at a higher address in the same function, reads back from
// ebx + 4, so the two belong together. The instruction at 0x0042C85D still runs after it.
constexpr std::string_view kPatchStoreRowBase =
    "    mem_w32(c, c->ebx + 0x00000004u, (uint32_t)(c->eax + mem_r32(c, c->ebx + "
    "0x00000293u)));\n";

// Computes the address of a 4-byte entry without reading it: base 0x2000 and index 5 give 0x2014.
constexpr std::string_view kPatchRowAddress =
    "    c->ecx = (uint32_t)(mem_r32(c, c->ebx + 0x00000004u) + (c->eax * 4u));\n";

// Turns a screen x into one relative to the centred region: at 1920 x 1080, 1000 becomes 760. It
// applies only when esi is edi + 0x2737. An x left of the region, below 240 here, stays as it is.
constexpr std::string_view kPatchHudClick =
    "    if (c->esi == c->edi + 0x00002737u) { int32_t __sw = (int32_t)mem_r32(c, c->edi + "
    "0x10cau), __sh = (int32_t)mem_r32(c, c->edi + 0x10ceu), __hw = (__sw * 3 > __sh * 4) ? "
    "(__sh * 4 / 3) : __sw, __hx = (__sw - __hw) / 2;"
    " int32_t __x = (int32_t)mem_r32(c, c->esp + 0xccu);"
    " if (__hx > 0 && __x >= __hx) mem_w32(c, c->esp + 0xccu, (uint32_t)(__x - __hx)); }\n";

// Reads the entry itself, unlike kPatchRowAddress. eax is both index and result, which works
// because the index is used before the assignment.
constexpr std::string_view kPatchLoadEsiEntry =
    "    c->eax = mem_r32(c, (uint32_t)(mem_r32(c, c->esi + 0x00000004u) + (c->eax * 4u)));\n";

// As kPatchLoadEsiEntry, with the base taken through edi and the index from edx.
constexpr std::string_view kPatchLoadEdiEntry =
    "    c->eax = mem_r32(c, (uint32_t)(mem_r32(c, c->edi + 0x00000004u) + (c->edx * 4u)));\n";

constexpr std::string_view kPatchKeyPanTime =
    "    c->edi = recomp_scale_key_pan_dt(c->edi);\n";

// Used in two functions, at three addresses in all. eax gets the 4:3 width only when the setting
// is on and the screen is wider than 4:3, otherwise the full width: 1440 or 1920 at 1920 x 1080.
constexpr std::string_view kPatchFovWidth =
    "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
    "0x00756ef0u); c->eax = (uint32_t)((recomp_cfg_hor_plus_fov() && __sw * 3 > __sh * 4) ? "
    "(__sh * 4 / 3) : __sw); }\n";

// Replaces an idiv by the screen width in esi. It ignores the prepared dividend and reads the
// cursor x again, then maps it to the 2560-wide virtual screen: at 1920 x 1080, x 960 gives (960 -
// 240) * 2560 / 1440 = 1280, the middle. The product is 64-bit so that it cannot overflow, and a
// region width of zero or less gives 0 instead of a division by zero.
constexpr std::string_view kPatchCursorIdivEsi =
    "    { int32_t __sw = (int32_t)c->esi, __sh = (int32_t)mem_r32(c, 0x00756ef0u), __hw = "
    "(__sw * 3 > __sh * 4) ? (__sh * 4 / 3) : __sw, __hx = (__sw - __hw) / 2, __mx = "
    "(int32_t)mem_r32(c, c->ecx + 0xacu);"
    " c->eax = (__hw > 0) ? (uint32_t)(int32_t)((int64_t)(__mx - __hx) * 2560 / __hw) : 0u; }\n";

// Same mapping, with the width in ecx and the cursor x at esp + 0x24. An x left of the region
// comes out negative: x 0 at 1920 x 1080 gives -426, cut toward zero.
constexpr std::string_view kPatchCursorIdivEcx =
    "    { int32_t __sw = (int32_t)c->ecx, __sh = (int32_t)mem_r32(c, 0x00756ef0u), __hw = "
    "(__sw * 3 > __sh * 4) ? (__sh * 4 / 3) : __sw, __hx = (__sw - __hw) / 2, __mx = "
    "(int32_t)mem_r32(c, c->esp + 0x24u);"
    " c->eax = (__hw > 0) ? (uint32_t)(int32_t)((int64_t)(__mx - __hx) * 2560 / __hw) : 0u; }\n";

// Changes the rectangle whose address is at the top of the guest stack. It acts only when the
// difference of the words at 0x0079d058 and 0x0079d050 is positive and no more than the 4:3 width.
// Both x edges then move by the same offset, which keeps the width: at 1920 x 1080, 300 to 500
// becomes 60 to 260. A left edge below the offset leaves both alone, so it never turns negative.
constexpr std::string_view kPatchScissorRect =
    "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
    "0x00756ef0u), __hw = (__sw * 3 > __sh * 4) ? (__sh * 4 / 3) : __sw, __hx = (__sw - __hw) "
    "/ 2, __sfw = (int32_t)mem_r32(c, 0x0079d058u) - (int32_t)mem_r32(c, 0x0079d050u);"
    " if (__hx > 0 && __sfw > 0 && __sfw <= __hw) { uint32_t __r = mem_r32(c, c->esp);"
    " int32_t __x0 = (int32_t)mem_r32(c, __r + 0u), __x1 = (int32_t)mem_r32(c, __r + 8u);"
    " if (__x0 >= __hx) { mem_w32(c, __r + 0u, (uint32_t)(__x0 - __hx));"
    " mem_w32(c, __r + 8u, (uint32_t)(__x1 - __hx)); } } }\n";

// Same condition as kPatchScissorRect, for a single x at esp + 0x1c. Both serve function
// 0x0054F160, so a change to the condition belongs in both.
constexpr std::string_view kPatchScissorX =
    "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
    "0x00756ef0u), __hw = (__sw * 3 > __sh * 4) ? (__sh * 4 / 3) : __sw, __hx = (__sw - __hw) "
    "/ 2, __sfw = (int32_t)mem_r32(c, 0x0079d058u) - (int32_t)mem_r32(c, 0x0079d050u);"
    " if (__hx > 0 && __sfw > 0 && __sfw <= __hw) { int32_t __x0 = (int32_t)mem_r32(c, c->esp "
    "+ 0x1cu); if (__x0 >= __hx) mem_w32(c, c->esp + 0x1cu, (uint32_t)(__x0 - __hx)); } }\n";

// An unconditional jump: the instruction at 0x005AC272 is not reached through this point. The
// generated function has to contain the label.
constexpr std::string_view kPatchSkipIntro =
    "    goto L_005ac28b;\n";

constexpr std::string_view kPatchForceFlag =
    "    mem_w8(c, (uint32_t)(c->esi + 0x00000038u), 1u);\n";

// Clears the bit of value 2 and keeps the others, so 7 becomes 5. Without the null test the write
// would land at guest address 0xc.
constexpr std::string_view kPatchClearBit =
    "    { uint32_t __sm = mem_r32(c, (uint32_t)(c->esi + 0x0000000cu));"
    " if (__sm) mem_w32(c, __sm + 0x0000000cu, mem_r32(c, __sm + 0x0000000cu) & ~2u); }\n";

// The slots written are at least 8 bytes apart, so the 4 bytes after each one keep their value.
// The instruction at 0x00560810 still runs afterwards.
constexpr std::string_view kPatchKeyBindings =
    "    mem_w32(c, c->esi + 0x000002e3u, 0x00000011u); /* Up: DIK_W */\n"
    "    mem_w32(c, c->esi + 0x000002ebu, 0x0000001fu); /* Down: DIK_S */\n"
    "    mem_w32(c, c->esi + 0x000002f3u, 0x0000001eu); /* Left: DIK_A */\n"
    "    mem_w32(c, c->esi + 0x000002fbu, 0x00000020u); /* Right: DIK_D */\n"
    "    mem_w32(c, c->esi + 0x00000313u, 0x00000010u); /* Rotate Left: DIK_Q */\n"
    "    mem_w32(c, c->esi + 0x0000031bu, 0x00000012u); /* Rotate Right: DIK_E */\n"
    "    mem_w32(c, c->esi + 0x00000383u, 0x00000015u); /* Toggle Ally Window: DIK_Y */\n";

// Builds a trigger on one address; the 0 marks the second slot as unused.
constexpr Trigger at(uint32_t address) { return Trigger{{address, 0}}; }

// Checked first, by its address alone, in whatever function it is met.
constexpr PatchEntry kFirstPatch{0x0040C710, at(0x0040C83E), PatchKind::Before, kPatchSetupLayout};

// The patches of each function, in the order in which they are tried.
const PatchEntry kPatches[] = {
    {0x00406DF0, at(0x00406E5E), PatchKind::Before, kPatchBorderScroll},
    {0x00406DF0, at(0x0040704E), PatchKind::Before, kPatchKeyPanVelocity},
    {0x00418EE0, {{}, Mnemonic::MOV, Reg::EBX, 0x10CA}, PatchKind::Instead, kPatchViewWidthEbx},
    {0x00418EE0, {{0x00419041, 0}, Mnemonic::PUSH, Reg::ECX}, PatchKind::Instead,
     kPatchCentredPushEcx},
    {0x00418EE0, {{}, Mnemonic::LEA, Reg::EDI, 0xFFFFF7E0}, PatchKind::Instead, kPatchLeaEdi},
    {0x004224B0, {{}, Mnemonic::MOV, Reg::EBX, 0x10CA}, PatchKind::Instead, kPatchRightEdgeEbx},
    {0x004224B0, at(0x004225A9), PatchKind::Before, kPatchClipRemainder},
    {0x0042C7D0, at(0x0042C838), PatchKind::Instead, kPatchPushPitch},
    {0x0042C7D0, at(0x0042C85D), PatchKind::Before, kPatchStoreRowBase},
    {0x0042C7D0, at(0x0042C8A2), PatchKind::Instead, kPatchRowAddress},
    {0x0042CB60, at(0x0042CBE8), PatchKind::Before, kPatchHudClick},
    {0x0042CDF0, at(0x0042CE95), PatchKind::Instead, kPatchLoadEsiEntry},
    {0x0042CEE0, at(0x0042CF82), PatchKind::Instead, kPatchLoadEdiEntry},
    {0x00442140, at(0x00442182), PatchKind::Before, kPatchKeyPanTime},
    {0x0044D8F0, at(0x0044DA16), PatchKind::Instead, kPatchFovWidth},
    {0x0052BFC0, {{}, Mnemonic::IDIV, Reg::ESI}, PatchKind::Instead, kPatchCursorIdivEsi},
    {0x0052C0A0, {{}, Mnemonic::IDIV, Reg::ECX}, PatchKind::Instead, kPatchCursorIdivEcx},
    {0x0054F160, at(0x0054F259), PatchKind::Before, kPatchScissorRect},
    {0x0054F160, at(0x0054F364), PatchKind::Before, kPatchScissorX},
    {0x005604C0, at(0x00560810), PatchKind::Before, kPatchKeyBindings},
    {0x00598880, {{0x00598CDD, 0x00598FFE}}, PatchKind::Instead, kPatchFovWidth},
    {0x005AC250, at(0x005AC272), PatchKind::Before, kPatchSkipIntro},
    {0x0060D630, at(0x0060D64A), PatchKind::Before, kPatchForceFlag},
    {0x006183F0, at(0x0061840C), PatchKind::Before, kPatchClearBit},
};

int memory_operand_index(const Instruction& insn) {
  // Capped by the array's size, so a larger operand count cannot lead past its end.
  const size_t count = std::min<size_t>(insn.op_count, insn.ops.size());
  for (size_t i = 0; i < count; ++i) {
    if (insn.ops[i].kind == OpKind::Memory) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// All conditions that are set must hold, and an unset one matches anything. {{}, MOV, EBX, 0x10CA}
// takes a mov into ebx from that displacement at whatever address, while {{0x00598CDD,
// 0x00598FFE}} takes whatever instruction stands at either address. The first address decides
// whether addresses are tested at all, so a lone address goes in the first slot.
bool trigger_matches(const Trigger& t, const Instruction& insn) {
  if (t.addresses[0] != 0 && insn.address != t.addresses[0] && insn.address != t.addresses[1]) {
    return false;
  }
  if (t.mnemonic != Mnemonic::INVALID && insn.mnemonic != t.mnemonic) return false;
  if (t.reg0 != Reg::None) {
    // The register has to be operand 0 itself; one used inside a memory operand does not count.
    if (insn.op_count < 1 || insn.ops[0].kind != OpKind::Register || insn.ops[0].reg != t.reg0) {
      return false;
    }
  }
  if (t.displacement) {
    const int mem = memory_operand_index(insn);
    // For mov the memory operand must be the source, so a load matches and a store to the same
    // displacement does not. Other mnemonics may have it in either place.
    if (mem < 0 || (t.mnemonic == Mnemonic::MOV && mem != 1)) return false;
    if (insn.mem.displacement != *t.displacement) return false;
  }
  return true;
}

// A configured body wins over a built-in one for the same address. The result is a view, so a
// configured text has to stay alive while it is used.
std::optional<std::string_view> handwritten_body(uint32_t entry_va, const ConfigTables* config) {
  if (config != nullptr) {
    if (const auto it = config->bodies.find(entry_va); it != config->bodies.end()) return it->second;
  }
  for (const HandwrittenBody& body : kBodies) {
    if (body.entry_va == entry_va) return body.text;
  }
  return std::nullopt;
}

// Accepts only mov of an absolute address into a register, in the listed functions; anything else
// gives no replacement.
std::optional<std::string> screen_dimension_replacement(uint32_t entry_va, const Instruction& insn) {
  const DimensionSite* site = nullptr;
  for (const DimensionSite& s : kDimensionSites) {
    if (s.entry_va == entry_va) site = &s;
  }
  if (site == nullptr || insn.mnemonic != Mnemonic::MOV || insn.op_count != 2) return std::nullopt;
  if (insn.ops[0].kind != OpKind::Register || insn.ops[1].kind != OpKind::Memory) return std::nullopt;
  // With a base or index register the same displacement would reach some other address.
  if (insn.mem.base != Reg::None || insn.mem.index != Reg::None) return std::nullopt;
  const char* value = nullptr;
  // The names `__sw` and `__sh` in these calls are the locals declared by the text returned at the
  // end. In function 0x0042E590 a height load ends in the last branch and is not replaced.
  if (insn.mem.displacement == kScreenWidthVa) {
    value = "win32_cursor_ref_dim(__sw, __sh, false)";
  } else if (insn.mem.displacement == kScreenHeightVa && site->height_too) {
    value = "win32_cursor_ref_dim(__sw, __sh, true)";
  } else {
    return std::nullopt;
  }
  // Gives the assignment without its semicolon, which the format below adds.
  const auto write = register_write(insn.ops[0].reg, value);
  if (!write) return std::nullopt;
  return formatf(
      "    { int32_t __sw = (int32_t)mem_r32(c, 0x00756eecu), __sh = (int32_t)mem_r32(c, "
      "0x00756ef0u); %s; }\n",
      write->c_str());
}

// A quick test of the built-in tables by function: true means that a patch may apply, not that an
// instruction matches. Hand-written bodies and configured patches are not considered. The range is
// half open, so a function ending at 0x0040C83E does not hold the first patch.
bool may_patch_function(uint32_t entry_va, uint32_t end_va) {
  for (const DimensionSite& s : kDimensionSites) {
    if (s.entry_va == entry_va) return true;
  }
  for (const PatchEntry& p : kPatches) {
    if (p.entry_va == entry_va) return true;
  }
  // The first patch is matched by its address in whatever function holds it.
  const auto& at = kFirstPatch.trigger.addresses;
  // Without an address the first patch could match in whatever function is asked about.
  if (at[0] == 0) return true;
  for (const uint32_t a : at) {
    if (a != 0 && a >= entry_va && a < end_va) return true;
  }
  return false;
}

// Appends to `out` without clearing it. Before patches collect in table order until an instead
// patch, which is added and ends the search, so moving a row can change the result. kFirstPatch is
// a before patch, so the table is still searched after it matches.
void matching_patches(uint32_t entry_va, const Instruction& insn, std::vector<PatchText>& out) {
  // An instead patch ends the instruction's handling, so nothing after it applies.
  auto take = [&](const PatchEntry& p) {
    out.push_back(PatchText{p.kind, p.text});
    return p.kind == PatchKind::Instead;
  };
  if (trigger_matches(kFirstPatch.trigger, insn) && take(kFirstPatch)) return;
  for (const PatchEntry& p : kPatches) {
    // The order of the tests matters: take appends, so it may run only after the function and the
    // trigger have matched.
    if (p.entry_va == entry_va && trigger_matches(p.trigger, insn) && take(p)) return;
  }
}

// Follows the same rule for the configuration's patches, in their own order, and tells whether one
// matched. Without a configuration `out` stays untouched.
bool matching_config_patches(const ConfigTables* config, uint32_t entry_va, const Instruction& insn,
                             std::vector<PatchText>& out) {
  if (config == nullptr) return false;
  bool any = false;
  for (const PatchEntry& p : config->patches) {
    if (p.entry_va != entry_va || !trigger_matches(p.trigger, insn)) continue;
    any = true;
    out.push_back(PatchText{p.kind, p.text});
    if (p.kind == PatchKind::Instead) break;
  }
  return any;
}

// Compares the function address only, so true does not promise that a trigger matches.
bool config_patches_function(const ConfigTables* config, uint32_t entry_va) {
  if (config == nullptr) return false;
  return std::any_of(config->patches.begin(), config->patches.end(),
                     [&](const PatchEntry& p) { return p.entry_va == entry_va; });
}

}  // namespace umbra
