#include "durable_file.h"
#include "durable_file_shared.h"

#include <cerrno>
#include <csignal>
#include <string>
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

WriteResult write_in_place(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int err = errno;
    const bool refused = err == EACCES || err == EPERM || err == EROFS;
    return failed(refused ? WriteFailure::not_permitted : WriteFailure::failed, "cannot open",
                  file, err);
  }
  const auto fail = [&](const char* what, int err) {
    ::close(fd);
    return failed(WriteFailure::failed, what, file, err);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail("cannot examine", errno);
  if (!S_ISREG(st.st_mode)) return fail("cannot write", EINVAL);
  const std::size_t old_size = static_cast<std::size_t>(st.st_size);
#ifdef __linux__
  // The room first, the file's length untouched: a full disk fails here, before any byte of the
  // old text is overwritten. A file system that cannot reserve goes on without.
  if (text.size() > old_size &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail("cannot write", errno);
  }
#endif
  std::string padded(text);
  if (padded.size() < old_size) padded.append(old_size - padded.size(), ' ');
  std::size_t done = 0;
  while (done < padded.size()) {
    const ssize_t n = ::pwrite(fd, padded.data() + done, padded.size() - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot write", errno);
  if (old_size > text.size()) {
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) {
      return fail("cannot write", errno);
    }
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
