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

std::string decls_text(const std::vector<FunctionRange>& functions) {
  std::string out;
  out.reserve(32 * functions.size() + 256);
  out += "#ifndef UMBRA_RECOMP_DECLS_H\n#define UMBRA_RECOMP_DECLS_H\n#include \"recomp_cpu.h\"\n\n";
  for (const FunctionRange& f : functions) appendf(out, "void sub_%08x(CpuState *c);\n", f.entry);
  out += "\n#endif\n";
  return out;
}

std::string tables_text(const PeImage& image, const std::vector<FunctionRange>& functions) {
  std::string out;
  out.reserve(48 * functions.size() + 64 * image.imports.size() + 512);
  out += "#include \"recomp_decls.h\"\n#include \"recomp_dispatch.h\"\n\n";
  appendf(out, "const uint32_t g_recomp_entry_va   = 0x%08xu;\n", image.entry_va);
  appendf(out, "const uint32_t g_recomp_image_base = 0x%08xu;\n\n", image.image_base);
  out += "const RecompFnEntry g_recomp_fn_table[] = {\n";
  for (const FunctionRange& f : functions) appendf(out, "    { 0x%08xu, sub_%08x },\n", f.entry, f.entry);
  appendf(out, "};\nconst uint32_t g_recomp_fn_count = %u;\n\n", static_cast<unsigned>(functions.size()));
  out += "const RecompIatEntry g_recomp_iat_table[] = {\n";
  for (const PeImport& imp : image.imports) {
    appendf(out, "    { 0x%08xu, \"%s\", \"%s\", %uu },\n", imp.iat_slot_va, escape_c(imp.dll).c_str(),
            escape_c(imp.name).c_str(), imp.ordinal ? static_cast<unsigned>(*imp.ordinal) : 0u);
  }
  appendf(out, "};\nconst uint32_t g_recomp_iat_count = %u;\n\n", static_cast<unsigned>(image.imports.size()));
  return out;
}

}  // namespace

GenerationSummary generate_files(const PeImage& image, const std::vector<FunctionRange>& functions,
                                 size_t chunk_size, const GeneratedFileSink& sink) {
  GenerationSummary summary;
  AddrSet known_functions;
  known_functions.reserve(functions.size());
  for (const FunctionRange& f : functions) known_functions.insert(f.entry);

  if (!sink("recomp_decls.h", GeneratedKind::Declarations, decls_text(functions))) return summary;

  const size_t per_chunk = chunk_size == 0 ? 1 : chunk_size;
  const size_t n = functions.size();
  summary.chunk_count = n / per_chunk + (n % per_chunk != 0 ? 1 : 0);
  EmitScratch scratch;
  std::string chunk;
  for (size_t k = 0; k < summary.chunk_count; ++k) {
    const size_t first = k * per_chunk;
    const size_t last = std::min(n, first + std::min(per_chunk, n - first));
    chunk.clear();
    chunk.reserve(512 * (last - first));
    chunk += "#include \"recomp_decls.h\"\n\n";
    for (size_t i = first; i < last; ++i) {
      append_function(chunk, image, functions[i].entry, functions[i].end, known_functions, summary.stats,
                      scratch);
    }
    if (!sink(formatf("recomp_chunk_%03u.c", static_cast<unsigned>(k)), GeneratedKind::Chunk, chunk)) {
      return summary;
    }
  }
  std::string().swap(chunk);

  summary.complete = sink("recomp_tables.c", GeneratedKind::Tables, tables_text(image, functions));
  return summary;
}

}  // namespace umbra
