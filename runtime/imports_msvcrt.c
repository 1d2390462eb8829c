/* msvcrt.dll: what MinGW's C and C++ start-up code and libraries import.
 * Its variables (_iob, __initenv, _environ ...) are guest storage with their
 * real layout; the streams and formatted I/O are in crt_stdio.c and
 * crt_format.c. The "C" locale throughout; local time is UTC. */
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "crt_stdio.h"
#include "host_imports.h"
#include "host_platform.h"
#include "recomp_dispatch.h"
#include "recomp_status.h"
#include "text_codec.h"

/* Expands to a host_arg call on the variable named c, so it works only in functions whose CpuState
   parameter has that name. Index 0 is the leftmost 32-bit argument; a double or a 64-bit integer
   takes two indices. Each use fetches the argument again, so an expression with two ARG(0) reads
   it twice. */
#define ARG(i) host_arg(c, i)
#define MAX_ATEXIT 256

/* The numbers guest code sees in errno. They are spelled out so that the host's own errno values
   never leak into guest memory, and they match the positions of the messages in crt_error_text. */
enum { E_RANGE = 34, E_INVAL = 22, E_NOMEM = 12 };

/* Guest variables, one block (crt_data_init). */
static struct {
    /* These fields hold guest addresses, not values: errno_ is where the guest's errno lives, and
       reading it takes a mem_r32. msvcrt_init_data fills them. errno_ doubles as the mark that
       this has happened, since 0 means the block has not been made yet. */
    uint32_t errno_, fmode, commode, mb_cur_max, argc, argv, env_, initenv, acmdln, wcmdln;
    uint32_t pctype_ptr, ctype, lconv, tm, time32, osver, winver, winmajor, winminor, wenviron;
    /* strtok_next is the guest address where the next strtok(NULL, ...) goes on, 0 when nothing is
       left. The two buffers are static storage in the C sense: each call to strerror or asctime
       overwrites the text the previous one returned. */
    uint32_t strtok_next, asctime_buf, strerror_buf, lc_name;
} g_va;
/* Guest function addresses in order of registration; run_atexit takes them from the top, so the
   last registered runs first. */
static uint32_t g_atexit[MAX_ATEXIT];
static unsigned g_atexit_count;
/* Starts at 1 because C requires rand without a prior srand to behave as after srand(1). */
static uint32_t g_rand_seed = 1;
/* Handler per signal number: 0 is the default action, 1 means ignore, and other values are guest
   function addresses. signal and raise check for a number below 32 before indexing. */
static uint32_t g_signal[32];
/* Taken once in msvcrt_init; clock measures from here. */
static uint64_t g_start_ns;
/* The row functions of the data imports take no parameters, so the CPU state they need for guest
   memory is kept here. msvcrt_init has to set it before ensure runs. */
static CpuState *g_cpu;

/* Sets EAX and leaves EDX alone. Functions with a 64-bit result, such as _time64 or _strtoi64,
   write the high half to EDX themselves. */
static void ret(CpuState *c, uint32_t v) { c->eax = v; }
/* A cdecl function returns a double in ST(0), so the value is pushed on the guest's x87 stack and
   EAX is not touched. */
static void ret_double(CpuState *c, double v) { fpu_push(c, v); }
/* The index counts 32-bit slots, not parameters, and the 4 skips the return address at ESP. In
   pow(x, y), x is at index 0 and y at index 2, because x fills slots 0 and 1. */
static double arg_double(CpuState *c, unsigned i) { return mem_rf64(c, c->esp + 4u + 4u * i); }

/* ---- Variables ---- */

static uint32_t var_iob(void) { return crt_stdio_iob(); }
/* The functions of this group give the guest address of a variable. The VAR wrappers below turn
   them into the row functions that the DATA entries of k_rows name. */
static uint32_t var_initenv(void) { return g_va.initenv; }
static uint32_t var_environ(void) { return g_va.env_; }
static uint32_t var_mb_cur_max(void) { return g_va.mb_cur_max; }
static uint32_t var_acmdln(void) { return g_va.acmdln; }
static uint32_t var_wcmdln(void) { return g_va.wcmdln; }
static uint32_t var_fmode(void) { return g_va.fmode; }
static uint32_t var_commode(void) { return g_va.commode; }
static uint32_t var_pctype(void) { return g_va.pctype_ptr; }
static uint32_t var_ctype(void) { return g_va.ctype; }
static uint32_t var_argc(void) { return g_va.argc; }
static uint32_t var_argv(void) { return g_va.argv; }
static uint32_t var_osver(void) { return g_va.osver; }
static uint32_t var_winver(void) { return g_va.winver; }
static uint32_t var_winmajor(void) { return g_va.winmajor; }
static uint32_t var_winminor(void) { return g_va.winminor; }

/* The __p_ functions return the address of the variable, the same one the data import gives, so a
   guest that writes through either route sees the change through the other. */
static void host___p__fmode(CpuState *c) { ret(c, g_va.fmode); }
static void host___p__commode(CpuState *c) { ret(c, g_va.commode); }
static void host___p__acmdln(CpuState *c) { ret(c, g_va.acmdln); }
static void host___p__wcmdln(CpuState *c) { ret(c, g_va.wcmdln); }
static void host___p__environ(CpuState *c) { ret(c, g_va.env_); }
static void host___p___initenv(CpuState *c) { ret(c, g_va.initenv); }
static void host___p___argc(CpuState *c) { ret(c, g_va.argc); }
static void host___p___argv(CpuState *c) { ret(c, g_va.argv); }
static void host___p__pctype(CpuState *c) { ret(c, g_va.pctype_ptr); }
/* Unlike __p__pctype, which returns the address of the pointer variable, this one returns the
   pointer's current value, hence the extra read. */
static void host___pctype_func(CpuState *c) { ret(c, mem_r32(c, g_va.pctype_ptr)); }
static void host___p___mb_cur_max(CpuState *c) { ret(c, g_va.mb_cur_max); }
/* Returns the value itself, while __p___mb_cur_max returns its address. It is 1 because the "C"
   locale has no multibyte characters. */
static void host____mb_cur_max_func(CpuState *c) { ret(c, 1); }
static void host___iob_func(CpuState *c) { ret(c, crt_stdio_iob()); }
static void host__errno(CpuState *c) { ret(c, g_va.errno_); }

/* Writes the guest's errno, not the host's. The slot must exist, so msvcrt_init_data has to have
   run. */
static void set_errno(CpuState *c, int e) { mem_w32(c, g_va.errno_, (uint32_t)e); }

/* A guest copy of a host string. */
static uint32_t guest_strdup(CpuState *c, const char *s) {
    /* The terminator is counted, so an empty string still takes one byte. The memory comes from
       host_alloc, not from the block heap that the guest's malloc and free use, and nothing here
       releases it. */
    const uint32_t n = (uint32_t)strlen(s) + 1u;
    const uint32_t va = host_alloc(c, n, 0);
    memcpy(host_ptr(c, va, n, "copy"), s, n);
    return va;
}

/* Splits the command line as msvcrt does: blanks separate, "..." quotes,
 * 2n backslashes before a quote make n and a quote, 2n+1 make n and a
 * literal quote. */
static uint32_t split_command_line(CpuState *c, const char *line, uint32_t *argv_va) {
    /* A guest copy is made of each argument as it is found, and the pointer array is allocated at
       the end, when the count is known. Returns argc and stores the array's address through
       argv_va. */
    uint32_t argc = 0;
    /* Room for 1023 arguments and the closing null pointer; parsing stops at 1023 and ignores the
       rest of the line. */
    uint32_t list[1024];
    const char *p = line;
    /* One buffer serves each argument in turn. The line's length plus one is enough, because no
       rule below writes more characters than it consumes. */
    char *arg = malloc(strlen(line) + 1u);
    if (!arg) host_stop(c, "out of host memory");
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p || argc == 1023) break;
        size_t n = 0;
        /* Quotes toggle this flag and are not copied, so they can begin or end in the middle of an
           argument: a" b"c gives the single argument a bc. An argument written as "" comes out as
           an empty string, not as nothing. */
        int quoted = 0;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t k = 0;
                /* The whole run of backslashes is counted first, since its meaning depends on
                   whether a quote follows it. */
                while (*p == '\\') { p++; k++; }
                if (*p == '"') {
                    /* With two backslashes before a quote, k is 2: one backslash is written and
                       the quote is left in place for the next turn of the loop, which treats it as
                       a delimiter. */
                    for (size_t i = 0; i < k / 2; i++) arg[n++] = '\\';
                    /* With an odd count the quote is text and is consumed here, so it cannot
                       toggle quoting. For k = 3 the output is one backslash and a quote. */
                    if (k % 2) { arg[n++] = '"'; p++; }
                } else {
                    /* Backslashes with no quote after them are ordinary characters, so a path such
                       as C:\dir\file passes through unchanged. */
                    for (size_t i = 0; i < k; i++) arg[n++] = '\\';
                }
            } else if (*p == '"') {
                p++;
                /* Inside quotes a doubled quote stands for one literal quote and quoting goes on:
                   "a""b" gives a"b. */
                if (quoted && *p == '"') { arg[n++] = '"'; p++; }
                else quoted = !quoted;
            } else {
                arg[n++] = *p++;
            }
        }
        arg[n] = 0;
        list[argc++] = guest_strdup(c, arg);
    }
    free(arg);
    /* argv[argc] must be a null pointer. The copy loop below runs to i == argc inclusive so that
       it reaches the guest too. */
    list[argc] = 0;
    *argv_va = host_alloc(c, 4u * (argc + 1u), 1);
    for (uint32_t i = 0; i <= argc; i++) mem_w32(c, *argv_va + 4u * i, list[i]);
    return argc;
}

/* Builds the guest's envp: one pointer per host entry, each to a guest copy of its NAME=value
   text. Only the n entries are written, so the array relies on its block starting out zeroed for
   the null pointer that ends it; getenv walks until that null. */
static uint32_t environment_array(CpuState *c) {
    uint32_t n = 0;
    char **env = host_environment();
    for (char **e = env; e && *e; e++) n++;
    const uint32_t va = host_alloc(c, 4u * (n + 1u), 1);
    for (uint32_t i = 0; i < n; i++) mem_w32(c, va + 4u * i, guest_strdup(c, env[i]));
    return va;
}

