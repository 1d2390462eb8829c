// Test support on Windows: fake tools (the fake-tool program copied under a name, with its
// script beside it) and waits on processes by id.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform.h"
#include "support_fs.h"

namespace umbra::test {

// `dir`/`name`.exe running the script lines `script` (see fake_tool.c).
inline fs::path add_fake(const fs::path& dir, const std::string& name, const std::string& script) {
  fs::create_directories(dir);
  const fs::path exe = dir / (name + ".exe");
  fs::copy_file(UMBRA_TEST_FAKE_TOOL, exe, fs::copy_options::overwrite_existing);
  write_file(dir / (name + ".fake"), script);
  return exe;
}

// The number a fake wrote with "pid", or 0.
inline DWORD read_pid_file(const fs::path& file) {
  try {
    return static_cast<DWORD>(std::stoul(read_whole(file)));
  } catch (...) {
    return 0;
  }
}

// Waits up to `limit` for a file to exist.
inline bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!is_file(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// True when the process has ended within `limit` (or no longer exists).
inline bool process_ends_within(DWORD pid, std::chrono::milliseconds limit) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return true;
  const bool ended = WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// Ends a process a failed test left behind.
inline void end_process(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (h == nullptr) return;
  TerminateProcess(h, 1);
  CloseHandle(h);
}

// The lines of a text file.
inline std::vector<std::string> file_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = read_whole(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace umbra::test
