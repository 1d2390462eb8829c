// A project's build is run by one launcher at a time: a run holds this lock on a file in the
// build folder from its start to its end, and a second launcher that finds it held says so
// instead of building over it. The system releases the lock when its owner ends, however it
// ends (killed included), so a lock is never left behind. The platform halves are
// build_lock_posix.cpp (flock) and build_lock_win32.cpp (a file opened without sharing).
#pragma once

#include <optional>
#include <string>

#include "child_process.h"
#include "paths.h"

namespace umbra {

inline constexpr const char* build_running_text =
    "Another launcher is building this project; try again when its build has finished.";

// The lock file of the build that goes to `build_dir`.
fs::path build_lock_path(const fs::path& build_dir);

// A held lock; released when it goes away. Move-only.
class BuildLock {
 public:
  BuildLock() = default;
  explicit BuildLock(NativeHandle handle) : handle_(handle), held_(true) {}
  BuildLock(BuildLock&& other) noexcept;
  BuildLock& operator=(BuildLock&& other) noexcept;
  BuildLock(const BuildLock&) = delete;
  BuildLock& operator=(const BuildLock&) = delete;
  ~BuildLock();

 private:
  void release();

  NativeHandle handle_{};
  bool held_ = false;
};

struct LockAttempt {
  std::optional<BuildLock> lock;  // none: see `busy`
  bool busy = false;              // another process holds it; false: the lock file could not be
                                  // made at all (the build goes on unlocked then)
};

// Takes the lock of the build that goes to `build_dir` (created when missing), without waiting.
LockAttempt try_lock_build(const fs::path& build_dir);

}  // namespace umbra
