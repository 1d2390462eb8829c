#include "paths.h"

#include "text.h"

namespace umbra {

std::string path_text(const fs::path& p) { return wide_to_utf8(p.native()); }

// Ill-formed UTF-8 becomes U+FFFD (the u8string conversion would throw).
fs::path text_path(std::string_view utf8) { return fs::path(utf8_to_wide(utf8)); }

std::FILE* open_file(const fs::path& p, const char* mode) {
  return _wfopen(p.c_str(), utf8_to_wide(mode).c_str());
}

}  // namespace umbra
