/*
 * Wraps file tests and whole-file access so that file-system errors come back as false, none or
 * the unchanged path.
 */
#include "paths.h"

#include <fstream>
#include <system_error>

namespace umbra {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

fs::path absolute_path(const fs::path& p) {
  if (p.empty()) return p;
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  return ec ? p : absolute;
}

std::optional<std::string> read_file(const fs::path& p) {
  // Tested before opening, since opening a named pipe could block.
  if (!is_file(p)) return std::nullopt;
  std::FILE* f = open_file(p, "rb");
  if (f == nullptr) return std::nullopt;
  std::string data;
  char buf[65536];
  bool failed = false;
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    // A short read means the end or an error, and ferror tells which; a file of exactly 65536
    // bytes takes a second, empty read.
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
  // Flushed first so that the result covers bytes still buffered.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace umbra
