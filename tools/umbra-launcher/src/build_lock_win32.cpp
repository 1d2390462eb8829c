#include "build_lock.h"

#include <system_error>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace umbra {

void BuildLock::release() {
  if (!held_) return;
  held_ = false;
  CloseHandle(handle_);
}

LockAttempt try_lock_build(const fs::path& build_dir) {
  std::error_code ignored;
  fs::create_directories(build_dir, ignored);
  // Opened without sharing and not inheritable: a second open fails until this handle closes.
  HANDLE h = CreateFileW(build_lock_path(build_dir).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    return {std::nullopt, err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION};
  }
  return {BuildLock(h), false};
}

}  // namespace umbra
