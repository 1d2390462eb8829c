/*
 * Gives the launcher one way to handle text, environment, paths and files on each platform.
 * Strings are held as UTF-8; on Windows they are converted at the edge to and from the UTF-16 the
 * system uses, while elsewhere the system's bytes are used as they are. One sequence checker
 * serves both the strict test and the lossy decoder, so the two agree on what is well-formed.
 * Failures come back as none, false or a fallback value, not as an error code. The functions share
 * no state of their own.
 */
#include "platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif
#ifdef __linux__
#include <sched.h>
#endif
#include <fstream>
#include <thread>

namespace umbra {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed.
// When ill-formed, `bad` receives the length of the maximal ill-formed prefix (at least 1),
// so that a lossy decoder replaces exactly that much with one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t& bad) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need = 0;
  // Bounds for the second byte only; later bytes use the full 0x80 to 0xBF. The narrower bounds
  // below refuse overlong forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF
  // (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char b = byte(i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // The bytes so far could still begin a character, so they are replaced as one. For E2 82 41,
    // bad reaches 2 before 41 fails: E2 82 becomes one U+FFFD and 41 is decoded next by itself.
    bad = i + 1;
  }
  return need + 1;
}

#ifdef _WIN32
// Encodes each code point in one to four bytes; an unpaired surrogate becomes U+FFFD, so the
// result is well-formed UTF-8 for any input.
std::string wide_to_utf8_lossy(std::wstring_view w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    uint32_t cp = static_cast<uint16_t>(w[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
      const uint32_t lo = static_cast<uint16_t>(w[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        // Only the high half is used up here; the unit after it is decoded in the next round.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The variable's value (an ASCII name) as the system holds it, or null when it is not set.
const wchar_t* wide_getenv(const char* name) {
  std::wstring wname;
  for (const char* p = name; *p; ++p) wname += static_cast<wchar_t>(*p);
  return _wgetenv(wname.c_str());
}

// True when every surrogate is part of a high-low pair, which is when wide_to_utf8_lossy changes
// nothing.
bool wide_is_valid(const std::wstring& w) {
  for (size_t i = 0; i < w.size(); ++i) {
    const uint16_t u = static_cast<uint16_t>(w[i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= w.size()) return false;
      const uint16_t lo = static_cast<uint16_t>(w[i + 1]);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}
#endif

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Goes forward on any input, since an ill-formed sequence reports at least one byte to skip.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// None stands both for a variable that is not set and for a value that is not well-formed Unicode;
// env_is_set tells the two apart.
std::optional<std::string> env_text(const char* name) {
#ifdef _WIN32
  const wchar_t* value = wide_getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::wstring w(value);
  if (!wide_is_valid(w)) return std::nullopt;
  return wide_to_utf8(w);
#else
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
#endif
}

bool env_is_set(const char* name) {
#ifdef _WIN32
  return wide_getenv(name) != nullptr;
#else
  return std::getenv(name) != nullptr;
#endif
}

// USERPROFILE is asked only when HOME gives no usable text.
std::optional<std::string> home_text() {
  if (auto home = env_text("HOME")) return home;
  return env_text("USERPROFILE");
}

std::optional<fs::path> own_executable_path() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    // A result that fills the buffer was cut short, so the buffer doubles and the call is
    // repeated. From 260 it grows to 33280, past the longest path Windows allows, before giving
    // up.
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
#elif defined(__APPLE__)
  uint32_t size = 0;
  // With no room given, this call only stores the needed size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  return fs::path(buf.data());
#elif defined(__linux__)
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
#else
  return std::nullopt;
#endif
}

std::vector<std::string> program_args(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // argv holds the ANSI code page's rendering, which has no room for most names; the UTF-16
  // command line holds them all.
  int n = 0;
  // Entry 0 is the program itself and is skipped. The array is one block, released with LocalFree;
  // if the split fails, argv is used instead.
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 1; i < n; ++i) args.push_back(wide_to_utf8(wide[i]));
    LocalFree(wide);
    return args;
  }
#endif
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// Meant for text: a name with ill-formed parts comes out with U+FFFD and no longer leads back to
// the same file.
std::string path_text(const fs::path& p) {
#ifdef _WIN32
  return wide_to_utf8(p.native());
#else
  return utf8_lossy(p.native());
#endif
}

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view utf8) {
  // MultiByteToWideChar treats a length of 0 as an error. Below, the first call measures and the
  // second converts; with an explicit length, no terminator is counted.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string wide_to_utf8(std::wstring_view wide) { return wide_to_utf8_lossy(wide); }
#endif

fs::path text_path(std::string_view utf8) {
#ifdef _WIN32
  // Ill-formed UTF-8 becomes U+FFFD (the u8string conversion would throw).
  return fs::path(utf8_to_wide(utf8));
#else
  return fs::path(std::string(utf8));
#endif
}

std::string trim_space(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

// Changes A to Z only, whatever the locale, so the bytes of multibyte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_file(const fs::path& p) {
  // With an error code the query does not throw; a path that cannot be examined counts as no file.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

fs::path absolute_path(const fs::path& p) {
  // An empty path stays empty instead of turning into the current folder.
  if (p.empty()) return p;
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  return ec ? p : absolute;
}

unsigned usable_processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#elif defined(_WIN32)
  DWORD_PTR process_mask = 0, system_mask = 0;
  // A process spread over several processor groups has no single mask; the count of the
  // system then applies.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    unsigned n = 0;
    // Each round clears the lowest set bit, so the rounds count the processors: 1011, 1010, 1000,
    // 0 gives 3.
    for (DWORD_PTR m = process_mask; m; m &= m - 1) ++n;
    return n;
  }
#endif
  // May be 0 when the count is not known; callers must allow for that.
  return std::thread::hardware_concurrency();
}

std::optional<std::string> read_file(const fs::path& p) {
  if (!is_file(p)) return std::nullopt;
#ifdef _WIN32
  FILE* f = _wfopen(p.c_str(), L"rb");
#else
  FILE* f = std::fopen(p.c_str(), "rb");
#endif
  if (f == nullptr) return std::nullopt;
  std::string data;
  char buf[65536];
  bool failed = false;
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    // A short read means either the end or an error, and ferror tells which. A file of exactly
    // 65536 bytes ends with a further read of 0.
    if (n < sizeof buf) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  std::fclose(f);
  if (failed) return std::nullopt;
  return data;
}

bool write_file(const fs::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushed before the stream is tested, so that a write failing only when the buffer is emptied
  // is reported too. The old content is gone by then, as opening truncates the file.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace umbra
