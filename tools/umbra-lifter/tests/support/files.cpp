#include "support/files.h"

#include <fstream>
#include <iterator>

namespace umbra {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> slurp_bytes(const std::filesystem::path& path) {
  const std::string text = slurp(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace umbra
