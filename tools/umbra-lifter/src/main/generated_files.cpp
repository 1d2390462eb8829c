#include "main/generated_files.h"

#include <algorithm>

#include "common/addr_set.h"
#include "common/text.h"

namespace umbra {

// The name's text as the body of a C string literal: backslashes doubled, then
// double quotes escaped. Bytes that would end or bend the literal are escaped too,
// so that no import name read from the image can change the meaning of the
// generated file: control characters become three-digit octal escapes, and the
// second '?' of "??" is written "\?" so that no trigraph can form. Every other
// byte, UTF-8 included, is copied as read.
std::string escape_c(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '"') {
      out += "\\\"";
    } else if (byte < 0x20 || byte == 0x7F) {
      appendf(out, "\\%03o", static_cast<unsigned>(byte));
    } else if (ch == '?' && i > 0 && text[i - 1] == '?') {
      out += "\\?";
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// The functions, then the looping bodies, which jump to one another across chunks.
std::string decls_text(const std::vector<uint32_t>& functions, const LoopBodies& loops) {
  std::string out;
  out.reserve(32 * functions.size() + 48 * loops.size() + 256);
  out += "#ifndef UMBRA_RECOMP_DECLS_H\n#define UMBRA_RECOMP_DECLS_H\n#include \"recomp_cpu.h\"\n\n";
  for (const uint32_t f : functions) appendf(out, "void sub_%08x(CpuState *c);\n", f);
  for (const auto& [entry, body] : loops) {
    if (entry != body.body) continue;  // one line per body, at its first entry
    appendf(out, "void %s(CpuState *c, uint32_t __entry);\n", loop_body_name(body).c_str());
  }
  out += "\n#endif\n";
  return out;
}

std::string tables_text(const PeImage& image, const std::vector<uint32_t>& functions) {
  std::string out;
  out.reserve(48 * functions.size() + 64 * image.imports.size() + 512);
  out += "#include \"recomp_decls.h\"\n#include \"recomp_dispatch.h\"\n\n";
  appendf(out, "const uint32_t g_recomp_entry_va   = 0x%08xu;\n", image.entry_va);
  appendf(out, "const uint32_t g_recomp_image_base = 0x%08xu;\n\n", image.image_base);
  out += "const RecompFnEntry g_recomp_fn_table[] = {\n";
  for (const uint32_t f : functions) appendf(out, "    { 0x%08xu, sub_%08x },\n", f, f);
  appendf(out, "};\nconst uint32_t g_recomp_fn_count = %u;\n\n", static_cast<unsigned>(functions.size()));
  out += "const RecompIatEntry g_recomp_iat_table[] = {\n";
  for (const PeImport& imp : image.imports) {
    appendf(out, "    { 0x%08xu, \"%s\", \"%s\", %uu },\n", imp.iat_slot_va, escape_c(imp.dll).c_str(),
            escape_c(imp.name).c_str(), imp.ordinal ? static_cast<unsigned>(*imp.ordinal) : 0u);
  }
  appendf(out, "};\nconst uint32_t g_recomp_iat_count = %u;\n\n", static_cast<unsigned>(image.imports.size()));
  return out;
}

// One piece of a chunk: a discovered function, or a group of added entries, which
// stays in one chunk since its functions share a static body.
struct ChunkUnit {
  uint32_t first;  // lowest entry
  const FunctionRange* function;
  const EntryGroup* group;
  size_t count() const { return group ? group->entries.size() : 1; }
};

// The units in address order, cut into chunks of at least `per_chunk` functions each
// (exactly that many when there are no groups; the last chunk holds the rest).
std::vector<std::vector<ChunkUnit>> chunk_units(const LiftPlan& plan, size_t per_chunk) {
  std::vector<ChunkUnit> units;
  units.reserve(plan.functions.size() + plan.groups.size());
  for (const FunctionRange& f : plan.functions) units.push_back({f.entry, &f, nullptr});
  for (const EntryGroup& g : plan.groups) units.push_back({g.entries.front(), nullptr, &g});
  std::stable_sort(units.begin(), units.end(), [](const ChunkUnit& a, const ChunkUnit& b) { return a.first < b.first; });
  std::vector<std::vector<ChunkUnit>> chunks;
  size_t in_chunk = per_chunk;
  for (const ChunkUnit& u : units) {
    if (in_chunk >= per_chunk) {
      chunks.emplace_back();
      in_chunk = 0;
    }
    chunks.back().push_back(u);
    in_chunk += u.count();
  }
  return chunks;
}

}  // namespace

GenerationSummary generate_files(const PeImage& image, const LiftPlan& plan, size_t chunk_size,
                                 const GeneratedFileSink& sink) {
  GenerationSummary summary;
  const std::vector<uint32_t> entries = plan_entries(plan);
  const LoopBodies& loops = plan.loop_bodies;
  AddrSet known_functions;
  known_functions.reserve(entries.size());
  for (const uint32_t e : entries) known_functions.insert(e);

  if (!sink("recomp_decls.h", GeneratedKind::Declarations, decls_text(entries, loops))) return summary;

  const std::vector<std::vector<ChunkUnit>> chunks = chunk_units(plan, chunk_size == 0 ? 1 : chunk_size);
  summary.chunk_count = chunks.size();
  EmitScratch scratch;
  std::string chunk;
  for (size_t k = 0; k < chunks.size(); ++k) {
    chunk.clear();
    chunk.reserve(512 * chunks[k].size());
    chunk += "#include \"recomp_decls.h\"\n\n";
    for (const ChunkUnit& u : chunks[k]) {
      if (u.function) {
        append_function(chunk, image, u.function->entry, u.function->end, known_functions, summary.stats,
                        scratch, &loops);
      } else {
        append_entry_group(chunk, image, u.group->entries, u.group->end, known_functions, summary.stats,
                           scratch, &loops);
      }
    }
    if (!sink(formatf("recomp_chunk_%03u.c", static_cast<unsigned>(k)), GeneratedKind::Chunk, chunk)) {
      return summary;
    }
  }
  std::string().swap(chunk);

  summary.complete = sink("recomp_tables.c", GeneratedKind::Tables, tables_text(image, entries));
  return summary;
}

GenerationSummary generate_files(const PeImage& image, const std::vector<FunctionRange>& functions,
                                 size_t chunk_size, const GeneratedFileSink& sink) {
  LiftPlan plan;
  plan.functions = functions;
  return generate_files(image, plan, chunk_size, sink);
}

}  // namespace umbra
