#include "main/generated_check.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/text.h"

namespace umbra {

namespace {

// The addresses of the lines of `text` that start with `prefix` followed by eight hex
// digits and then `suffix`, in text order.
std::vector<uint32_t> names_after(std::string_view text, std::string_view prefix, std::string_view suffix) {
  std::vector<uint32_t> out;
  for (size_t at = 0; at < text.size();) {
    const size_t eol = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 8) continue;
    const std::string_view digits = line.substr(prefix.size(), 8);
    if (!line.substr(prefix.size() + 8).starts_with(suffix)) continue;
    uint32_t v = 0;
    bool hex = true;
    for (const char ch : digits) {
      const int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
      hex = hex && d >= 0;
      v = v * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (hex) out.push_back(v);
  }
  return out;
}

}  // namespace

GeneratedFileSink GeneratedSet::sink() {
  return [this](const std::string&, GeneratedKind kind, const std::string& text) {
    switch (kind) {
      case GeneratedKind::Declarations: decls = text; break;
      case GeneratedKind::Chunk: chunks.push_back(text); break;
      case GeneratedKind::ImageRecord: image_record = text; break;
      case GeneratedKind::Map: map = text; break;
      case GeneratedKind::Tables: tables = text; break;
    }
    return true;
  };
}

std::string check_generated(const GeneratedSet& files, const ChunkLayout& layout) {
  const std::vector<uint32_t> declared = names_after(files.decls, "void sub_", "(CpuState *c);");
  if (!std::is_sorted(declared.begin(), declared.end()) ||
      std::adjacent_find(declared.begin(), declared.end()) != declared.end()) {
    return "recomp_decls.h: the functions are not declared once each in ascending order";
  }
  if (names_after(files.tables, "    { 0x", "u, sub_") != declared) {
    return "recomp_tables.c: the function table does not list the declared functions in their order";
  }
  const std::vector<std::pair<uint32_t, size_t>> home = chunk_of_functions(layout);
  if (home.size() != declared.size()) {
    return formatf("the layout holds %zu functions, recomp_decls.h declares %zu", home.size(), declared.size());
  }
  if (files.chunks.size() != layout.chunks.size()) {
    return formatf("%zu chunk files for the %zu chunks of the layout", files.chunks.size(), layout.chunks.size());
  }
  size_t next = 0;  // in `declared`: the definitions must come in this order
  for (size_t k = 0; k < files.chunks.size(); ++k) {
    for (const uint32_t f : names_after(files.chunks[k], "void sub_", "(CpuState *c) {")) {
      if (next >= declared.size() || declared[next] != f) {
        const bool known = std::binary_search(declared.begin(), declared.end(), f);
        return formatf("recomp_chunk_%03zu.c: sub_%08x is %s", k, f,
                       !known ? "not declared" : next < declared.size() && f < declared[next]
                                                     ? "defined twice or out of order"
                                                     : "defined after functions that follow it");
      }
      if (home[next].first != f || home[next].second != k) {
        return formatf("recomp_chunk_%03zu.c: sub_%08x belongs in recomp_chunk_%03zu.c", k, f, home[next].second);
      }
      ++next;
    }
  }
  if (next != declared.size()) return formatf("sub_%08x is declared but never defined", declared[next]);
  return {};
}

}  // namespace umbra
