// Files written so that a crash or a power loss leaves either the old or the new content: the
// text is flushed to the disk before a rename puts it in place, and the rename is made durable
// too. The platform halves are durable_file_posix.cpp and durable_file_win32.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace umbra {

// How writing a file went: well, refused for want of permission to create or open it (a
// read-only folder, say), or failed otherwise (a full disk, say).
enum class WriteFailure { none, not_permitted, failed };

struct WriteResult {
  WriteFailure failure = WriteFailure::none;
  std::string message;  // empty when it went well
};

// Writes `text` as the whole content of `file`, created or emptied first, and flushes it to the
// disk.
WriteResult write_durably(const fs::path& file, std::string_view text);

// Writes `text` over the content of the existing regular file `file`, for a folder that takes
// no new file. Never empties it first: a longer text gets its room reserved before anything is
// written (so a full disk leaves the old content), a shorter one is padded with spaces to the
// old length, written and flushed, and only then is the file cut to the text. Whatever moment
// a crash picks, the file holds the old text, or the new one with or without trailing spaces.
WriteResult write_in_place(const fs::path& file, std::string_view text);

// Renames `from` over `to` and makes the rename itself durable (on POSIX the folder is flushed
// after it); an error message when the rename failed.
std::optional<std::string> replace_durably(const fs::path& from, const fs::path& to);

// True when the file can be opened both for reading and for writing.
bool readable_and_writable(const fs::path& file);

// This process's id, and whether a process with the id runs on this machine.
long current_process_id();
bool process_running(long pid);

}  // namespace umbra
