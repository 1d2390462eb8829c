// Generated-code templates kept in table rows. A row's template is a printf-style
// format like every other template of the translator, but it is not a literal at the
// call that fills it, so the compiler's format check cannot see it there: instead the
// row's type names its conversions, and building the table checks every template
// against them (a mismatch does not compile), and filling it checks the argument types.
#pragma once

#include <string>
#include <type_traits>

#include "common/text.h"

namespace umbra {

// True when `fmt` has exactly the conversions `expected` in this order ("%%" is a
// literal percent sign and no conversion).
consteval bool conversions_are(const char* fmt, const char* expected) {
  for (; *fmt != '\0'; ++fmt) {
    if (*fmt != '%') continue;
    ++fmt;
    if (*fmt == '%') continue;
    while (*fmt >= '0' && *fmt <= '9') ++fmt;  // a field width ("%08x")
    if (*expected == '\0' || *fmt != *expected) return false;
    ++expected;
  }
  return *expected == '\0';
}

template <char... Conversions>
struct FormTemplate {
  const char* text;
  consteval FormTemplate(const char* t) : text(t) {  // NOLINT: rows are written as literals
    constexpr char expected[] = {Conversions..., '\0'};
    if (!conversions_are(t, expected)) throw "template conversions differ from the row's";
  }
};

template <char C, typename A>
inline constexpr bool argument_fits =
    C == 's' ? std::is_convertible_v<A, const char*> : std::is_same_v<A, unsigned>;

// Appends the template filled with `args`: %s takes text, %u and %x an unsigned number.
template <char... Conversions, typename... Args>
void append_form(std::string& out, const FormTemplate<Conversions...>& form, Args... args) {
  static_assert(sizeof...(Conversions) == sizeof...(Args), "one argument per conversion");
  static_assert((argument_fits<Conversions, Args> && ...), "argument type differs from its conversion");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  appendf(out, form.text, args...);
#pragma GCC diagnostic pop
}

}  // namespace umbra
