// Test support shared by the launcher's suites: processes by id (as the fake tools and scripts
// write them to files) and files that other processes write. processes_posix.cpp and
// processes_win32.cpp hold the system calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace umbra::test {

// The number in a file a fake tool or script wrote (its process id), or -1.
int read_pid(const std::filesystem::path& file);

// Waits up to `limit` for a file to exist.
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit);

// True when no process has this id (any more).
bool process_gone(int pid);

// True when the process has ended within `limit` (or no longer exists).
bool process_ends_within(int pid, std::chrono::milliseconds limit);

// Ends a process a failed test left behind.
void end_process(int pid);

// The lines of a text file, without their line feeds.
std::vector<std::string> file_lines(const std::filesystem::path& file);

}  // namespace umbra::test
