#include "environment.h"

#include <cstdint>
#include <cstdlib>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include "text.h"

namespace umbra {

namespace fs = std::filesystem;

namespace {

// The variable's value (an ASCII name) as the system holds it, or null when it is not set.
const wchar_t* wide_getenv(const char* name) {
  std::wstring wname;
  for (const char* p = name; *p; ++p) wname += static_cast<wchar_t>(*p);
  return _wgetenv(wname.c_str());
}

bool wide_is_valid(const std::wstring& w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::uint16_t u = static_cast<std::uint16_t>(w[i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= w.size()) return false;
      const std::uint16_t lo = static_cast<std::uint16_t>(w[i + 1]);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const wchar_t* value = wide_getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::wstring w(value);
  if (!wide_is_valid(w)) return std::nullopt;
  return wide_to_utf8(w);
}

bool env_is_set(const char* name) { return wide_getenv(name) != nullptr; }

void set_env_text(const char* name, std::string_view value) {
  SetEnvironmentVariableW(utf8_to_wide(name).c_str(), utf8_to_wide(value).c_str());
}

std::optional<fs::path> own_executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> program_args(int argc, char** argv) {
  std::vector<std::string> args;
  // argv holds the ANSI code page's rendering, which has no room for most names; the UTF-16
  // command line holds them all.
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 1; i < n; ++i) args.push_back(wide_to_utf8(wide[i]));
    LocalFree(wide);
    return args;
  }
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

unsigned usable_processors() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  // A process spread over several processor groups has no single mask; the count of the
  // system then applies.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    unsigned n = 0;
    for (DWORD_PTR m = process_mask; m; m &= m - 1) ++n;
    return n;
  }
  return std::thread::hardware_concurrency();
}

}  // namespace umbra