static void build_ctype(CpuState *c) {
    /* _ctype: 257 entries from EOF; _pctype points at entry 0. */
    g_va.ctype = host_alloc(c, 2u * 257u + 2u * 256u, 1);
    /* Only ASCII gets class bits; the entries for 128 to 255 and the one for EOF are never written
       and have to be zero already, which makes those characters belong to no class. As an example,
       'A' gets 0x101 from isupper and 0x80 from isxdigit, together 0x181. */
    for (uint32_t ch = 0; ch < 128; ch++) {
        uint16_t t = 0;
        if (isupper((int)ch)) t |= 0x101;
        if (islower((int)ch)) t |= 0x102;
        if (isdigit((int)ch)) t |= 0x4;
        if (isspace((int)ch)) t |= 0x8;
        if (ispunct((int)ch)) t |= 0x10;
        if (iscntrl((int)ch)) t |= 0x20;
        /* The blank bit is tested by hand. A space ends up with 0x48 (space and blank), a tab with
           0x68, because it is a control character as well. */
        if (ch == ' ' || ch == '\t') t |= 0x40;
        if (isxdigit((int)ch)) t |= 0x80;
        /* The extra 2 skips the EOF entry, so character ch lies at byte offset 2 + 2 * ch; 'A'
           (65) is at offset 132. */
        mem_w16(c, g_va.ctype + 2u + 2u * ch, t);
    }
    /* The pointer variable takes the address of entry 0, one entry past the table's start, so that
       indexing it with -1 lands on the EOF entry. */
    mem_w32(c, g_va.pctype_ptr, g_va.ctype + 2u);
}

static void build_lconv(CpuState *c) {
    const uint32_t dot = guest_strdup(c, "."), empty = guest_strdup(c, "");
    g_va.lconv = host_alloc(c, 48, 1);
    /* The 48 bytes are ten string pointers followed by eight single-byte fields. Only the first
       pointer, the decimal point, has text; the other nine share one empty string. */
    for (uint32_t i = 0; i < 10; i++) mem_w32(c, g_va.lconv + 4u * i, i == 0 ? dot : empty);
    /* CHAR_MAX is how C's localeconv says that a numeric formatting property is not available in
       this locale. */
    for (uint32_t i = 40; i < 48; i++) mem_w8(c, g_va.lconv + i, 127); /* CHAR_MAX */
}

/* Order matters here. The slots need their addresses before anything is stored through them,
   build_ctype writes through pctype_ptr, and the stream code at the end is handed the fmode and
   errno addresses. */
static void msvcrt_init_data(CpuState *c) {
    /* One 4-byte guest variable per entry. A new scalar variable needs a field in g_va and an
       entry here; without the entry its address would stay 0. */
    uint32_t *slots[] = {&g_va.errno_, &g_va.fmode, &g_va.commode, &g_va.mb_cur_max, &g_va.argc,
                         &g_va.argv, &g_va.env_, &g_va.initenv, &g_va.acmdln, &g_va.wcmdln,
                         &g_va.pctype_ptr, &g_va.osver, &g_va.winver, &g_va.winmajor,
                         &g_va.winminor, &g_va.wenviron, &g_va.time32};
    const uint32_t block = host_alloc(c, 4u * (uint32_t)(sizeof slots / sizeof slots[0]), 1);
    /* Hands out consecutive addresses: errno_ gets block + 0, fmode block + 4, and so on. After
       the first pass ensure already regards the data as made. */
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; i++) *slots[i] = block + 4u * (uint32_t)i;
    mem_w32(c, g_va.mb_cur_max, 1);
    mem_w32(c, g_va.acmdln, g_host.cmdline_va);
    /* The version variables agree with one another: winver 0x0601 is major 6 in the high byte and
       minor 1 in the low byte, as stored in the two slots after it. */
    mem_w32(c, g_va.osver, 7601);
    mem_w32(c, g_va.winver, 0x0601);
    mem_w32(c, g_va.winmajor, 6);
    mem_w32(c, g_va.winminor, 1);
    g_va.tm = host_alloc(c, 36, 1);
    g_va.asctime_buf = host_alloc(c, 32, 1);
    g_va.strerror_buf = host_alloc(c, 128, 1);
    g_va.lc_name = guest_strdup(c, "C");
    build_ctype(c);
    build_lconv(c);
    uint32_t argv;
    const uint32_t argc = split_command_line(c, host_str(c, g_host.cmdline_va, "command line"), &argv);
    mem_w32(c, g_va.argc, argc);
    mem_w32(c, g_va.argv, argv);
    const uint32_t env = environment_array(c);
    mem_w32(c, g_va.env_, env);
    /* __initenv and _environ start out with the same array, so an entry changed in place shows
       through both, while assigning a new array to one leaves the other as it was. */
    mem_w32(c, g_va.initenv, env);
    crt_stdio_init(c, g_va.fmode);
    crt_stdio_set_errno_va(g_va.errno_);
}

/* The variables exist before the first import runs: the loader wrote their
 * addresses into the import slots. */
static uint32_t ensure(void) {
    /* Makes the data on the first call and does nothing later. It needs g_cpu, which msvcrt_init
       sets before calling it. */
    if (!g_va.errno_) msvcrt_init_data(g_cpu);
    return 0;
}

/* Generates the function a DATA row refers to. Calling ensure first means that the address handed
   to the loader is real even if no import has run yet. */
#define VAR(fn) static uint32_t row_##fn(void) { ensure(); return fn(); }
VAR(var_iob) VAR(var_initenv) VAR(var_environ) VAR(var_mb_cur_max) VAR(var_acmdln)
VAR(var_wcmdln) VAR(var_fmode) VAR(var_commode) VAR(var_pctype) VAR(var_ctype) VAR(var_argc)
VAR(var_argv) VAR(var_osver) VAR(var_winver) VAR(var_winmajor) VAR(var_winminor)
#undef VAR

/* ---- Start-up and exit ---- */

static void host___getmainargs(CpuState *c) {
    /* Only the first three arguments are used. The values are copied out of the CRT variables, so
       argc, argv and envp agree with what __p___argc and its relatives lead to. */
    mem_w32(c, host_va(host_ptr(c, ARG(0), 4, "argc")), mem_r32(c, g_va.argc));
    mem_w32(c, host_va(host_ptr(c, ARG(1), 4, "argv")), mem_r32(c, g_va.argv));
    mem_w32(c, host_va(host_ptr(c, ARG(2), 4, "envp")), mem_r32(c, g_va.env_));
    ret(c, 0);
}

static void host__initterm(CpuState *c) {
    const uint32_t begin = ARG(0), end = ARG(1);
    /* Runs the table of guest function pointers in [begin, end) in ascending order. Null entries
       are skipped, because such tables commonly have null markers at their ends and as padding. */
    for (uint32_t p = begin; p < end; p += 4) {
        const uint32_t fn = mem_r32(c, host_va(host_ptr(c, p, 4, "initializer table")));
        if (fn) host_call_guest(c, fn, 0, NULL);
    }
}

static void host__initterm_e(CpuState *c) {
    const uint32_t begin = ARG(0), end = ARG(1);
    for (uint32_t p = begin; p < end; p += 4) {
        const uint32_t fn = mem_r32(c, host_va(host_ptr(c, p, 4, "initializer table")));
        if (fn) {
            const uint32_t r = host_call_guest(c, fn, 0, NULL);
            /* Stops at the first initializer that returns non-zero and hands its code to the
               start-up code; later entries do not run. _initterm ignores return values and always
               runs the whole table. */
            if (r) { ret(c, r); return; }
        }
    }
    ret(c, 0);
}

static void host_nothing(CpuState *c) { ret(c, 0); }

static void host__onexit(CpuState *c) {
    /* A full table is reported with a null result. Otherwise the result is the function pointer
       passed in, which is how _onexit signals success. */
    if (g_atexit_count == MAX_ATEXIT) { ret(c, 0); return; }
    g_atexit[g_atexit_count++] = ARG(0);
    ret(c, ARG(0));
}

static void host_atexit(CpuState *c) {
    host__onexit(c);
    /* Reads the outcome of host__onexit from EAX and turns it into atexit's convention: 0 for
       success, non-zero for failure. */
    ret(c, c->eax ? 0 : (uint32_t)-1);
}

/* The count goes down before the call, so a handler is already off the list while it runs and is
   not called again if it calls exit itself. A handler registered by another handler is picked up
   too, since the count is read anew each turn. */
static void run_atexit(CpuState *c) {
    while (g_atexit_count) host_call_guest(c, g_atexit[--g_atexit_count], 0, NULL);
}

static void host_exit(CpuState *c) {
    /* The status is fetched before the handlers run, because they are guest code working on the
       same CPU state and stack. */
    const uint32_t status = ARG(0);
    run_atexit(c);
    /* Flushing comes after the handlers, so what they print is written out as well. */
    crt_stdio_flush_all(c);
    recomp_exit_guest(status);
}

/* Leaves out the atexit handlers, which is what separates it from exit; buffered output is still
   flushed. */
static void host__exit(CpuState *c) {
    crt_stdio_flush_all(c);
    recomp_exit_guest(ARG(0));
}

/* Does the clean-up part of exit and then returns to its caller instead of ending the guest. */
static void host__cexit(CpuState *c) {
    run_atexit(c);
    crt_stdio_flush_all(c);
}

static void host__amsg_exit(CpuState *c) {
    crt_stdio_flush_all(c);
    /* The number is padded to two digits after R60, so code 9 prints as R6009. The guest's streams
       are flushed first so that their output comes before this message. */
    fprintf(stderr, "\nruntime error R60%02u\n", ARG(0));
    recomp_exit_guest(255);
}

static void host_abort(CpuState *c) {
    crt_stdio_flush_all(c);
    fprintf(stderr, "\nabnormal program termination\n");
    recomp_exit_guest(3);
}

static void host_signal(CpuState *c) {
    const uint32_t sig = ARG(0);
    if (sig >= 32) { set_errno(c, E_INVAL); ret(c, (uint32_t)-1); return; }
    /* The previous handler is returned, so the guest can put it back later. An out-of-range number
       gives -1, which is SIG_ERR, with errno set to EINVAL. */
    const uint32_t old = g_signal[sig];
    g_signal[sig] = ARG(1);
    ret(c, old);
}

static void host_raise(CpuState *c) {
    const uint32_t sig = ARG(0);
    if (sig >= 32) { ret(c, (uint32_t)-1); return; }
    const uint32_t h = g_signal[sig];
    if (h == 1) { ret(c, 0); return; } /* SIG_IGN */
    /* The default action ends the guest with status 3, the same status abort uses. */
    if (h == 0) {
        crt_stdio_flush_all(c);
        recomp_exit_guest(3);
    }
    /* The handler is reset to the default before it is called. If it wants to catch the next
       signal it has to call signal again, and a second raise inside the handler otherwise ends the
       program. */
    g_signal[sig] = 0;
    const uint32_t a = sig;
    host_call_guest(c, h, 1, &a);
    ret(c, 0);
}

static void host__XcptFilter(CpuState *c) { ret(c, 0); }

