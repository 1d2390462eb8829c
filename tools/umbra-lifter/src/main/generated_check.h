// A check of a whole set of generated files against the chunk layout they were made
// from, shared by the tests and the fuzz target: every function that recomp_decls.h
// declares is listed in the same order by recomp_tables.c and defined exactly once, in
// ascending order over the chunks, in the chunk that the layout gives it.
#pragma once

#include <string>
#include <vector>

#include "main/generated_files.h"

namespace umbra {

struct GeneratedSet {
  std::string decls;
  std::vector<std::string> chunks;  // recomp_chunk_000.c, 001, ...
  std::string tables;
  std::string image_record;
  std::string map;  // with annotated output only

  // A sink for generate_files that keeps every file here.
  GeneratedFileSink sink();
};

// The first fault found, or an empty text when the files hold together.
std::string check_generated(const GeneratedSet& files, const ChunkLayout& layout);

}  // namespace umbra
