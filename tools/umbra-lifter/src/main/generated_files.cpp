#include "main/generated_files.h"

#include <algorithm>

#include "common/addr_set.h"
#include "common/ordered_work.h"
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

// The code bytes of a unit, the measure of the work of emitting it.
size_t unit_bytes(const ChunkUnit& u) {
  const uint32_t end = u.group ? u.group->end : u.function->end;
  return end > u.first ? end - u.first : 0;
}

// A run of the units of one chunk, rendered as one task.
struct ChunkPiece {
  size_t chunk;
  size_t begin, end;  // in the chunk's units
};

// About this many code bytes per piece: enough pieces for the workers to share a large
// chunk evenly, few enough that a piece costs far more than handing it out.
constexpr size_t kPieceBytes = 16 * 1024;

// The chunks cut into pieces in order. A piece never starts at a group after the first
// unit of a chunk: the group takes the texts of the function before it.
std::vector<ChunkPiece> chunk_pieces(const std::vector<std::vector<ChunkUnit>>& chunks) {
  std::vector<ChunkPiece> pieces;
  for (size_t k = 0; k < chunks.size(); ++k) {
    const std::vector<ChunkUnit>& units = chunks[k];
    size_t begin = 0, bytes = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      if (i > begin && bytes >= kPieceBytes && !units[i].group) {
        pieces.push_back({k, begin, i});
        begin = i;
        bytes = 0;
      }
      bytes += unit_bytes(units[i]);
    }
    pieces.push_back({k, begin, units.size()});
  }
  return pieces;
}

void add_stats(LiftStats& total, const LiftStats& part) {
  total.functions += part.functions;
  total.instructions += part.instructions;
  total.lifted += part.lifted;
  total.stubs += part.stubs;
}

constexpr std::string_view kChunkHeader = "#include \"recomp_decls.h\"\n\n";

// The instructions planning decoded for the function `index` of the plan, or none.
std::span<const Instruction> planned_code(const LiftPlan& plan, size_t index) {
  return index < plan.code.size() ? std::span<const Instruction>(plan.code[index]) : std::span<const Instruction>{};
}

// The same for a group's shared body: the tail of the decoded code of the function its
// entries lie in (the one with the greatest entry not above the first), or none.
std::span<const Instruction> planned_code(const PeImage& image, const LiftPlan& plan, const EntryGroup& group) {
  const uint32_t first = group.entries.front();
  const auto it = std::upper_bound(plan.functions.begin(), plan.functions.end(), first,
                                   [](uint32_t a, const FunctionRange& f) { return a < f.entry; });
  if (it == plan.functions.begin()) return {};
  const size_t owner = static_cast<size_t>(it - plan.functions.begin()) - 1;
  return decoded_from(image, planned_code(plan, owner), plan.functions[owner].entry, plan.functions[owner].end,
                      first, group.end);
}

}  // namespace

GenerationSummary generate_files(const PeImage& image, const LiftPlan& plan, size_t chunk_size,
                                 const GeneratedFileSink& sink, size_t workers) {
  GenerationSummary summary;
  const std::vector<uint32_t> entries = plan_entries(plan);
  const LoopBodies& loops = plan.loop_bodies;
  AddrSet known_functions;
  known_functions.reserve(entries.size());
  for (const uint32_t e : entries) known_functions.insert(e);

  if (!sink("recomp_decls.h", GeneratedKind::Declarations, decls_text(entries, loops))) return summary;

  const std::vector<std::vector<ChunkUnit>> chunks = chunk_units(plan, chunk_size == 0 ? 1 : chunk_size);
  summary.chunk_count = chunks.size();
  const std::vector<ChunkPiece> pieces = chunk_pieces(chunks);
  if (workers == 0) workers = worker_count(pieces.size());

  // Each piece is rendered into a text of its own with its own counts, by a worker with
  // its own working lists; the pieces of a chunk are joined in order.
  struct RenderedPiece {
    std::string text;
    LiftStats stats;
  };
  std::vector<RenderedPiece> rendered(pieces.size());
  std::vector<EmitScratch> scratch(workers);
  const auto render = [&](size_t index, size_t worker) {
    const ChunkPiece& piece = pieces[index];
    RenderedPiece& out = rendered[index];
    const std::span<const ChunkUnit> units = std::span(chunks[piece.chunk]).subspan(piece.begin, piece.end - piece.begin);
    out.text.reserve(512 * units.size() + (piece.begin == 0 ? kChunkHeader.size() : 0));
    if (piece.begin == 0) out.text += kChunkHeader;
    for (const ChunkUnit& u : units) {
      if (u.function) {
        append_function(out.text, image, u.function->entry, u.function->end, known_functions, out.stats,
                        scratch[worker], &loops,
                        planned_code(plan, static_cast<size_t>(u.function - plan.functions.data())));
      } else {
        append_entry_group(out.text, image, u.group->entries, u.group->end, known_functions, out.stats,
                           scratch[worker], &loops, planned_code(image, plan, *u.group));
      }
    }
  };
  // A chunk's pieces are kept until its last one is done, then joined into one text.
  std::string chunk;
  size_t chunk_first = 0;  // the chunk's first piece
  const auto take = [&](size_t index) {
    const ChunkPiece& piece = pieces[index];
    add_stats(summary.stats, rendered[index].stats);
    if (piece.begin == 0) chunk_first = index;
    if (piece.end != chunks[piece.chunk].size()) return true;
    if (chunk_first == index) {
      chunk.swap(rendered[index].text);
    } else {
      size_t size = 0;
      for (size_t i = chunk_first; i <= index; ++i) size += rendered[i].text.size();
      chunk.clear();
      chunk.reserve(size);
      for (size_t i = chunk_first; i <= index; ++i) {
        chunk += rendered[i].text;
        std::string().swap(rendered[i].text);
      }
    }
    const bool accepted =
        sink(formatf("recomp_chunk_%03u.c", static_cast<unsigned>(piece.chunk)), GeneratedKind::Chunk, chunk);
    std::string().swap(chunk);
    return accepted;
  };
  if (!run_ordered(pieces.size(), workers, render, take)) return summary;

  summary.complete = sink("recomp_tables.c", GeneratedKind::Tables, tables_text(image, entries));
  return summary;
}

GenerationSummary generate_files(const PeImage& image, const std::vector<FunctionRange>& functions,
                                 size_t chunk_size, const GeneratedFileSink& sink, size_t workers) {
  LiftPlan plan;
  plan.functions = functions;
  return generate_files(image, plan, chunk_size, sink, workers);
}

}  // namespace umbra
