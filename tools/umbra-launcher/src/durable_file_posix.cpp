#include "durable_file.h"
#include "durable_file_shared.h"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace umbra {

using durable_detail::failed;

WriteResult write_durably(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    const bool refused = err == EACCES || err == EPERM || err == EROFS;
    return failed(refused ? WriteFailure::not_permitted : WriteFailure::failed, "cannot create",
                  file, err);
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return failed(WriteFailure::failed, "cannot write", file, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(WriteFailure::failed, "cannot write", file, err);
  }
  if (::close(fd) != 0) return failed(WriteFailure::failed, "cannot write", file, errno);
  return {};
}

std::optional<std::string> replace_durably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return durable_detail::failed(WriteFailure::failed, "cannot replace", to, errno).message;
  }
  // The new name is only safe once the folder holding it is on the disk as well. The file is
  // in place whatever happens here, so a failure is not reported.
  const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

bool readable_and_writable(const fs::path& file) {
  // Asked, not tried: opening the file for writing would tell anyone watching it that it was
  // written.
  return ::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_running(long pid) {
  if (pid <= 0 || static_cast<long>(static_cast<pid_t>(pid)) != pid) return false;
  // EPERM: the process exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace umbra
