/* Runs one form's code on this processor with the registers, flags and x87 state of a
 * request (cpu_oracle.c):
 *
 *   void oracle_run(const uint32_t regs[9], const void *fpu_image, void *code,
 *                   uint32_t out_regs[8], void *out_fpu_image);
 *
 * regs holds eax ecx edx ebx esp ebp esi edi and eflags. The code ends with PUSHFD and a
 * jump through oracle_resume back to oracle_done, which stores the registers and the x87
 * state (FNSAVE) and returns on the host stack. */
    .text
    .globl _oracle_run
    .globl _oracle_done
_oracle_run:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, saved_esp
    movl 28(%esp), %ecx
    movl %ecx, code
    movl 32(%esp), %ecx
    movl %ecx, out_regs
    movl 36(%esp), %ecx
    movl %ecx, out_fpu
    movl 24(%esp), %ecx
    frstor (%ecx)
    movl 20(%esp), %eax
    pushl 32(%eax)
    popfl
    movl 4(%eax), %ecx
    movl 8(%eax), %edx
    movl 12(%eax), %ebx
    movl 16(%eax), %esp
    movl 20(%eax), %ebp
    movl 24(%eax), %esi
    movl 28(%eax), %edi
    movl 0(%eax), %eax
    jmp *code
_oracle_done:
    movl %eax, scratch
    movl out_regs, %eax
    movl %ecx, 4(%eax)
    movl %edx, 8(%eax)
    movl %ebx, 12(%eax)
    movl %esp, 16(%eax)
    movl %ebp, 20(%eax)
    movl %esi, 24(%eax)
    movl %edi, 28(%eax)
    movl scratch, %ecx
    movl %ecx, 0(%eax)
    movl out_fpu, %ecx
    fnsave (%ecx)
    cld
    movl saved_esp, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .data
    .globl _oracle_resume
_oracle_resume: .long _oracle_done
saved_esp: .long 0
code: .long 0
out_regs: .long 0
out_fpu: .long 0
scratch: .long 0
