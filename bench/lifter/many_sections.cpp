// Writes the crafted image with many tiny sections that the lifter benchmark lifts.
//
//   many_sections <section count, at most 65535> <output file>
#include <cstdio>
#include <cstdlib>

#include "support/many_sections.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: many_sections <section count> <output file>\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  if (count < 1 || count > 65535) {
    std::fprintf(stderr, "many_sections: the count must lie in 1..65535\n");
    return 2;
  }
  const auto bytes = umbra::test::many_sections_image(static_cast<uint16_t>(count));
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
