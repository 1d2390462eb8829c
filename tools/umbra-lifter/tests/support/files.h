// Whole-file reads for the tests: generated files, logs and fixture programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace umbra {

// The file's bytes as text; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// The same as bytes, for images handed to the reader.
std::vector<uint8_t> slurp_bytes(const std::filesystem::path& path);

}  // namespace umbra
