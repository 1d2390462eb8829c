/*
 * Waits on and ends processes through handles opened by id and closed again after use.
 */
#include "processes.h"

#include <windows.h>

namespace umbra::test {

// A zero limit makes the wait a plain test.
bool process_gone(int pid) { return process_ends_within(pid, std::chrono::milliseconds(0)); }

bool process_ends_within(int pid, std::chrono::milliseconds limit) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // An id that cannot be opened counts as ended.
  if (h == nullptr) return true;
  const bool ended = WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

void end_process(int pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return;
  TerminateProcess(h, 1);
  CloseHandle(h);
}

}  // namespace umbra::test
