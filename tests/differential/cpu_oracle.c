/* The CPU oracle: runs forms of forms.exe on this processor (under Wine32 on a Linux
 * machine) for the differential harness, where the emulator's result departs from what the
 * processor computes.
 *
 *   cpu_oracle.exe FORMS.EXE REQUESTS OUTCOMES
 *
 * Each request names a form's slot and holds registers, flags, an FNSAVE image of the x87
 * state and the data and stack pages; the pages are placed at their guest addresses, the
 * form's bytes up to its PUSHFD are copied into executable memory followed by a jump back
 * (cpu_oracle_entry.S), and the outcome holds what the form left. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cpu_oracle_records.h"

void oracle_run(const uint32_t regs[9], const void *fpu_image, void *code, uint32_t out_regs[8],
                void *out_fpu_image);
extern void *oracle_resume;

static uint8_t *read_all(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t *b = malloc(n > 0 ? (size_t)n : 1u);
    if (b && fread(b, 1, (size_t)n, f) != (size_t)n) {
        free(b);
        b = NULL;
    }
    fclose(f);
    *size = (size_t)n;
    return b;
}

static uint32_t le32(const uint8_t *b, size_t size, size_t at) {
    if (at + 4 > size) return 0;
    uint32_t v;
    memcpy(&v, b + at, 4);
    return v;
}

static int fail(const char *what, const char *detail) {
    fprintf(stderr, "cpu_oracle: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 2;
}

int main(int argc, char **argv) {
    if (argc != 4) return fail("usage: cpu_oracle.exe FORMS.EXE REQUESTS OUTCOMES", NULL);
    size_t pe_size = 0, req_size = 0;
    uint8_t *pe = read_all(argv[1], &pe_size);
    uint8_t *req = read_all(argv[2], &req_size);
    if (!pe || !req) return fail("cannot read", pe ? argv[2] : argv[1]);
    if (req_size % sizeof(OracleRequest)) return fail("truncated requests", argv[2]);

    const uint32_t nt = le32(pe, pe_size, 0x3C);
    const uint32_t image_base = le32(pe, pe_size, nt + 0x34);
    const uint32_t sections = le32(pe, pe_size, nt + 4) >> 16;
    const uint32_t opt_size = le32(pe, pe_size, nt + 0x14) & 0xFFFFu;
    uint32_t text_va = 0, text_size = 0;
    const uint8_t *text = NULL;
    for (uint32_t k = 0; k < sections; ++k) {
        const size_t h = nt + 24 + opt_size + k * 40u;
        if (h + 40 > pe_size) break;
        if (memcmp(pe + h, ".text", 6) != 0) continue;
        const uint32_t raw_size = le32(pe, pe_size, h + 16), raw_ptr = le32(pe, pe_size, h + 20);
        if ((uint64_t)raw_ptr + raw_size > pe_size) break;
        text_va = image_base + le32(pe, pe_size, h + 12);
        text_size = raw_size;
        text = pe + raw_ptr;
    }
    if (!text) return fail("no .text section in", argv[1]);

    /* The pages lie where Wine has room; registers that point into them are moved by the
     * same distance while the form runs. */
    uint8_t *data = VirtualAlloc(NULL, ORACLE_PAGE_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    uint8_t *stack = VirtualAlloc(NULL, ORACLE_PAGE_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    uint8_t *code = VirtualAlloc(NULL, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (!data || !stack || !code) return fail("cannot map the pages", NULL);
    const uint32_t data_moved = (uint32_t)(uintptr_t)data - ORACLE_DATA_BASE;
    const uint32_t stack_moved = (uint32_t)(uintptr_t)stack - ORACLE_STACK_BASE;

    const size_t count = req_size / sizeof(OracleRequest);
    OracleOutcome *out = calloc(count ? count : 1u, sizeof *out);
    if (!out) return fail("out of memory", NULL);
    for (size_t n = 0; n < count; ++n) {
        const OracleRequest *r = (const OracleRequest *)(req + n * sizeof(OracleRequest));
        const uint32_t at = r->slot_va - text_va;
        if (r->slot_va < text_va || at + ORACLE_CODE_BYTES > text_size) {
            return fail("a request names no slot of the image", NULL);
        }
        memcpy(code, text + at, ORACLE_CODE_BYTES);
        code[ORACLE_CODE_BYTES] = 0xFF; /* jmp dword ptr [oracle_resume] */
        code[ORACLE_CODE_BYTES + 1] = 0x25;
        const uint32_t resume = (uint32_t)(uintptr_t)&oracle_resume;
        memcpy(code + ORACLE_CODE_BYTES + 2, &resume, 4);
        FlushInstructionCache(GetCurrentProcess(), code, 64);
        memcpy(data, r->data, ORACLE_PAGE_SIZE);
        memcpy(stack, r->stack, ORACLE_PAGE_SIZE);
        uint32_t regs[9];
        memcpy(regs, r->gpr, sizeof r->gpr);
        regs[8] = r->eflags;
        for (int k = 0; k < 8; ++k) {
            if (!((r->pointers >> k) & 1u)) continue;
            if (regs[k] - ORACLE_DATA_BASE <= ORACLE_PAGE_SIZE) regs[k] += data_moved;
            else if (regs[k] - ORACLE_STACK_BASE <= ORACLE_PAGE_SIZE) regs[k] += stack_moved;
        }
        oracle_run(regs, r->fpu, code, out[n].gpr, out[n].fpu);
        for (int k = 0; k < 8; ++k) {
            if (!((r->pointers >> k) & 1u)) continue;
            uint32_t *v = &out[n].gpr[k];
            if (*v - (uint32_t)(uintptr_t)data <= ORACLE_PAGE_SIZE) *v -= data_moved;
            else if (*v - (uint32_t)(uintptr_t)stack <= ORACLE_PAGE_SIZE) *v -= stack_moved;
        }
        memcpy(out[n].data, data, ORACLE_PAGE_SIZE);
        memcpy(out[n].stack, stack, ORACLE_PAGE_SIZE);
    }
    FILE *f = fopen(argv[3], "wb");
    if (!f || fwrite(out, sizeof *out, count, f) != count || fclose(f) != 0) {
        return fail("cannot write", argv[3]);
    }
    return 0;
}
