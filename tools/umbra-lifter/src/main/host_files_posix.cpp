/*
 * Implements the host calls over POSIX, where a path's native text is the UTF-8 itself, so the
 * conversions pass it through. The openers return a stream the caller closes, or null with errno
 * set. A descriptor that fdopen refuses is closed here, so a failure leaves none open.
 */
#include "main/host_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace umbra {

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With argc 0 the range is empty instead of starting past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::filesystem::path path_from_utf8(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string path_utf8(const std::filesystem::path& p) { return p.string(); }

std::FILE* open_binary(const std::filesystem::path& p, bool for_writing) {
  return std::fopen(p.c_str(), for_writing ? "wb" : "rb");
}

std::FILE* create_new_file(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
}

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::FILE* open_regular_file(const std::filesystem::path& p, bool* not_regular) {
  *not_regular = false;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    *not_regular = !folder;
    // Set after close, which may itself change errno.
    errno = folder ? EISDIR : EINVAL;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Reads should block normally again once the file is known to be regular.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace umbra
