/* umbra_recomp: loads VAULTEX.EXE into a private 32-bit guest space and runs
 * its lifted code.
 *
 * Guest layout (besides the image at its preferred base):
 *   0x00000000-0x0000ffff  never mapped, so null accesses are caught
 *   heap                   from 0x10000000 (or the image end) up to the stack
 *   stack                  below 0x7ffc0000, SizeOfStackReserve (1-64 MiB)
 *   0x7ffd0000             command line, PEB and TEB (FS points at the TEB)
 *   0x7ffe0000             one 16-byte token per import slot */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "code_watch.h"
#include "dispatch.h"
#include "fault_report.h"
#include "game_image.h"
#include "guest_memory.h"
#include "guest_teb.h"
#include "host_platform.h"
#include "host_imports.h"
#include "recomp_cpu.h"
#include "recomp_dispatch.h"
#include "recomp_status.h"
#include "runtime_hooks.h"
#include "runtime_settings.h"
#include "sha256.h"

#define STACK_TOP 0x7FFC0000u
#define RUNTIME_AREA 0x7FFD0000u
#define RUNTIME_AREA_SIZE 0x10000u
#define CMDLINE_MAX 0xC000u
#define PEB_VA 0x7FFDD000u
#define TEB_VA 0x7FFDE000u
#define HEAP_MIN_BASE 0x10000000u
#define HOST_STACK_SIZE ((size_t)256 << 20)
#define HOST_STACK_GUARD ((size_t)64 << 10)

static GuestMemory g_mem;
static CpuState *g_cpu;

static const char *env_lookup(const char *name) { return getenv(name); }

