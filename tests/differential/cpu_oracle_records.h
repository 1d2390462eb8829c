/* The records that the harness exchanges with the CPU oracle (cpu_oracle.c), a Windows
 * program that runs forms on this processor under Wine32: one request per state, one
 * outcome per request, in files, little-endian, packed. */
#ifndef UMBRA_DIFF_CPU_ORACLE_RECORDS_H
#define UMBRA_DIFF_CPU_ORACLE_RECORDS_H

#include <stdint.h>

#define ORACLE_PAGE_SIZE 0x2000u /* the data page and the stack page */
#define ORACLE_FPU_IMAGE 108u    /* an FNSAVE image: environment and ST(0) .. ST(7) */
#define ORACLE_DATA_BASE 0x10000u  /* where the pages lie, in the guest as in the oracle */
#define ORACLE_STACK_BASE 0x1E000u
#define ORACLE_CODE_BYTES 57u      /* a slot's form, its padding and the PUSHFD */

#pragma pack(push, 1)
typedef struct OracleRequest {
    uint32_t slot_va;  /* the form's slot in forms.exe */
    uint32_t pointers; /* registers (bit = encoding number) that point into the pages */
    uint32_t gpr[8];   /* eax ecx edx ebx esp ebp esi edi */
    uint32_t eflags;
    uint8_t fpu[ORACLE_FPU_IMAGE];
    uint8_t data[ORACLE_PAGE_SIZE];
    uint8_t stack[ORACLE_PAGE_SIZE];
} OracleRequest;

typedef struct OracleOutcome {
    uint32_t gpr[8]; /* esp as the form left it: the flags word PUSHFD stored lies there */
    uint8_t fpu[ORACLE_FPU_IMAGE];
    uint8_t data[ORACLE_PAGE_SIZE];
    uint8_t stack[ORACLE_PAGE_SIZE];
} OracleOutcome;
#pragma pack(pop)

#endif
