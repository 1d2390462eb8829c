/*
 * Hands a lock from one owner to the next by clearing the source's held_ flag; move assignment
 * first releases the lock the target already has.
 */
#include "build_lock.h"

#include <utility>

namespace umbra {

fs::path build_lock_path(const fs::path& build_dir) { return build_dir / ".umbra-build.lock"; }

BuildLock::BuildLock(BuildLock&& other) noexcept
    : handle_(other.handle_), held_(std::exchange(other.held_, false)) {}

BuildLock& BuildLock::operator=(BuildLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

BuildLock::~BuildLock() { release(); }

}  // namespace umbra