static RECOMP_NORETURN void die(const char *what, const char *detail) {
    fprintf(stderr, "umbra_recomp: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    exit(RECOMP_EXIT_SETUP);
}

/* "VAULTEX.EXE" followed by the arguments meant for the game, quoted the way
 * Windows programs split them. */
static void build_command_line(char *out, size_t cap, const char *exe_name,
                               const RuntimeSettings *s) {
    size_t n = (size_t)snprintf(out, cap, "%s", exe_name);
    for (size_t i = 0; i < s->guest_arg_count && n + 4 < cap; i++) {
        const char *a = s->guest_args[i];
        const int quote = !*a || strpbrk(a, " \t") != NULL;
        out[n++] = ' ';
        if (quote) out[n++] = '"';
        for (; *a && n + 3 < cap; a++) {
            if (*a == '"' && n + 4 < cap) out[n++] = '\\';
            out[n++] = *a;
        }
        if (quote) out[n++] = '"';
        out[n] = 0;
    }
}

static void guest_thread(void) {
    fault_report_thread_init(HOST_STACK_SIZE);
    guest_tls_attach(g_cpu, g_recomp_image_base);
    cpu_push32(g_cpu, PEB_VA);  /* the entry point's argument on Windows */
    cpu_push32(g_cpu, 0u);      /* return address: back to the runtime */
    recomp_fpu_enter(g_cpu);
    recomp_call_indirect(g_cpu, g_recomp_entry_va);
    recomp_fpu_leave(g_cpu);
    if (g_cpu->eip != 0u) recomp_transfer_escaped(g_cpu);
    /* Returning from the entry point ends the process with EAX. */
    recomp_exit_guest(g_cpu->eax);
}

int main(int argc, char **argv) {
    static RuntimeSettings settings;
    const char **guest_args = calloc((size_t)argc + 1, sizeof *guest_args);
    if (!guest_args) die("out of memory", NULL);
    const char *bad = parse_runtime_settings(&settings, argc, argv, env_lookup, guest_args);
    if (bad) die("bad command line", bad);
    char line[2048];
    format_runtime_settings(&settings, line, sizeof line);
    fprintf(stderr, "%s\n", line);

    static char exe_path[4096];
    if (find_game_exe(settings.game_dir, exe_path, sizeof exe_path) != 0)
        die("no " GAME_EXE_NAME " in the game folder", settings.game_dir);
    size_t file_size = 0;
    uint8_t *file = read_whole_file(exe_path, &file_size);
    if (!file) die("cannot read", exe_path);
    {
        /* The lifted code is a translation of one executable's bytes: any
         * other would run code that is not its own. */
        char digest[65], detail[4096 + 400];
        sha256_hex(file, file_size, digest);
        if (file_size != g_recomp_image_file_size || strcmp(digest, g_recomp_image_sha256) != 0) {
            snprintf(detail, sizeof detail,
                     "%s has %llu bytes with SHA-256 %s, but this build was lifted from %llu bytes "
                     "with SHA-256 %s; lift this executable again and rebuild",
                     exe_path, (unsigned long long)file_size, digest,
                     (unsigned long long)g_recomp_image_file_size, g_recomp_image_sha256);
            die("this is not the executable umbra_recomp was built from", detail);
        }
    }

    const char *e = guest_memory_reserve(&g_mem);
    if (e) die(e, NULL);
    g_cpu = guest_memory_state(&g_mem);
    if ((e = fault_report_install(&g_mem, g_cpu))) die(e, NULL);

    GameImage image;
    char err[512];
    e = map_game_image(&g_mem, file, file_size, &image, err, sizeof err);
    free(file);
    if (e) die(exe_path, e);
    if (image.image_base != g_recomp_image_base || image.entry_va != g_recomp_entry_va) {
        snprintf(err, sizeof err,
                 "image base 0x%08x and entry 0x%08x, but this build was lifted from an image "
                 "with base 0x%08x and entry 0x%08x",
                 image.image_base, image.entry_va, g_recomp_image_base, g_recomp_entry_va);
        die("this is not the executable umbra_recomp was built from", err);
    }

    /* Stack, runtime area, heap. */
    uint32_t stack_size = image.stack_reserve;
    if (stack_size < (1u << 20)) stack_size = 1u << 20;
    if (stack_size > (64u << 20)) stack_size = 64u << 20;
    stack_size = (stack_size + 0xFFFFu) & ~0xFFFFu;
    const uint32_t stack_lo = STACK_TOP - stack_size;
    const uint64_t image_end = (uint64_t)image.image_base + image.image_size;
    uint64_t heap_lo = ((image_end + 0xFFFFu) & ~UINT64_C(0xFFFF)) + 0x10000u;
    if (heap_lo < HEAP_MIN_BASE) heap_lo = HEAP_MIN_BASE;
    const uint32_t heap_hi = stack_lo - 0x10000u;
    if (heap_lo >= heap_hi) die("the image leaves no room for heap and stack", exe_path);
    if ((e = guest_memory_commit(&g_mem, stack_lo, stack_size)) ||
        (e = guest_memory_commit(&g_mem, RUNTIME_AREA, RUNTIME_AREA_SIZE)))
        die(e, NULL);

    build_command_line((char *)g_mem.base + RUNTIME_AREA, CMDLINE_MAX, host_base_name(exe_path),
                       &settings);

    const GuestThreadBlocks blocks = {TEB_VA, PEB_VA, stack_lo, STACK_TOP, image.image_base,
                                      HOST_PROCESS_HEAP, host_process_id(), 1u};
    guest_teb_init(&g_mem, &blocks);

    HostEnv env = {&g_mem,  &settings, image.image_base, RUNTIME_AREA, (uint32_t)heap_lo,
                   heap_hi, TEB_VA,    PEB_VA,           exe_path, g_cpu};
    host_imports_init(&env);
    runtime_hooks_init(&settings);
    if ((e = dispatch_init(&g_mem, err, sizeof err))) die(e, NULL);
    if ((e = guest_tls_init(g_cpu, image.image_base, TEB_VA, err, sizeof err))) die(exe_path, e);
    /* What the runtime writes into the image is in: the loader's protection. */
    if ((e = protect_game_image(&g_mem, &image))) die(exe_path, e);
    code_watch_init(&g_mem, image.image_base, image.page_flags, image.image_size / GUEST_PAGE_SIZE);
    fault_report_set_guest_layout(image.image_base, stack_lo, STACK_TOP);

    g_cpu->esp = STACK_TOP - 16u;
    g_cpu->fs_base = TEB_VA;
    g_cpu->fpu_cw = 0x027Fu;  /* Windows' default: double precision, all masked */

    /* Lifted code nests a C call per guest call: give it a deep host stack. */
    if (!host_run_thread(guest_thread, HOST_STACK_SIZE, HOST_STACK_GUARD))
        die("cannot start the guest thread", NULL);
    return 0;
}
