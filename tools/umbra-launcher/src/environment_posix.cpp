/*
 * Answers questions about the running process through POSIX calls, with separate branches for
 * macOS and Linux where the system interface differs. Where a platform has no branch, the path is
 * reported as unknown and the processor count falls back to the standard library.
 */
#include "environment.h"

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

#include "text.h"

namespace umbra {

namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

// The view need not end in a null character, which setenv requires, hence the copy. The 1 replaces
// an existing value.
void set_env_text(const char* name, std::string_view value) {
  ::setenv(name, std::string(value).c_str(), 1);
}

std::optional<fs::path> own_executable_path() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // With a size of 0 this call only writes the needed size, which the second call then uses.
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
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

unsigned usable_processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  // Counts the machine's processors regardless of affinity, and may itself give 0.
  return std::thread::hardware_concurrency();
}

}  // namespace umbra
