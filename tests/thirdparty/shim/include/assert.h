/* assert of the freestanding C library shim: a failed assertion names its
 * expression and line and exits with status 3. */
#ifndef SHIM_ASSERT_H
#define SHIM_ASSERT_H
__attribute__((noreturn)) void shim_assert_failed(const char *expr, const char *file, int line);
#ifdef NDEBUG
#define assert(e) ((void)0)
#else
#define assert(e) ((e) ? (void)0 : shim_assert_failed(#e, __FILE__, __LINE__))
#endif
#endif
