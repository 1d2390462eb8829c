#include "main/host_files.h"

namespace umbra {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::filesystem::path path_from_utf8(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string path_utf8(const std::filesystem::path& p) { return p.string(); }

std::FILE* open_binary(const std::filesystem::path& p, bool for_writing) {
  return std::fopen(p.c_str(), for_writing ? "wb" : "rb");
}

}  // namespace umbra
