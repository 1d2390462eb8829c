/*
 * Writes text files through the Windows and C runtime calls so that content reaches the disk
 * before success is reported, and answers questions about file access and processes. A new file is
 * written and flushed first, and a write-through rename can then put it in place; an existing file
 * can instead be overwritten where it stands. Failures come back as values carrying a message, and
 * no state is kept between calls.
 */
#include "durable_file.h"
#include "durable_file_shared.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace umbra {

using durable_detail::failed;

WriteResult write_durably(const fs::path& file, std::string_view text) {
  FILE* f = _wfopen(file.c_str(), L"wb");
  if (f == nullptr) {
    const int err = errno;
    return failed(err == EACCES ? WriteFailure::not_permitted : WriteFailure::failed,
                  "cannot create", file, err);
  }
  // The order matters: fflush hands the C buffer to the system, and only then can _commit push it
  // to the disk. The chain stops at the first step that fails.
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
                       std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return failed(WriteFailure::failed, "cannot write", file, err);
  return {};
}

WriteResult write_in_place(const fs::path& file, std::string_view text) {
  // OPEN_EXISTING neither creates a missing file nor empties the one found, so the old text is
  // still there while room is reserved.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const auto message = [&](const char* what) {
    const std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    return std::string(what) + " " + path_text(file) + ": " + ec.message();
  };
  if (h == INVALID_HANDLE_VALUE) {
    const bool refused = GetLastError() == ERROR_ACCESS_DENIED;
    return {refused ? WriteFailure::not_permitted : WriteFailure::failed, message("cannot open")};
  }
  const auto fail = [&](const char* what) {
    // The message is built before CloseHandle, which may change the last error.
    WriteResult r{WriteFailure::failed, message(what)};
    CloseHandle(h);
    return r;
  };
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return fail("cannot examine");
  const std::size_t old_size = static_cast<std::size_t>(size.QuadPart);
  // The room first, the end of the file untouched: a full disk fails here.
  if (text.size() > old_size) {
    // Reserved only for a longer text, since an allocation below the file's end would cut the
    // file.
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(text.size());
    if (!SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room)) {
      return fail("cannot write");
    }
  }
  std::string padded(text);
  // With 10 old bytes and a 6-byte text, 4 spaces are added, so the write covers every old byte.
  if (padded.size() < old_size) padded.append(old_size - padded.size(), ' ');
  DWORD written = 0;
  if (!WriteFile(h, padded.data(), static_cast<DWORD>(padded.size()), &written, nullptr) ||
      written != padded.size() || !FlushFileBuffers(h)) {
    return fail("cannot write");
  }
  if (old_size > text.size()) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(text.size());
    // SetEndOfFile cuts at the file pointer, which the write left at the old length; it must first
    // move back, to 6 in that example.
    if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h) ||
        !FlushFileBuffers(h)) {
      return fail("cannot write");
    }
  }
  CloseHandle(h);
  return {};
}

std::optional<std::string> replace_durably(const fs::path& from, const fs::path& to) {
  // Write-through: the call returns once the rename is on the disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    return "cannot replace " + path_text(to) + ": " + ec.message();
  }
  return std::nullopt;
}

bool readable_and_writable(const fs::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  FILE* f = _wfopen(file.c_str(), L"rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool process_running(long pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle is signaled once the process ends, so a zero wait that times out means it
  // still runs.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace umbra
