#include "common/text.h"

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

// Gathers the pieces of one formatted text in a small array and appends them to the
// text in a few large steps instead of one append per piece.
class Pieces {
 public:
  explicit Pieces(std::string& out) : out_(out) {}
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  void add(const char* text, size_t n) {
    if (n > sizeof buf_ - used_) {
      flush();
      if (n > sizeof buf_) {
        out_.append(text, n);
        return;
      }
    }
    std::memcpy(buf_ + used_, text, n);
    used_ += n;
  }

  void add(char ch) {
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = ch;
  }

  void add_padded(const char* digits, size_t n, size_t width, char pad) {
    for (; width > n; --width) add(pad);
    add(digits, n);
  }

  void flush() {
    out_.append(buf_, used_);
    used_ = 0;
  }

 private:
  std::string& out_;
  char buf_[256];
  size_t used_ = 0;
};

// Digits of `value` in base 16 or 10, written backwards ending at `end`; returns the
// first digit.
char* hex_digits(unsigned long long value, bool upper, char* end) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--end = digits[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  return end;
}

char* decimal_digits(unsigned long long value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  return end;
}

bool format_simple(Pieces& out, const char* fmt, va_list args) {
  const char* p = fmt;
  while (*p) {
    const char* run = p;
    const char* percent = std::strchr(p, '%');
    p = percent ? percent : p + std::strlen(p);
    if (p != run) out.add(run, static_cast<size_t>(p - run));
    if (!*p) break;
    ++p;
    if (*p == '%') {
      out.add('%');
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
      out.add_padded(text, std::strlen(text), width, ' ');
      continue;
    }
    if (conv == 'c') {
      const char ch = static_cast<char>(va_arg(args, int));
      out.add_padded(&ch, 1, width, ' ');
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
    char* q = (conv == 'x' || conv == 'X') ? hex_digits(value, conv == 'X', end) : decimal_digits(value, end);
    size_t n = static_cast<size_t>(end - q);
    if (negative) {
      if (pad == '0') {
        out.add('-');
        out.add_padded(q, n, width > 0 ? width - 1 : 0, '0');
        continue;
      }
      *--q = '-';
      ++n;
    }
    out.add_padded(q, n, width, pad);
  }
  out.flush();
  return true;
}

// The format is checked where appendf and formatf are called.
void vappendf(std::string& out, const char* fmt, va_list args) UMBRA_PRINTF(2, 0);

void vappendf(std::string& out, const char* fmt, va_list args) {
  {
    const size_t old = out.size();
    va_list copy;
    va_copy(copy, args);
    Pieces pieces(out);
    const bool done = format_simple(pieces, fmt, copy);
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

void append_hex_constant(std::string& out, uint32_t value, unsigned digits) {
  char text[12] = {'0', 'x'};
  size_t n = 2;
  // At least `digits` digits, more when the value needs them (as with a field width).
  unsigned width = digits;
  while (width < 8 && (value >> (4 * width)) != 0) ++width;
  for (unsigned i = width; i-- > 0;) text[n++] = "0123456789abcdef"[(value >> (4 * i)) & 0xFu];
  text[n++] = 'u';
  out.append(text, n);
}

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
