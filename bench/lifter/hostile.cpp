// Writes one of the crafted images whose lift would grow faster than the file without
// the lifter's bounds (tests/support/hostile_images.h):
//
//   hostile chain|shared|sections|jumps <count> <output file>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/hostile_images.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hostile chain|shared|sections|jumps <count> <output file>\n");
    return 2;
  }
  // Text that is not a number parses as 0 and an out-of-range one as LONG_MIN or LONG_MAX, so the
  // check below turns both away, and the cast to uint32_t after it cannot change the value.
  const long count = std::strtol(argv[2], nullptr, 10);
  if (count < 1 || count > 1000000) {
    std::fprintf(stderr, "hostile: the count must lie in 1..1000000\n");
    return 2;
  }
  const auto n = static_cast<uint32_t>(count);
  std::vector<uint8_t> bytes;
  if (std::strcmp(argv[1], "chain") == 0) {
    bytes = umbra::test::switch_chain_image(n);
  } else if (std::strcmp(argv[1], "shared") == 0) {
    bytes = umbra::test::shared_case_image(n);
  } else if (std::strcmp(argv[1], "sections") == 0) {
    bytes = umbra::test::overlapping_sections_image(n, 16 * 1024);
  } else if (std::strcmp(argv[1], "jumps") == 0) {
    bytes = umbra::test::backward_jumps_image(n);
  } else {
    std::fprintf(stderr, "hostile: unknown image %s\n", argv[1]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[3], "wb");
  // The tests run left to right, so a failed open does not reach fwrite. fclose is part of the
  // test because buffered bytes may be written only then, and a full disk must still end in status
  // 1.
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
