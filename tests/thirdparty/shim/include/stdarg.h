/*
 * Maps the standard variadic macros onto compiler builtins, so no library code is needed.
 */
#ifndef SHIM_STDARG_H
#define SHIM_STDARG_H
typedef __builtin_va_list va_list;
#define va_start(ap, last) __builtin_va_start(ap, last)
#define va_arg(ap, type) __builtin_va_arg(ap, type)
#define va_end(ap) __builtin_va_end(ap)
#define va_copy(dst, src) __builtin_va_copy(dst, src)
#endif
