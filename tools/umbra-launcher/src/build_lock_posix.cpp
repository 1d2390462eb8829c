#include "build_lock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace umbra {

void BuildLock::release() {
  if (!held_) return;
  held_ = false;
  ::close(handle_);  // the lock goes with the last descriptor of the open file
}

LockAttempt try_lock_build(const fs::path& build_dir) {
  std::error_code ignored;
  fs::create_directories(build_dir, ignored);
  const fs::path file = build_lock_path(build_dir);
  // Close-on-exec: no child holds the lock past the run (the supervisor of a child closes its
  // copy at once).
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return {};
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return {std::nullopt, busy};
  }
  return {BuildLock(fd), false};
}

}  // namespace umbra
