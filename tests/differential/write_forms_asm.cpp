// Writes the assembler source of the image that holds one function per instruction form.
#include <cstdio>
#include <string>
#include <vector>

#include "forms.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_forms_asm OUT.s [LISTING.s...]\n");
    return 2;
  }
  const std::vector<std::string> listings(argv + 2, argv + argc);
  const std::string text = umbra::diff::forms_assembly(umbra::diff::all_forms(listings));
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