/* msvcrt's jump buffer (_JUMP_BUFFER): Ebp, Ebx, Edi, Esi, Esp, Eip,
 * Registration (the SEH chain's head), TryLevel, Cookie, UnwindFunc,
 * UnwindData[6]. setjmp saves the registers as they are after it returns:
 * ESP above its return address (cdecl: the caller removes the arguments),
 * EIP that return address. */
enum { JB_EBP = 0, JB_EBX = 4, JB_EDI = 8, JB_ESI = 12, JB_ESP = 16, JB_EIP = 20,
       JB_REGISTRATION = 24, JB_TRYLEVEL = 28, JB_COOKIE = 32, JB_UNWIND_FUNC = 36,
       JB_SIZE = 64 };
#define JB_COOKIE_VC20 0x56433230u

/* Shared by both setjmp forms; returns the buffer's address so that _setjmp3 can fill in its extra
   fields. EAX is not saved, because longjmp supplies its own value for it. */
static uint32_t save_context(CpuState *c) {
    const uint32_t jb = ARG(0);
    host_ptr(c, jb, JB_SIZE, "jump buffer");
    /* The first word of the thread block is the head of the guest's SEH chain; longjmp writes it
       back. */
    const uint32_t registration = mem_r32(c, g_host.teb_va);
    mem_w32(c, jb + JB_EBP, c->ebp);
    mem_w32(c, jb + JB_EBX, c->ebx);
    mem_w32(c, jb + JB_EDI, c->edi);
    mem_w32(c, jb + JB_ESI, c->esi);
    /* ESP points at the return address during the call. If it is 0x1000 now, 0x1004 is stored, the
       value it has after the return, and the word at 0x1000 itself goes into the EIP field. */
    mem_w32(c, jb + JB_ESP, c->esp + 4u);
    mem_w32(c, jb + JB_EIP, mem_r32(c, c->esp));
    mem_w32(c, jb + JB_REGISTRATION, registration);
    /* -1 is the SEH level for being outside any try block. _setjmp3 overwrites it when the caller
       passes a level. */
    mem_w32(c, jb + JB_TRYLEVEL, 0xFFFFFFFFu);
    return jb;
}

static void host_setjmp(CpuState *c) {
    save_context(c);
    ret(c, 0);
}

/* _setjmp3(buf, count, ...): count further arguments, the first the
 * function that unwinds the frame's own try levels, the second its level. */
static void host_setjmp3(CpuState *c) {
    /* The optional arguments start at index 2, after the buffer and the count, and each is read
       only if the count says that it was passed. With count 0 the unwind function is stored as 0
       and the try level stays -1. */
    const uint32_t jb = save_context(c), count = ARG(1);
    mem_w32(c, jb + JB_COOKIE, JB_COOKIE_VC20);
    mem_w32(c, jb + JB_UNWIND_FUNC, count >= 1u ? ARG(2) : 0u);
    if (count >= 2u) mem_w32(c, jb + JB_TRYLEVEL, ARG(3));
    ret(c, 0);
}

/* Returns to the saved context with EAX the value (1 for 0): the lifted
 * frames return until the one that called setjmp resumes at its return
 * address (recomp_cpu.h). The SEH chain goes back to where it stood. */
static void host_longjmp(CpuState *c) {
    const uint32_t jb = ARG(0), v = ARG(1);
    host_ptr(c, jb, JB_SIZE, "jump buffer");
    const uint32_t esp = mem_r32(c, jb + JB_ESP), eip = mem_r32(c, jb + JB_EIP);
    /* The stack grows downwards, so a frame that is still active lies above the current ESP. If
       setjmp stored 0x1004 and longjmp is called with ESP at 0x0F00, the jump is valid; with ESP
       at 0x1100 that frame is gone and its stack may have been reused. */
    if (esp < c->esp)
        host_stop(c, "longjmp to the buffer at 0x%08x: its stack 0x%08x lies below the caller's "
                     "0x%08x, in a frame that has returned", jb, esp, c->esp);
    mem_w32(c, g_host.teb_va, mem_r32(c, jb + JB_REGISTRATION));
    c->ebp = mem_r32(c, jb + JB_EBP);
    c->ebx = mem_r32(c, jb + JB_EBX);
    c->edi = mem_r32(c, jb + JB_EDI);
    c->esi = mem_r32(c, jb + JB_ESI);
    c->esp = esp;
    /* setjmp's direct return is the only one that may give 0, so longjmp(buf, 0) arrives as 1 and
       the guest can tell the two apart. */
    c->eax = v ? v : 1u;
    c->eip = eip;
    /* Comes last: the registers, ESP and EIP must already describe the target when control is
       transferred. */
    recomp_import_transfer(c);
}

/* ---- Floating-point control: the guest's x87 control word ---- */

static uint32_t cw_to_crt(uint16_t cw) {
    uint32_t r = 0;
    if (cw & 0x01) r |= 0x10;     /* _EM_INVALID */
    if (cw & 0x02) r |= 0x80000;  /* _EM_DENORMAL */
    if (cw & 0x04) r |= 0x08;     /* _EM_ZERODIVIDE */
    if (cw & 0x08) r |= 0x04;     /* _EM_OVERFLOW */
    if (cw & 0x10) r |= 0x02;     /* _EM_UNDERFLOW */
    if (cw & 0x20) r |= 0x01;     /* _EM_INEXACT */
    /* The rounding field keeps its two-bit encoding and only moves, from bits 10-11 to bits 8-9. */
    r |= (uint32_t)((cw >> 10) & 3u) << 8; /* _RC_ */
    switch ((cw >> 8) & 3u) {
    case 0: r |= 0x20000; break;  /* _PC_24 */
    case 2: r |= 0x10000; break;  /* _PC_53 */
    default: break;               /* _PC_64 */
    }
    if (cw & 0x1000) r |= 0x40000; /* _IC_AFFINE */
    return r;
}

/* The inverse of cw_to_crt. It needs the old control word because the CRT flags do not cover every
   bit of it. */
static uint16_t crt_to_cw(uint32_t v, uint16_t cw) {
    /* 0xE0C0 keeps bits 6, 7 and 13 to 15, which have no CRT flag. Everything else is cleared and
       rebuilt from v. */
    uint16_t r = (uint16_t)(cw & 0xE0C0u);
    if (v & 0x10) r |= 0x01;
    if (v & 0x80000) r |= 0x02;
    if (v & 0x08) r |= 0x04;
    if (v & 0x04) r |= 0x08;
    if (v & 0x02) r |= 0x10;
    if (v & 0x01) r |= 0x20;
    r |= (uint16_t)(((v >> 8) & 3u) << 10);
    /* The 24-bit flag is tested first, so it wins if both precision flags are set; with neither,
       the field becomes 3, 64-bit precision. */
    r |= (uint16_t)((v & 0x20000) ? 0 : (v & 0x10000) ? 0x200 : 0x300);
    if (v & 0x40000) r |= 0x1000;
    return r;
}

static void control87(CpuState *c, uint32_t value, uint32_t mask) {
    const uint32_t cur = cw_to_crt(c->fpu_cw);
    /* Only the flags named in mask change; a mask of 0 leaves the settings alone and just reads
       them. With mask 0x300 and value 0x300, rounding becomes truncation and the exception and
       precision flags stay as they were. */
    const uint32_t next = (cur & ~mask) | (value & mask);
    c->fpu_cw = crt_to_cw(next, c->fpu_cw);
    /* The result is converted back from the stored control word, so it shows the state after the
       change. */
    ret(c, cw_to_crt(c->fpu_cw));
}

static void host__control87(CpuState *c) { control87(c, ARG(0), ARG(1)); }
/* The only difference from _control87: the denormal flag 0x80000 is taken out of the mask, so this
   call cannot change how denormals are handled. */
static void host__controlfp(CpuState *c) { control87(c, ARG(0), ARG(1) & ~0x80000u); }
static void host__clearfp(CpuState *c) { ret(c, 0); fpu_clex(c); }
static void host__statusfp(CpuState *c) { ret(c, 0); }
/* 0x027F masks all six exceptions, rounds to nearest and sets 53-bit precision, so results on the
   x87 stack are rounded to the significand width of a double. */
static void host__fpreset(CpuState *c) { c->fpu_cw = 0x027Fu; }

/* ---- Memory ---- */

static void host_malloc(CpuState *c) {
    /* Guest heap blocks come from the host_block_ functions and must go back through them; the
       CRT's own tables use host_alloc and are not heap blocks. */
    const uint32_t p = host_block_alloc(ARG(0), 0);
    if (!p) set_errno(c, E_NOMEM);
    ret(c, p);
}

static void host_calloc(CpuState *c) {
    /* The product is formed in 64 bits so that overflow is seen: 0x10000 elements of 0x10000 bytes
       would wrap to 0 in 32 bits, but here they fail with ENOMEM. */
    const uint64_t n = (uint64_t)ARG(0) * ARG(1);
    const uint32_t p = n > UINT32_MAX ? 0 : host_block_alloc((uint32_t)n, 1);
    if (!p) set_errno(c, E_NOMEM);
    ret(c, p);
}

static void host_free(CpuState *c) {
    /* free(NULL) does nothing. A pointer the heap does not know stops the guest with a message
       instead of going on with a damaged heap. */
    if (ARG(0) && !host_block_free(ARG(0)))
        host_stop(c, "0x%08x is not a block of the heap", ARG(0));
}

static void host_realloc(CpuState *c) {
    /* realloc(p, 0) frees p and returns null. That null is not a failure, so errno is left alone. */
    if (ARG(0) && ARG(1) == 0) {
        host_free(c);
        ret(c, 0);
        return;
    }
    /* host_block_size answers UINT32_MAX for an address that is not a block. Checking this first
       separates a bad pointer, which stops the guest, from a lack of memory, which returns null
       with ENOMEM. */
    if (ARG(0) && host_block_size(ARG(0)) == UINT32_MAX)
        host_stop(c, "0x%08x is not a block of the heap", ARG(0));
    const uint32_t p = host_block_realloc(ARG(0), ARG(1), 0);
    if (!p) set_errno(c, E_NOMEM);
    ret(c, p);
}

static void host__msize(CpuState *c) { ret(c, host_block_size(ARG(0))); }

/* ---- Strings and memory blocks ---- */

static void host_memcpy(CpuState *c) {
    const uint32_t n = ARG(2);
    void *d = host_ptr(c, ARG(0), n, "destination");
    const void *s = host_ptr(c, ARG(1), n, "source");
    if (n) memmove(d, s, n); /* overlapping copies behave as msvcrt's */
    ret(c, ARG(0));
}

static void host_memset(CpuState *c) {
    const uint32_t n = ARG(2);
    if (n) memset(host_ptr(c, ARG(0), n, "destination"), (int)(ARG(1) & 0xFF), n);
    ret(c, ARG(0));
}

