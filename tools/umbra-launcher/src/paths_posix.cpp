/*
 * Paths are plain bytes here; only path_text alters them, replacing what is not valid UTF-8.
 */
#include "paths.h"

#include "text.h"

namespace umbra {

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

fs::path text_path(std::string_view utf8) { return fs::path(std::string(utf8)); }

std::FILE* open_file(const fs::path& p, const char* mode) { return std::fopen(p.c_str(), mode); }

}  // namespace umbra
