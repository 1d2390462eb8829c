#include "text.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace umbra {

namespace {

// The conversions that the generated-code templates and messages use are
// formatted without the C library: %s %c %d %u %x %X %%, an optional '0' flag, a
// field width and the length modifiers l, ll and z. format_simple returns false at
// the first other conversion, and the caller then formats the whole text with
// vsnprintf instead.
void append_padded(std::string& out, const char* digits, size_t n, size_t width, char pad) {
  if (n < width) out.append(width - n, pad);
  out.append(digits, n);
}

bool format_simple(std::string& out, const char* fmt, va_list args) {
  const char* p = fmt;
  while (*p) {
    const char* run = p;
    const char* percent = std::strchr(p, '%');
    p = percent ? percent : p + std::strlen(p);
    if (p != run) out.append(run, static_cast<size_t>(p - run));
    if (!*p) break;
    ++p;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    char pad = ' ';
    if (*p == '0') {
      pad = '0';
      ++p;
    }
    size_t width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<size_t>(*p++ - '0');
    int longs = 0;
    bool size_mod = false;
    if (*p == 'z') {
      size_mod = true;
      ++p;
    } else {
      while (*p == 'l') {
        ++longs;
        ++p;
      }
    }
    const char conv = *p++;
    switch (conv) {
      case 's': case 'c': case 'd': case 'u': case 'x': case 'X': break;
      default: return false;
    }
    if (conv == 's') {
      const char* text = va_arg(args, const char*);
      if (!text) text = "(null)";
      append_padded(out, text, std::strlen(text), width, ' ');
      continue;
    }
    if (conv == 'c') {
      const char ch = static_cast<char>(va_arg(args, int));
      append_padded(out, &ch, 1, width, ' ');
      continue;
    }
    unsigned long long value = 0;
    bool negative = false;
    if (conv == 'd') {
      long long v = size_mod ? static_cast<long long>(va_arg(args, ptrdiff_t))
                    : longs == 0 ? va_arg(args, int)
                    : longs == 1 ? va_arg(args, long)
                                 : va_arg(args, long long);
      negative = v < 0;
      value = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    } else {
      value = size_mod ? va_arg(args, size_t)
              : longs == 0 ? va_arg(args, unsigned)
              : longs == 1 ? va_arg(args, unsigned long)
                           : va_arg(args, unsigned long long);
    }
    char buf[24];
    char* end = buf + sizeof buf;
    char* q = end;
    const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned base = (conv == 'x' || conv == 'X') ? 16u : 10u;
    do {
      *--q = digits[value % base];
      value /= base;
    } while (value != 0);
    size_t n = static_cast<size_t>(end - q);
    if (negative) {
      if (pad == '0') {
        out += '-';
        append_padded(out, q, n, width > 0 ? width - 1 : 0, '0');
        continue;
      }
      *--q = '-';
      ++n;
    }
    append_padded(out, q, n, width, pad);
  }
  return true;
}

void vappendf(std::string& out, const char* fmt, va_list args) {
  {
    const size_t old = out.size();
    va_list copy;
    va_copy(copy, args);
    const bool done = format_simple(out, fmt, copy);
    va_end(copy);
    if (done) return;
    out.resize(old);
  }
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