static void host_memcmp(CpuState *c) {
    const uint32_t n = ARG(2);
    if (!n) { ret(c, 0); return; }
    const int r = memcmp(host_ptr(c, ARG(0), n, "first block"), host_ptr(c, ARG(1), n, "second block"), n);
    /* The host's memcmp may return any negative or positive number, so the result is reduced to
       -1, 0 or 1 and does not vary with the host's library. */
    ret(c, (uint32_t)(r < 0 ? -1 : r > 0));
}

static void host_memchr(CpuState *c) {
    const uint32_t n = ARG(2);
    if (!n) { ret(c, 0); return; }
    const uint8_t *p = host_ptr(c, ARG(0), n, "block");
    const uint8_t *hit = memchr(p, (int)(ARG(1) & 0xFF), n);
    /* The hit is turned back into a guest address by its distance from the start of the block. */
    ret(c, hit ? ARG(0) + (uint32_t)(hit - p) : 0);
}

static void host_strlen(CpuState *c) { ret(c, (uint32_t)strlen(host_str(c, ARG(0), "string"))); }

static void host_strnlen(CpuState *c) {
    uint32_t n = 0;
    for (; n < ARG(1); n++) {
        /* Checks one byte at a time, because the string need not be terminated and the memory
           behind its last permitted byte may not belong to the guest. */
        if (!*(char *)host_ptr(c, ARG(0) + n, 1, "string")) break;
    }
    ret(c, n);
}

static void host_strcpy(CpuState *c) {
    const char *s = host_str(c, ARG(1), "source");
    /* The length includes the terminator, so the destination is asked for in full before a byte is
       written. */
    const uint32_t n = (uint32_t)strlen(s) + 1u;
    memmove(host_ptr(c, ARG(0), n, "destination"), s, n);
    ret(c, ARG(0));
}

static void host_strncpy(CpuState *c) {
    const uint32_t n = ARG(2);
    char *d = host_ptr(c, ARG(0), n, "destination");
    uint32_t i = 0;
    for (; i < n; i++) {
        /* The source is read byte by byte up to its terminator or n, since strncpy accepts a
           source without a terminator. */
        const char ch = *(char *)host_ptr(c, ARG(1) + i, 1, "source");
        d[i] = ch;
        if (!ch) break;
    }
    /* After a short source the rest of the field is filled with zeros. A source of n or more
       characters leaves the destination without a terminator, as C defines it. */
    for (; i < n; i++) d[i] = 0;
    ret(c, ARG(0));
}

static void host_strcat(CpuState *c) {
    const char *d = host_str(c, ARG(0), "destination");
    const char *s = host_str(c, ARG(1), "source");
    const uint32_t dn = (uint32_t)strlen(d), sn = (uint32_t)strlen(s) + 1u;
    /* The write position is requested as a range of its own, because host_str(destination) covers
       only the text already there and not the room behind it. */
    memmove(host_ptr(c, ARG(0) + dn, sn, "destination"), s, sn);
    ret(c, ARG(0));
}

static void host_strncat(CpuState *c) {
    const char *d = host_str(c, ARG(0), "destination");
    const uint32_t dn = (uint32_t)strlen(d);
    uint32_t i = 0;
    for (; i < ARG(2); i++) {
        const char ch = *(char *)host_ptr(c, ARG(1) + i, 1, "source");
        if (!ch) break;
        *(char *)host_ptr(c, ARG(0) + dn + i, 1, "destination") = ch;
    }
    *(char *)host_ptr(c, ARG(0) + dn + i, 1, "destination") = 0;
    ret(c, ARG(0));
}

static int sign(int v) { return (v > 0) - (v < 0); }

static void host_strcmp(CpuState *c) {
    ret(c, (uint32_t)sign(strcmp(host_str(c, ARG(0), "first string"), host_str(c, ARG(1), "second string"))));
}

/* Compares as unsigned bytes, with fold ignoring case, and touches no byte beyond the first
   difference, the terminator or n. Neither string therefore has to be terminated if n ends the
   comparison first. */
