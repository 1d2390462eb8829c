/*
 * Reads the files that other processes write, whole and in binary mode, and polls for their
 * appearance.
 */
#include "processes.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace umbra::test {

namespace {

std::string whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int read_pid(const std::filesystem::path& file) {
  try {
    // stoi stops at the line feed after the number; a missing, empty or non-numeric file makes it
    // throw, which becomes -1.
    return std::stoi(whole_file(file));
  } catch (...) {
    return -1;
  }
}

bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  // With the error code, a failed check counts as "not there yet" instead of throwing.
  while (!std::filesystem::exists(file, ec)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  const std::string text = whole_file(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // A last line without a line feed still counts, and a final line feed adds no empty line.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace umbra::test
