/* ILP32 (i686 Windows). */
#ifndef SHIM_STDDEF_H
#define SHIM_STDDEF_H
/* The compiler's own predefined types keep these matched to sizeof and pointer subtraction. */
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
typedef __WCHAR_TYPE__ wchar_t;
#define NULL ((void *)0)
#define offsetof(type, member) __builtin_offsetof(type, member)
#endif
