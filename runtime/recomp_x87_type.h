/* The x87 register type of the lifted code, FpuReal, chosen for the host.
 *
 * On x86 hosts with GCC or clang it is the host's own 80-bit extended real
 * (long double with a 64-bit significand), and the host's x87 unit computes
 * the guest's arithmetic under the guest's precision and rounding control
 * (recomp_x87.h): a lifted program computes what it computes on an x86
 * processor, bit for bit, 64-bit integers and extended reals included.
 *
 * Elsewhere (AArch64, other compilers), or when the build asks for it with
 * RECOMP_X87_DOUBLE, it is double: every x87 value is then rounded to 53 bits,
 * the precision-control field is not followed, and x87 results may differ
 * from the guest processor's in their last bits (the game build says so when
 * it configures). */
#ifndef UMBRA_RECOMP_X87_TYPE_H
#define UMBRA_RECOMP_X87_TYPE_H

#if !defined(RECOMP_X87_DOUBLE) && (defined(__i386__) || defined(__x86_64__)) && \
    (defined(__GNUC__) || defined(__clang__)) && defined(__LDBL_MANT_DIG__) &&  \
    __LDBL_MANT_DIG__ == 64
#define RECOMP_X87_EXTENDED 1
typedef long double FpuReal;
#else
#define RECOMP_X87_EXTENDED 0
typedef double FpuReal;
#endif

#endif /* UMBRA_RECOMP_X87_TYPE_H */
