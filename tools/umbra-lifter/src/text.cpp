#include "text.h"

#include <cstdarg>
#include <cstdio>

namespace umbra {

namespace {

void vappendf(std::string& out, const char* fmt, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n <= 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  const size_t old = out.size();
  out.resize(old + static_cast<size_t>(n) + 1);
  std::vsnprintf(out.data() + old, static_cast<size_t>(n) + 1, fmt, args);
  out.resize(old + static_cast<size_t>(n));
}

}  // namespace

void appendf(std::string& out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vappendf(out, fmt, args);
  va_end(args);
}

std::string formatf(const char* fmt, ...) {
  std::string out;
  va_list args;
  va_start(args, fmt);
  vappendf(out, fmt, args);
  va_end(args);
  return out;
}

}  // namespace umbra