static int guest_strncmp(CpuState *c, uint32_t a, uint32_t b, uint32_t n, int fold) {
    for (uint32_t i = 0; i < n; i++) {
        int x = *(uint8_t *)host_ptr(c, a + i, 1, "first string");
        int y = *(uint8_t *)host_ptr(c, b + i, 1, "second string");
        if (fold) { x = tolower(x); y = tolower(y); }
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

static void host_strncmp(CpuState *c) { ret(c, (uint32_t)guest_strncmp(c, ARG(0), ARG(1), ARG(2), 0)); }
static void host__strnicmp(CpuState *c) { ret(c, (uint32_t)guest_strncmp(c, ARG(0), ARG(1), ARG(2), 1)); }
/* An n of UINT32_MAX stands for no limit; the terminator ends the comparison. */
static void host__stricmp(CpuState *c) { ret(c, (uint32_t)guest_strncmp(c, ARG(0), ARG(1), UINT32_MAX, 1)); }

static void host_strchr(CpuState *c) {
    const char *s = host_str(c, ARG(0), "string");
    const char *hit = strchr(s, (int)(ARG(1) & 0xFF));
    /* The search runs on host memory, so the hit has to be translated back to a guest address.
       Searching for 0 finds the terminator, as strchr defines. */
    ret(c, hit ? host_va(hit) : 0);
}

static void host_strrchr(CpuState *c) {
    const char *s = host_str(c, ARG(0), "string");
    const char *hit = strrchr(s, (int)(ARG(1) & 0xFF));
    ret(c, hit ? host_va(hit) : 0);
}

static void host_strstr(CpuState *c) {
    const char *hit = strstr(host_str(c, ARG(0), "string"), host_str(c, ARG(1), "pattern"));
    ret(c, hit ? host_va(hit) : 0);
}

static void host_strpbrk(CpuState *c) {
    const char *hit = strpbrk(host_str(c, ARG(0), "string"), host_str(c, ARG(1), "set"));
    ret(c, hit ? host_va(hit) : 0);
}

static void host_strspn(CpuState *c) {
    ret(c, (uint32_t)strspn(host_str(c, ARG(0), "string"), host_str(c, ARG(1), "set")));
}

static void host_strcspn(CpuState *c) {
    ret(c, (uint32_t)strcspn(host_str(c, ARG(0), "string"), host_str(c, ARG(1), "set")));
}

static void host_strtok(CpuState *c) {
    /* A null first argument continues from the saved position. That position is one global value,
       so two tokenizations cannot be interleaved. */
    uint32_t s = ARG(0) ? ARG(0) : g_va.strtok_next;
    const char *delim = host_str(c, ARG(1), "delimiters");
    if (!s) { ret(c, 0); return; }
    char *p = host_str(c, s, "string");
    p += strspn(p, delim);
    /* Only delimiters were left: the saved position is cleared so that further calls with a null
       string keep returning null. */
    if (!*p) { g_va.strtok_next = 0; ret(c, 0); return; }
    char *end = p + strcspn(p, delim);
    /* The delimiter is overwritten in the guest's own string and the scan resumes after it. For
       "a,,b" with ",", the first call returns "a" and saves the address of the second comma, which
       the next call skips before returning "b". */
    if (*end) { *end = 0; g_va.strtok_next = host_va(end + 1); }
    else g_va.strtok_next = 0;
    ret(c, host_va(p));
}

static void host__strdup(CpuState *c) {
    if (!ARG(0)) { ret(c, 0); return; }
    const char *s = host_str(c, ARG(0), "string");
    const uint32_t n = (uint32_t)strlen(s) + 1u;
    /* Uses the guest heap and not guest_strdup, because the caller is entitled to release the
       result with free. */
    const uint32_t p = host_block_alloc(n, 0);
    if (p) memcpy(g_host.mem->base + p, g_host.mem->base + ARG(0), n);
    ret(c, p);
}

static void map_string(CpuState *c, int upper) {
    char *s = host_str(c, ARG(0), "string");
    /* The cast to unsigned char matters: a byte above 127 would otherwise reach toupper as a
       negative number, which C leaves undefined. */
    for (; *s; s++) *s = (char)(upper ? toupper((unsigned char)*s) : tolower((unsigned char)*s));
    ret(c, ARG(0));
}
static void host__strupr(CpuState *c) { map_string(c, 1); }
static void host__strlwr(CpuState *c) { map_string(c, 0); }

/* The index is the errno number, so the order is fixed: 2 is the missing file, 12 lack of memory,
   34 a result out of range. The "Unknown error" entries inside the table fill unused numbers and
   keep the later texts in place. */
const char *crt_error_text(uint32_t e) {
    static const char *const k_text[] = {
        "No error", "Operation not permitted", "No such file or directory", "No such process",
        "Interrupted function call", "Input/output error", "No such device or address",
        "Arg list too long", "Exec format error", "Bad file descriptor", "No child processes",
        "Resource temporarily unavailable", "Not enough space", "Permission denied", "Bad address",
        "Unknown error", "Resource device", "File exists", "Improper link", "No such device",
        "Not a directory", "Is a directory", "Invalid argument", "Too many open files in system",
        "Too many open files", "Inappropriate I/O control operation", "Unknown error",
        "File too large", "No space left on device", "Invalid seek", "Read-only file system",
        "Too many links", "Broken pipe", "Domain error", "Result too large", "Unknown error",
        "Resource deadlock avoided", "Unknown error", "Filename too long", "No locks available",
        "Function not implemented", "Directory not empty", "Illegal byte sequence",
    };
    return e < sizeof k_text / sizeof k_text[0] ? k_text[e] : "Unknown error";
}

static void host_strerror(CpuState *c) {
    const char *t = crt_error_text(ARG(0));
    /* The text is copied into guest storage because the table lives in host memory, which the
       guest cannot address. */
    memcpy(host_ptr(c, g_va.strerror_buf, (uint32_t)strlen(t) + 1u, "buffer"), t, strlen(t) + 1u);
    ret(c, g_va.strerror_buf);
}

/* wcstombs in the "C" locale: code units below 256 are bytes, others stop it. */
static void host_wcstombs(CpuState *c) {
    uint32_t n;
    const uint16_t *w = host_wstr(c, ARG(1), &n, "source");
    const uint32_t cap = ARG(2);
    /* A null destination asks only for the length: the loop then counts the units without storing
       them and ignores the capacity. */
    char *dst = ARG(0) ? host_ptr(c, ARG(0), cap, "destination") : NULL;
    uint32_t i = 0;
    for (; i < n; i++) {
        /* The result is (size_t)-1 with errno 42, and what was converted before this unit stays in
           the destination. */
        if (w[i] > 255u) { set_errno(c, 42 /* EILSEQ */); ret(c, UINT32_MAX); return; }
        if (dst && i == cap) break;
        if (dst) dst[i] = (char)w[i];
    }
    /* The terminator is written only if there is room and is not part of the result. "abc" with a
       capacity of 3 returns 3 and is not terminated; with 4 it is. */
    if (dst && i < cap) dst[i] = 0;
    ret(c, i);
}

static void host__assert(CpuState *c) {
    crt_stdio_flush_all(c);
    fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", host_str(c, ARG(0), "message"),
            host_str(c, ARG(1), "file name"), ARG(2));
    fprintf(stderr, "\nabnormal program termination\n");
    recomp_exit_guest(3);
}

static void host_wcslen(CpuState *c) {
    uint32_t n;
    host_wstr(c, ARG(0), &n, "string");
    ret(c, n);
}

static void host_wcscpy(CpuState *c) {
    uint32_t n;
    const uint16_t *s = host_wstr(c, ARG(1), &n, "source");
    /* n counts 16-bit units, so the copy is twice n + 1 bytes, terminator included. */
    memmove(host_ptr(c, ARG(0), 2u * (n + 1u), "destination"), s, 2u * (n + 1u));
    ret(c, ARG(0));
}

static void host_wcscmp(CpuState *c) {
    uint32_t na, nb;
    const uint16_t *a = host_wstr(c, ARG(0), &na, "first string");
    const uint16_t *b = host_wstr(c, ARG(1), &nb, "second string");
    uint32_t i = 0;
    while (a[i] && a[i] == b[i]) i++;
    /* Units are compared as unsigned 16-bit values and the result is -1, 0 or 1. The loop ends at
       the first difference or at a's terminator, where a shorter a compares as less. */
    ret(c, (uint32_t)((a[i] > b[i]) - (a[i] < b[i])));
}

/* ---- Characters ---- */

#define CTYPE_ROW(name) static void host_##name(CpuState *c) { const int32_t ch = (int32_t)ARG(0); ret(c, ch >= 0 && ch < 128 && name(ch) ? 1u : 0u); }
/* The range test comes before the host's function, which is defined only for unsigned char values
   and EOF. EOF and everything above 127 therefore give 0, and a match gives exactly 1. */
CTYPE_ROW(isalpha) CTYPE_ROW(isdigit) CTYPE_ROW(isalnum) CTYPE_ROW(isspace) CTYPE_ROW(isupper)
CTYPE_ROW(islower) CTYPE_ROW(ispunct) CTYPE_ROW(isxdigit) CTYPE_ROW(iscntrl) CTYPE_ROW(isprint)
CTYPE_ROW(isgraph)
#undef CTYPE_ROW

static void host_toupper(CpuState *c) {
    const int32_t ch = (int32_t)ARG(0);
    /* Does the arithmetic itself instead of asking the host, so only ASCII letters change; EOF and
       all other values come back as they were. */
    ret(c, (uint32_t)(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
}
static void host_tolower(CpuState *c) {
    const int32_t ch = (int32_t)ARG(0);
    ret(c, (uint32_t)(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
}

static void host__isctype(CpuState *c) {
    const int32_t ch = (int32_t)ARG(0);
    if (ch < -1 || ch > 255) { ret(c, 0); return; }
    /* For ch = -1 the unsigned arithmetic wraps and the offset becomes 0, the EOF entry. The
       result is the set of matching class bits, so a hit is non-zero but not necessarily 1. */
    ret(c, mem_r16(c, g_va.ctype + 2u + 2u * (uint32_t)ch) & ARG(1));
}

static void host_setlocale(CpuState *c) {
    const char *name = ARG(1) ? host_str(c, ARG(1), "locale name") : NULL;
    /* A null name is a query and an empty one asks for the default; both answer "C". Any other
       locale is refused with a null result. */
    ret(c, !name || !*name || strcmp(name, "C") == 0 ? g_va.lc_name : 0);
}

static void host_localeconv(CpuState *c) { ret(c, g_va.lconv); }

/* Wide characters in the "C" locale: ASCII classes and case maps. */
static void host_iswctype(CpuState *c) {
    /* Only the low 16 bits of the argument slot are the character. Units from 256 up have no table
       entry and belong to no class, so WEOF (0xFFFF) gives 0. */
    const uint32_t w = ARG(0) & 0xFFFFu;
    ret(c, w < 256u ? (uint32_t)(mem_r16(c, g_va.ctype + 2u + 2u * w) & ARG(1)) : 0u);
}
static void host_towupper(CpuState *c) {
    const uint32_t w = ARG(0) & 0xFFFFu;
    ret(c, w >= 'a' && w <= 'z' ? w - 32u : w);
}
static void host_towlower(CpuState *c) {
    const uint32_t w = ARG(0) & 0xFFFFu;
    ret(c, w >= 'A' && w <= 'Z' ? w + 32u : w);
}

/* strxfrm in the "C" locale is a bounded copy; the result is the length. */
static void host_strxfrm(CpuState *c) {
    const char *s = host_str(c, ARG(1), "source");
    const uint32_t n = (uint32_t)strlen(s);
    /* Copies only if the text and its terminator fit. Otherwise the destination stays untouched,
       and the returned length tells the caller that size n + 1 is needed. */
    if (ARG(2) > n) memcpy(host_ptr(c, ARG(0), n + 1u, "destination"), s, n + 1u);
    ret(c, n);
}

static void host_wcsxfrm(CpuState *c) {
    uint32_t n;
    const uint16_t *s = host_wstr(c, ARG(1), &n, "source");
    if (ARG(2) > n) memcpy(host_ptr(c, ARG(0), 2u * (n + 1u), "destination"), s, 2u * (n + 1u));
    ret(c, n);
}

static void host_wcsftime(CpuState *c) {
    if (ARG(1)) mem_w16(c, host_va(host_ptr(c, ARG(0), 2, "buffer")), 0);
    ret(c, 0);
}

/* ---- Numbers from text ---- */

static void host_strtod(CpuState *c) {
    const char *s = host_str(c, ARG(0), "string");
    char *end;
    const double v = strtod(s, &end);
    /* The parse runs directly on guest memory, so the end pointer translates back to a guest
       address. If no number was found it equals the start of the string. */
    if (ARG(1)) mem_w32(c, host_va(host_ptr(c, ARG(1), 4, "end pointer")), host_va(end));
    ret_double(c, v);
}

static void host_atof(CpuState *c) { ret_double(c, strtod(host_str(c, ARG(0), "string"), NULL)); }

static void strtol_row(CpuState *c, int is_unsigned, int wide64) {
    const char *s = host_str(c, ARG(0), "string");
    char *end;
    const int base = (int)ARG(2);
    /* Bases the C functions do not accept are turned away here: the end pointer is set to the
       start of the string, the result is 0 and errno is EINVAL. Base 0 is allowed and lets the
       prefix decide. */
    if (base < 0 || base == 1 || base > 36) {
        set_errno(c, E_INVAL);
        if (ARG(1)) mem_w32(c, host_va(host_ptr(c, ARG(1), 4, "end pointer")), ARG(0));
        ret(c, 0);
        c->edx = 0;
        return;
    }
    uint64_t v;
    if (is_unsigned) {
        unsigned long long u = strtoull(s, &end, base);
        if (!wide64 && u > UINT32_MAX) {
            const char *q = s;
            while (isspace((unsigned char)*q)) q++;
            u = *q == '-' && (unsigned long long)-(long long)u <= UINT32_MAX ? (uint32_t)u : UINT32_MAX;
            if (u == UINT32_MAX) set_errno(c, E_RANGE);
        }
        v = u;
    } else {
        long long l = strtoll(s, &end, base);
        /* The host parses in 64 bits, so the 32-bit limits have to be applied by hand.
           "3000000000" becomes 2147483647 with ERANGE. */
        if (!wide64 && (l > INT32_MAX || l < INT32_MIN)) {
            l = l > 0 ? INT32_MAX : INT32_MIN;
            set_errno(c, E_RANGE);
        }
        v = (uint64_t)l;
    }
    if (ARG(1)) mem_w32(c, host_va(host_ptr(c, ARG(1), 4, "end pointer")), host_va(end));
    ret(c, (uint32_t)v);
    /* The high half matters for the 64-bit forms. The 32-bit forms set it as well, but EDX is not
       part of their result. */
    c->edx = (uint32_t)(v >> 32);
}

static void host_strtol(CpuState *c) { strtol_row(c, 0, 0); }
static void host_strtoul(CpuState *c) { strtol_row(c, 1, 0); }
static void host__strtoi64(CpuState *c) { strtol_row(c, 0, 1); }
static void host__strtoui64(CpuState *c) { strtol_row(c, 1, 1); }

static void host_atoi(CpuState *c) {
    ret(c, (uint32_t)(int32_t)strtoll(host_str(c, ARG(0), "string"), NULL, 10));
}

static void host__atoi64(CpuState *c) {
    /* The value is passed as unsigned so that the high half is a plain shift: -1 becomes
       0xFFFFFFFF in both registers. */
    const uint64_t v = (uint64_t)strtoll(host_str(c, ARG(0), "string"), NULL, 10);
    ret(c, (uint32_t)v);
    c->edx = (uint32_t)(v >> 32);
}

static void host_abs(CpuState *c) {
    const int32_t v = (int32_t)ARG(0);
    /* Negates in unsigned arithmetic, because -INT32_MIN overflows a signed int. abs(0x80000000)
       returns 0x80000000. */
    ret(c, v < 0 ? 0u - (uint32_t)v : (uint32_t)v);
}

/* ---- Sorting and searching, calling back into lifted code ---- */

static int guest_compare(CpuState *c, uint32_t fn, uint32_t a, uint32_t b) {
    const uint32_t args[2] = {a, b};
    return (int32_t)host_call_guest(c, fn, 2, args);
}

static void swap_elements(uint32_t a, uint32_t b, uint32_t size) {
    /* Works on host memory directly, without a range check of its own; host_qsort has already
       requested the whole array. */
    uint8_t *x = g_host.mem->base + a, *y = g_host.mem->base + b;
    for (uint32_t i = 0; i < size; i++) {
        const uint8_t t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

/* The largest of the first e elements moves to the end, for e = n .. 2; a
 * later equal element never displaces the first largest. */
static void small_sort(CpuState *c, uint32_t base, uint32_t n, uint32_t size, uint32_t cmp) {
    /* For 3, 1, 2: with e = 3 the largest is the first, which is swapped with the last to give 2,
       1, 3; with e = 2 the first two are swapped, giving 1, 2, 3. */
    for (uint32_t e = n; e > 1; e--) {
        uint32_t max = base, p = base;
        for (uint32_t i = 1; i < e; i++) {
            p = base + i * size;
            if (guest_compare(c, cmp, p, max) > 0) max = p;
        }
        /* After the inner loop p is the last element of the range, the place where the largest
           belongs. */
        if (p != max) swap_elements(p, max, size);
    }
}

/* msvcrt's sort as observed under Wine 8, comparison for comparison, so that
 * elements that compare equal end in the same order: ranges of up to eight
 * elements by small_sort; longer ones split around the median of the first,
 * middle and last element, the smaller part first. The comparator sees the
 * elements in place. */
static void host_qsort(CpuState *c) {
    const uint32_t base = ARG(0), n = ARG(1), size = ARG(2), cmp = ARG(3);
    /* Fewer than two elements or a zero size leave nothing to sort, and the comparator is not
       called. */
    if (n < 2 || !size) return;
    const uint64_t total = (uint64_t)n * size;
    if (total > UINT32_MAX) host_stop(c, "%u elements of %u bytes overflow", n, size);
    host_ptr(c, base, (uint32_t)total, "array");
#define X(i) (base + size * (i))
    /* The recursion is replaced by this stack of index ranges, both ends inclusive. The smaller
       part is always handled first, so the depth grows with the logarithm of n. */
    uint32_t stack_lo[64], stack_hi[64];
    int top = 0;
    stack_lo[0] = 0;
    stack_hi[0] = n - 1;
    while (top >= 0) {
        const uint32_t beg = stack_lo[top], end = stack_hi[top--];
        /* The bounds are inclusive, so a difference of 7 means eight elements. */
        if (end - beg < 8) {
            small_sort(c, X(beg), end - beg + 1, size, cmp);
            continue;
        }
        /* For a range from 0 to 9, med is 0 + 10 / 2 = 5. */
        uint32_t lo = beg, hi = end, med = lo + (hi - lo + 1) / 2;
        /* Three comparisons put the first, middle and last element in order, which leaves the
           median at med. The two ends then stand on the correct sides, and the partition starts
           one step inside them. */
        if (guest_compare(c, cmp, X(lo), X(med)) > 0) swap_elements(X(lo), X(med), size);
        if (guest_compare(c, cmp, X(lo), X(hi)) > 0) swap_elements(X(lo), X(hi), size);
        if (guest_compare(c, cmp, X(med), X(hi)) > 0) swap_elements(X(med), X(hi), size);
        lo++;
        hi--;
        for (;;) {
            /* Moves up over elements not greater than the pivot. The pivot itself is passed
               without calling the comparator. */
            while (lo <= hi) {
                if (lo != med && guest_compare(c, cmp, X(lo), X(med)) > 0) break;
                lo++;
            }
            /* Moves down over elements greater than the pivot and stops at the pivot itself at the
               latest. */
            while (med != hi) {
                if (guest_compare(c, cmp, X(hi), X(med)) <= 0) break;
                hi--;
            }
            if (hi < lo) break;
            swap_elements(X(lo), X(hi), size);
            /* The pivot stays in the array and can be moved by a swap. If hi was its place it now
               stands at lo, and med has to follow, or later comparisons would use another element. */
            if (hi == med) med = lo;
            lo++;
            hi--;
        }
        /* Drops the pivot and the elements equal to it from the top of the left part; they already
           stand in their final place. */
        while (hi > beg) {
            if (hi != med && guest_compare(c, cmp, X(hi), X(med)) != 0) break;
            hi--;
        }
        if (top + 2 >= 64) host_stop(c, "the sort's range stack overflowed");
        /* The larger part is pushed first and the smaller one on top, so the smaller is taken
           next. This order also fixes the sequence of comparator calls. */
        if (hi - beg >= end - lo) {
            stack_lo[++top] = beg;
            stack_hi[top] = hi;
            stack_lo[++top] = lo;
            stack_hi[top] = end;
        } else {
            stack_lo[++top] = lo;
            stack_hi[top] = end;
            stack_lo[++top] = beg;
            stack_hi[top] = hi;
        }
    }
#undef X
}

static void host_bsearch(CpuState *c) {
    const uint32_t key = ARG(0), base = ARG(1), size = ARG(3), cmp = ARG(4);
    uint32_t lo = 0, hi = ARG(2);
    if (hi && size) host_ptr(c, base, (uint32_t)((uint64_t)hi * size), "array");
    /* Searches the half-open range [lo, hi), so an empty array returns null without a comparison.
       The key is always the comparator's first argument, as C requires, since it may be of a
       different type from the elements. */
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2u;
        const int r = guest_compare(c, cmp, key, base + mid * size);
        if (r == 0) { ret(c, base + mid * size); return; }
        if (r < 0) hi = mid;
        else lo = mid + 1;
    }
    ret(c, 0);
}

/* ---- rand: msvcrt's generator ---- */

static void host_srand(CpuState *c) { g_rand_seed = ARG(0); }

static void host_rand(CpuState *c) {
    /* The multiplication wraps modulo 2^32 by design. From seed 1 the new state is 2745024, and
       its bits 16 to 30 give 41 as the first number. */
    g_rand_seed = g_rand_seed * 214013u + 2531011u;
    ret(c, (g_rand_seed >> 16) & 0x7FFFu);
}

/* ---- Time (UTC) ---- */

static int64_t now_seconds(void) {
    /* host_filetime_now counts units of 100 ns since 1601, so dividing by ten million gives
       seconds. The constant is the number of seconds between 1601 and the Unix epoch. */
    return (int64_t)(host_filetime_now() / 10000000u) - INT64_C(11644473600);
}

static void host__time64(CpuState *c) {
    const int64_t t = now_seconds();
    if (ARG(0)) mem_w64(c, host_va(host_ptr(c, ARG(0), 8, "time")), (uint64_t)t);
    ret(c, (uint32_t)t);
    c->edx = (uint32_t)((uint64_t)t >> 32);
}

static void host__time32(CpuState *c) {
    const int64_t t = now_seconds();
    if (ARG(0)) mem_w32(c, host_va(host_ptr(c, ARG(0), 4, "time")), (uint32_t)t);
    ret(c, (uint32_t)t);
}

/* Milliseconds since msvcrt_init, in line with msvcrt's CLOCKS_PER_SEC of 1000. It is elapsed time
   and not processor time. */
static void host_clock(CpuState *c) { ret(c, (uint32_t)((host_now_ns() - g_start_ns) / 1000000u)); }

/* struct tm: sec, min, hour, mday, mon, year, wday, yday, isdst. */
static void put_tm(CpuState *c, int64_t t) {
    int64_t days = t / 86400, rem = t % 86400;
    /* C division rounds towards zero, while a day count has to round down: for t = -1 this gives
       day -1 and second 86399. */
    if (rem < 0) { rem += 86400; days--; }
    int y, m, d;
    text_civil_from_days(days, &y, &m, &d);
    /* The weekday offset comes from 1 January 1970 being a Thursday: for day 0, (0 + 11) % 7 is 4.
       The 11 is 4 plus a full week, which keeps the sum positive for negative days too. */
    const int32_t f[9] = {(int32_t)(rem % 60), (int32_t)(rem / 60 % 60), (int32_t)(rem / 3600), d, m - 1,
                          y - 1900, (int32_t)(((days % 7) + 11) % 7),
                          (int32_t)(days - text_days_from_civil(y, 1, 1)), 0};
    for (int i = 0; i < 9; i++) mem_w32(c, g_va.tm + 4u * (uint32_t)i, (uint32_t)f[i]);
}

static void tm_row(CpuState *c, int wide) {
    if (!ARG(0)) { ret(c, 0); return; }
    /* The 32-bit form is sign-extended, so a time with the top bit set is negative and is rejected
       below with EINVAL instead of being taken for a date after 2038. */
    const int64_t t = wide ? (int64_t)mem_r64(c, host_va(host_ptr(c, ARG(0), 8, "time")))
                           : (int32_t)mem_r32(c, host_va(host_ptr(c, ARG(0), 4, "time")));
    if (t < 0) { set_errno(c, E_INVAL); ret(c, 0); return; }
    put_tm(c, t);
    ret(c, g_va.tm);
}

static void host__gmtime32(CpuState *c) { tm_row(c, 0); }
static void host__gmtime64(CpuState *c) { tm_row(c, 1); }

/* Reads the first six fields, which may lie outside their usual ranges, and lets the arithmetic
   carry them over. Weekday, day of the year and the daylight flag are not used as input. */
static int64_t tm_to_time(CpuState *c, uint32_t tm) {
    host_ptr(c, tm, 36, "struct tm");
    int32_t f[6];
    for (int i = 0; i < 6; i++) f[i] = (int32_t)mem_r32(c, tm + 4u * (uint32_t)i);
    int64_t year = 1900 + (int64_t)f[5] + f[4] / 12;
    int32_t mon = f[4] % 12;
    /* Month -1 gives remainder -1 and quotient 0, so it becomes December (11) of the year before.
       Month 13 needs no correction: it is February of the following year. */
    if (mon < 0) { mon += 12; year--; }
    /* The day is added as an offset from the first of the month, so day 0 is the last day of the
       month before and day 32 runs on into the next one. */
    const int64_t days = text_days_from_civil(year, (unsigned)mon + 1u, 1) + f[3] - 1;
    const int64_t t = days * 86400 + (int64_t)f[2] * 3600 + (int64_t)f[1] * 60 + f[0];
    /* normalise the record as mktime does */
    const uint32_t save = g_va.tm;
    /* put_tm writes to g_va.tm, so the address is swapped for the caller's record and restored
       afterwards; otherwise later gmtime calls would return the caller's memory. A negative time
       leaves the record unchanged. */
    g_va.tm = tm;
    if (t >= 0) put_tm(c, t);
    g_va.tm = save;
    return t;
}

static void host__mktime64(CpuState *c) {
    const int64_t t = tm_to_time(c, ARG(0));
    ret(c, (uint32_t)(t < 0 ? -1 : t));
    c->edx = t < 0 ? UINT32_MAX : (uint32_t)((uint64_t)t >> 32);
}

static void host__mktime32(CpuState *c) {
    const int64_t t = tm_to_time(c, ARG(0));
    /* A time beyond 2038 does not fit the 32-bit result and is reported as -1, like one before
       1970. */
    ret(c, (uint32_t)(t < 0 || t > INT32_MAX ? -1 : t));
}

static void host__difftime64(CpuState *c) {
    /* Each 64-bit argument takes two stack slots, low half first, so b starts at index 2. */
    const int64_t a = (int64_t)((uint64_t)ARG(1) << 32 | ARG(0));
    const int64_t b = (int64_t)((uint64_t)ARG(3) << 32 | ARG(2));
    ret_double(c, (double)(a - b));
}

static void host__difftime32(CpuState *c) {
    /* Widened to 64 bits before subtracting, because the difference of two 32-bit times can
       overflow 32 bits. */
    ret_double(c, (double)((int64_t)(int32_t)ARG(0) - (int32_t)ARG(1)));
}

static void host_strftime(CpuState *c) {
    const uint32_t dst = ARG(0), cap = ARG(1);
    const char *fmt = host_str(c, ARG(2), "format");
    host_ptr(c, ARG(3), 36, "struct tm");
    struct tm t;
    memset(&t, 0, sizeof t);
    /* Copied field by field because the guest's record is nine 32-bit integers, while the host's
       struct tm may have further members and another size. */
    int *fields[9] = {&t.tm_sec, &t.tm_min, &t.tm_hour, &t.tm_mday, &t.tm_mon, &t.tm_year,
                      &t.tm_wday, &t.tm_yday, &t.tm_isdst};
    for (int i = 0; i < 9; i++) *fields[i] = (int32_t)mem_r32(c, ARG(3) + 4u * (uint32_t)i);
    char *out = host_ptr(c, dst, cap, "buffer");
    /* %c, %x, %X as msvcrt's "C" locale writes them */
    char expanded[1024];
    size_t n = 0;
    for (const char *p = fmt; *p && n < sizeof expanded - 16; p++) {
        if (p[0] == '%' && p[1] == '#') p++;
        if (p[0] == '%' && (p[1] == 'c' || p[1] == 'x' || p[1] == 'X')) {
            /* These three are replaced by explicit formats so that the result does not depend on
               how the host's strftime writes a date: %x for 5 March 2024 gives 03/05/24. */
            const char *rep = p[1] == 'c' ? "%m/%d/%y %H:%M:%S" : p[1] == 'x' ? "%m/%d/%y" : "%H:%M:%S";
            n += (size_t)snprintf(expanded + n, sizeof expanded - n, "%s", rep);
            p++;
        } else if (p[0] == '%' && p[1] == 'Z') {
            p++; /* no time zone name for UTC */
        } else {
            expanded[n++] = *p;
            /* Copies a conversion letter together with its percent sign, so that in %%c the second
               percent is not taken for the start of %c. */
            if (*p == '%' && p[1]) expanded[n++] = *++p;
        }
    }
    expanded[n] = 0;
    const size_t len = cap ? strftime(out, cap, expanded, &t) : 0;
    ret(c, (uint32_t)len);
}

static void host_asctime(CpuState *c) {
    host_ptr(c, ARG(0), 36, "struct tm");
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int32_t f[9];
    for (int i = 0; i < 9; i++) f[i] = (int32_t)mem_r32(c, ARG(0) + 4u * (uint32_t)i);
    char buf[64];
    /* Weekday and month are reduced as unsigned numbers, so a wrong field still picks an entry
       inside the table. The day is padded with a zero, as in "Thu Jan 01 00:00:00 1970". */
    snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %d\n", days[(unsigned)f[6] % 7],
             months[(unsigned)f[4] % 12], f[3], f[2], f[1], f[0], 1900 + f[5]);
    const size_t n = strlen(buf) + 1u < 32u ? strlen(buf) + 1u : 32u;
    memcpy(host_ptr(c, g_va.asctime_buf, 32, "buffer"), buf, n);
    ret(c, g_va.asctime_buf);
}

/* ---- Math: doubles on the stack, the result in ST(0) ---- */

#define MATH1(name) static void host_##name(CpuState *c) { ret_double(c, name(arg_double(c, 0))); }
/* The second operand is at index 2 because the first double fills slots 0 and 1. */
#define MATH2(name) static void host_##name(CpuState *c) { ret_double(c, name(arg_double(c, 0), arg_double(c, 2))); }
MATH1(acos) MATH1(asin) MATH1(atan) MATH1(ceil) MATH1(cos) MATH1(cosh) MATH1(exp) MATH1(fabs)
MATH1(floor) MATH1(log) MATH1(log10) MATH1(sin) MATH1(sinh) MATH1(sqrt) MATH1(tan) MATH1(tanh)
MATH2(atan2) MATH2(fmod) MATH2(pow) MATH2(hypot) MATH2(copysign)
#undef MATH1
#undef MATH2

static void host_ldexp(CpuState *c) { ret_double(c, ldexp(arg_double(c, 0), (int32_t)ARG(2))); }

static void host_frexp(CpuState *c) {
    int e;
    const double v = frexp(arg_double(c, 0), &e);
    mem_w32(c, host_va(host_ptr(c, ARG(2), 4, "exponent")), (uint32_t)e);
    ret_double(c, v);
}

static void host_modf(CpuState *c) {
    double ip;
    const double v = modf(arg_double(c, 0), &ip);
    /* The integral part is stored through the pointer, and the fraction goes back in ST(0). Both
       carry the sign of the argument: -2.5 gives -2 and -0.5. */
    mem_wf64(c, host_va(host_ptr(c, ARG(2), 8, "integral part")), ip);
    ret_double(c, v);
}

static void host__finite(CpuState *c) { ret(c, isfinite(arg_double(c, 0)) ? 1 : 0); }
static void host__isnan(CpuState *c) { ret(c, isnan(arg_double(c, 0)) ? 1 : 0); }

/* MSVC's intrinsic forms: the operands on the x87 stack. */
static void host__CIpow(CpuState *c) {
    /* The second operand was pushed last and comes off first. Both are popped and one result is
       pushed, so the x87 stack ends one entry lower. */
    const double y = fpu_pop(c), x = fpu_pop(c);
    fpu_push(c, pow(x, y));
}
static void host__CIfmod(CpuState *c) {
    const double y = fpu_pop(c), x = fpu_pop(c);
    fpu_push(c, fmod(x, y));
}
static void host__CIatan2(CpuState *c) {
    /* Here x is on top, since atan2(y, x) has x as its second operand. */
    const double x = fpu_pop(c), y = fpu_pop(c);
    fpu_push(c, atan2(y, x));
}
#define CI1(name) static void host__CI##name(CpuState *c) { fpu_push(c, name(fpu_pop(c))); }
CI1(sin) CI1(cos) CI1(tan) CI1(sqrt) CI1(exp) CI1(log) CI1(log10) CI1(asin) CI1(acos) CI1(atan)
#undef CI1

/* _ftol: ST(0) truncated to a 64-bit integer in edx:eax, popped. */
static void host__ftol(CpuState *c) {
    const double v = fpu_pop(c);
    /* The range is tested first because C leaves an out-of-range conversion undefined. NaN fails
       both comparisons and, like any value that does not fit, gives INT64_MIN, the x87's own
       result for an invalid 64-bit store. */
    const int64_t r = v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? (int64_t)v : INT64_MIN;
    c->eax = (uint32_t)r;
    c->edx = (uint32_t)((uint64_t)r >> 32);
}

static void host_getenv(CpuState *c) {
    const char *name = host_str(c, ARG(0), "name");
    const size_t n = strlen(name);
    /* The array is read through the guest's variable at each call, so a new _environ set by the
       guest is honoured. */
    const uint32_t env = mem_r32(c, g_va.env_);
    for (uint32_t p = env; mem_r32(c, p); p += 4) {
        const char *e = host_str(c, mem_r32(c, p), "environment entry");
        /* The test for '=' keeps a name from matching a longer one: PATH does not match PATHEXT=.
           The result points into the environment entry itself, just after the '=', and is not a
           copy. */
        if (strncmp(e, name, n) == 0 && e[n] == '=') { ret(c, mem_r32(c, p) + (uint32_t)n + 1u); return; }
    }
    ret(c, 0);
}

static void host__errno_noop(CpuState *c) { (void)c; }

static void host___set_app_type(CpuState *c) { (void)c; }

/* Maps export names to handlers: CDECL rows to functions that run when called, DATA rows to
   functions that give a variable's address. Several names share one handler where they do not
   differ here, such as localtime and gmtime, memmove and memcpy, or time and _time32, which makes
   plain time_t 32 bits wide. The rows stand in ASCII order of the names. */
static const HostImport k_rows[] = {
    CDECL(_CIacos, host__CIacos),
    CDECL(_CIasin, host__CIasin),
    CDECL(_CIatan, host__CIatan),
    CDECL(_CIatan2, host__CIatan2),
    CDECL(_CIcos, host__CIcos),
    CDECL(_CIexp, host__CIexp),
    CDECL(_CIfmod, host__CIfmod),
    CDECL(_CIlog, host__CIlog),
    CDECL(_CIlog10, host__CIlog10),
    CDECL(_CIpow, host__CIpow),
    CDECL(_CIsin, host__CIsin),
    CDECL(_CIsqrt, host__CIsqrt),
    CDECL(_CItan, host__CItan),
    CDECL(_XcptFilter, host__XcptFilter),
    CDECL(___mb_cur_max_func, host____mb_cur_max_func),
    DATA(__argc, row_var_argc),
    DATA(__argv, row_var_argv),
    CDECL(__getmainargs, host___getmainargs),
    DATA(__initenv, row_var_initenv),
    CDECL(__iob_func, host___iob_func),
    DATA(__mb_cur_max, row_var_mb_cur_max),
    CDECL(__p___argc, host___p___argc),
    CDECL(__p___argv, host___p___argv),
    CDECL(__p___initenv, host___p___initenv),
    CDECL(__p___mb_cur_max, host___p___mb_cur_max),
    CDECL(__p__acmdln, host___p__acmdln),
    CDECL(__p__commode, host___p__commode),
    CDECL(__p__environ, host___p__environ),
    CDECL(__p__fmode, host___p__fmode),
    CDECL(__p__pctype, host___p__pctype),
    CDECL(__p__wcmdln, host___p__wcmdln),
    CDECL(__pctype_func, host___pctype_func),
    CDECL(__set_app_type, host___set_app_type),
    CDECL(__setusermatherr, host_nothing),
    DATA(_acmdln, row_var_acmdln),
    CDECL(_amsg_exit, host__amsg_exit),
    CDECL(_assert, host__assert),
    CDECL(_atoi64, host__atoi64),
    CDECL(_cexit, host__cexit),
    CDECL(_chmod, host__utime),
    CDECL(_clearfp, host__clearfp),
    CDECL(_close, host__close),
    DATA(_commode, row_var_commode),
    CDECL(_control87, host__control87),
    CDECL(_controlfp, host__controlfp),
    CDECL(_copysign, host_copysign),
    DATA(_ctype, row_var_ctype),
    CDECL(_difftime32, host__difftime32),
    CDECL(_difftime64, host__difftime64),
    DATA(_environ, row_var_environ),
    CDECL(_errno, host__errno),
    CDECL(_exit, host__exit),
    CDECL(_fdopen, host__fdopen),
    CDECL(_filelengthi64, host__filelengthi64),
    CDECL(_fileno, host__fileno),
    CDECL(_finite, host__finite),
    CDECL(_flushall, host__flushall),
    DATA(_fmode, row_var_fmode),
    CDECL(_fpreset, host__fpreset),
    CDECL(_fseeki64, host__fseeki64),
    CDECL(_fstat64, host__fstat64),
    CDECL(_fstati64, host__fstati64),
    CDECL(_ftelli64, host__ftelli64),
    CDECL(_ftol, host__ftol),
    CDECL(_get_osfhandle, host__get_osfhandle),
    CDECL(_gmtime32, host__gmtime32),
    CDECL(_gmtime64, host__gmtime64),
    CDECL(_hypot, host_hypot),
    CDECL(_initterm, host__initterm),
    CDECL(_initterm_e, host__initterm_e),
    DATA(_iob, row_var_iob),
    CDECL(_isatty, host__isatty),
    CDECL(_isctype, host__isctype),
    CDECL(_isnan, host__isnan),
    CDECL(_localtime32, host__gmtime32),
    CDECL(_localtime64, host__gmtime64),
    CDECL(_lock, host__errno_noop),
    CDECL(_lseek, host__lseek),
    CDECL(_lseeki64, host__lseeki64),
    CDECL(_mktime32, host__mktime32),
    CDECL(_mktime64, host__mktime64),
    CDECL(_msize, host__msize),
    CDECL(_onexit, host__onexit),
    CDECL(_open, host__open),
    DATA(_osver, row_var_osver),
    CDECL(_pclose, host__close),
    DATA(_pctype, row_var_pctype),
    CDECL(_popen, host__popen),
    CDECL(_read, host__read),
    CDECL(_scprintf, host__scprintf),
    CDECL(_setjmp, host_setjmp),
    CDECL(_setjmp3, host_setjmp3),
    CDECL(_setmode, host__setmode),
    CDECL(_snprintf, host__snprintf),
    CDECL(_snwprintf, host__snwprintf),
    CDECL(_stati64, host__stati64),
    CDECL(_statusfp, host__statusfp),
    CDECL(_strdup, host__strdup),
    CDECL(_stricmp, host__stricmp),
    CDECL(_strlwr, host__strlwr),
    CDECL(_strnicmp, host__strnicmp),
    CDECL(_strtoi64, host__strtoi64),
    CDECL(_strtoui64, host__strtoui64),
    CDECL(_strupr, host__strupr),
    CDECL(_time32, host__time32),
    CDECL(_time64, host__time64),
    CDECL(_unlink, host_remove),
    CDECL(_unlock, host__errno_noop),
    CDECL(_utime, host__utime),
    CDECL(_vscprintf, host__vscprintf),
    CDECL(_vsnprintf, host__vsnprintf),
    CDECL(_vsnwprintf, host__vsnwprintf),
    DATA(_wcmdln, row_var_wcmdln),
    CDECL(_wfopen, host__wfopen),
    DATA(_winmajor, row_var_winmajor),
    DATA(_winminor, row_var_winminor),
    DATA(_winver, row_var_winver),
    CDECL(_wopen, host__wopen),
    CDECL(_write, host__write),
    CDECL(abort, host_abort),
    CDECL(abs, host_abs),
    CDECL(acos, host_acos),
    CDECL(asctime, host_asctime),
    CDECL(asin, host_asin),
    CDECL(atan, host_atan),
    CDECL(atan2, host_atan2),
    CDECL(atexit, host_atexit),
    CDECL(atof, host_atof),
    CDECL(atoi, host_atoi),
    CDECL(atol, host_atoi),
    CDECL(bsearch, host_bsearch),
    CDECL(calloc, host_calloc),
    CDECL(ceil, host_ceil),
    CDECL(clearerr, host_clearerr),
    CDECL(clock, host_clock),
    CDECL(cos, host_cos),
    CDECL(cosh, host_cosh),
    CDECL(difftime, host__difftime32),
    CDECL(exit, host_exit),
    CDECL(exp, host_exp),
    CDECL(fabs, host_fabs),
    CDECL(fclose, host_fclose),
    CDECL(feof, host_feof),
    CDECL(ferror, host_ferror),
    CDECL(fflush, host_fflush),
    CDECL(fgetc, host_fgetc),
    CDECL(fgetpos, host_fgetpos),
    CDECL(fgets, host_fgets),
    CDECL(fgetwc, host_fgetwc),
    CDECL(floor, host_floor),
    CDECL(fmod, host_fmod),
    CDECL(fopen, host_fopen),
    CDECL(fprintf, host_fprintf),
    CDECL(fputc, host_fputc),
    CDECL(fputs, host_fputs),
    CDECL(fputwc, host_fputwc),
    CDECL(fread, host_fread),
    CDECL(free, host_free),
    CDECL(freopen, host_freopen),
    CDECL(frexp, host_frexp),
    CDECL(fscanf, host_fscanf),
    CDECL(fseek, host_fseek),
    CDECL(fsetpos, host_fsetpos),
    CDECL(ftell, host_ftell),
    CDECL(fwprintf, host_fwprintf),
    CDECL(fwrite, host_fwrite),
    CDECL(getc, host_fgetc),
    CDECL(getchar, host_getchar),
    CDECL(getenv, host_getenv),
    CDECL(getwc, host_fgetwc),
    CDECL(gmtime, host__gmtime32),
    CDECL(isalnum, host_isalnum),
    CDECL(isalpha, host_isalpha),
    CDECL(iscntrl, host_iscntrl),
    CDECL(isdigit, host_isdigit),
    CDECL(isgraph, host_isgraph),
    CDECL(islower, host_islower),
    CDECL(isprint, host_isprint),
    CDECL(ispunct, host_ispunct),
    CDECL(isspace, host_isspace),
    CDECL(isupper, host_isupper),
    CDECL(iswctype, host_iswctype),
    CDECL(isxdigit, host_isxdigit),
    CDECL(labs, host_abs),
    CDECL(ldexp, host_ldexp),
    CDECL(localeconv, host_localeconv),
    CDECL(localtime, host__gmtime32),
    CDECL(log, host_log),
    CDECL(log10, host_log10),
    CDECL(longjmp, host_longjmp),
    CDECL(malloc, host_malloc),
    CDECL(memchr, host_memchr),
    CDECL(memcmp, host_memcmp),
    CDECL(memcpy, host_memcpy),
    CDECL(memmove, host_memcpy),
    CDECL(memset, host_memset),
    CDECL(mktime, host__mktime32),
    CDECL(modf, host_modf),
    CDECL(perror, host_perror),
    CDECL(pow, host_pow),
    CDECL(printf, host_printf),
    CDECL(putc, host_fputc),
    CDECL(putchar, host_putchar),
    CDECL(puts, host_puts),
    CDECL(putwc, host_fputwc),
    CDECL(qsort, host_qsort),
    CDECL(raise, host_raise),
    CDECL(rand, host_rand),
    CDECL(realloc, host_realloc),
    CDECL(remove, host_remove),
    CDECL(rename, host_rename),
    CDECL(rewind, host_rewind),
    CDECL(scanf, host_scanf),
    CDECL(setbuf, host_setbuf),
    CDECL(setlocale, host_setlocale),
    CDECL(setvbuf, host_setvbuf),
    CDECL(signal, host_signal),
    CDECL(sin, host_sin),
    CDECL(sinh, host_sinh),
    CDECL(sprintf, host_sprintf),
    CDECL(sqrt, host_sqrt),
    CDECL(srand, host_srand),
    CDECL(sscanf, host_sscanf),
    CDECL(strcat, host_strcat),
    CDECL(strchr, host_strchr),
    CDECL(strcmp, host_strcmp),
    CDECL(strcoll, host_strcmp),
    CDECL(strcpy, host_strcpy),
    CDECL(strcspn, host_strcspn),
    CDECL(strerror, host_strerror),
    CDECL(strftime, host_strftime),
    CDECL(strlen, host_strlen),
    CDECL(strncat, host_strncat),
    CDECL(strncmp, host_strncmp),
    CDECL(strncpy, host_strncpy),
    CDECL(strnlen, host_strnlen),
    CDECL(strpbrk, host_strpbrk),
    CDECL(strrchr, host_strrchr),
    CDECL(strspn, host_strspn),
    CDECL(strstr, host_strstr),
    CDECL(strtod, host_strtod),
    CDECL(strtok, host_strtok),
    CDECL(strtol, host_strtol),
    CDECL(strtoul, host_strtoul),
    CDECL(strxfrm, host_strxfrm),
    CDECL(swprintf, host_swprintf),
    CDECL(system, host_system),
    CDECL(tan, host_tan),
    CDECL(tanh, host_tanh),
    CDECL(time, host__time32),
    CDECL(tmpfile, host_tmpfile),
    CDECL(tmpnam, host_tmpnam),
    CDECL(tolower, host_tolower),
    CDECL(toupper, host_toupper),
    CDECL(towlower, host_towlower),
    CDECL(towupper, host_towupper),
    CDECL(ungetc, host_ungetc),
    CDECL(ungetwc, host_ungetwc),
    CDECL(vfprintf, host_vfprintf),
    CDECL(vfwprintf, host_vfwprintf),
    CDECL(vprintf, host_vprintf),
    CDECL(vsprintf, host_vsprintf),
    CDECL(vswprintf, host_vswprintf),
    CDECL(vwprintf, host_vwprintf),
    CDECL(wcscmp, host_wcscmp),
    CDECL(wcscoll, host_wcscmp),
    CDECL(wcscpy, host_wcscpy),
    CDECL(wcsftime, host_wcsftime),
    CDECL(wcslen, host_wcslen),
    CDECL(wcstombs, host_wcstombs),
    CDECL(wcsxfrm, host_wcsxfrm),
    CDECL(wprintf, host_wprintf),
};

/* The variables are made when the image imports from msvcrt.dll, before
 * the loader writes their addresses into the slots. */
static void msvcrt_init(void) {
    /* The start time and the CPU state are set whether or not the image imports from msvcrt.dll;
       only the guest data below depends on that. */
    g_start_ns = host_now_ns();
    g_cpu = g_host.cpu;
    for (uint32_t i = 0; i < g_recomp_iat_count; i++) {
        const char *d = g_recomp_iat_table[i].dll;
        /* Compares without regard to case by setting bit 0x20, which turns ASCII capitals into
           small letters. The length of 10 leaves out longer names with the same beginning, such as
           msvcrt40.dll. */
        if (strlen(d) == 10 && (d[0] | 0x20) == 'm' && (d[1] | 0x20) == 's' && (d[2] | 0x20) == 'v' &&
            (d[3] | 0x20) == 'c' && (d[4] | 0x20) == 'r' && (d[5] | 0x20) == 't') {
            ensure();
            return;
        }
    }
}

const HostImportTable g_msvcrt_imports = {"msvcrt.dll", k_rows, sizeof k_rows / sizeof k_rows[0],
                                          msvcrt_init};
