#include "main/generated_files.h"

#include "common/sha256.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/addr_set.h"
#include "common/ordered_work.h"
#include "common/sha256.h"
#include "common/text.h"
#include "patches/patches.h"
#include "decode/code_scan.h"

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
// A name from the configuration follows its function's declaration as a comment.
std::string decls_text(const std::vector<uint32_t>& functions, const LoopBodies& loops, const ConfigTables* config) {
  std::string out;
  out.reserve(32 * functions.size() + 48 * loops.size() + 256);
  out += "#ifndef UMBRA_RECOMP_DECLS_H\n#define UMBRA_RECOMP_DECLS_H\n#include \"recomp_cpu.h\"\n\n";
  for (const uint32_t f : functions) {
    const auto named = config != nullptr ? config->names.find(f) : std::map<uint32_t, std::string>::const_iterator{};
    if (config != nullptr && named != config->names.end()) {
      appendf(out, "void sub_%08x(CpuState *c); /* %s */\n", f, named->second.c_str());
    } else {
      appendf(out, "void sub_%08x(CpuState *c);\n", f);
    }
  }
  for (const auto& [entry, body] : loops) {
    if (entry != body.body) continue;  // one line per body, at its first entry
    appendf(out, "void %s(CpuState *c, uint32_t __entry);\n", loop_body_name(body).c_str());
  }
  out += "\n#endif\n";
  return out;
}

// With a configuration, the digest of its content follows the includes, so that the file
// changes whenever the configuration does.
std::string tables_text(const PeImage& image, const std::vector<uint32_t>& functions, const ConfigTables* config) {
  std::string out;
  out.reserve(48 * functions.size() + 64 * image.imports.size() + 512);
  out += "#include \"recomp_decls.h\"\n#include \"recomp_dispatch.h\"\n\n";
  if (config != nullptr) appendf(out, "/* lift configuration: %s */\n\n", config->digest.c_str());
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

// The record of the image the sources were lifted from, which the runtime checks the
// executable it maps against: the file's length and SHA-256.
std::string image_record_text(const PeImage& image) {
  std::string out = "#include \"recomp_dispatch.h\"\n\n";
  appendf(out, "const uint64_t g_recomp_image_file_size = %lluu;\n",
          static_cast<unsigned long long>(image.bytes.size()));
  appendf(out, "const char g_recomp_image_sha256[] = \"%s\";\n", sha256_hex(image.bytes).c_str());
  return out;
}

// The code bytes of a unit, the measure of the work of emitting it.
size_t unit_bytes(const ChunkUnit& u) {
  const uint32_t end = u.group ? u.group->end : u.function->end;
  return end > u.first ? end - u.first : 0;
}

void add_stats(LiftStats& total, const LiftStats& part) {
  total.functions += part.functions;
  total.instructions += part.instructions;
  total.lifted += part.lifted;
  total.stubs += part.stubs;
  total.unlifted += part.unlifted;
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

// The entry named by the eight hexadecimal digits at `at` of `line`, or none.
std::optional<uint32_t> hex_at(std::string_view line, size_t at) {
  uint32_t value = 0;
  if (line.size() < at + 8) return std::nullopt;
  const auto [end, ec] = std::from_chars(line.data() + at, line.data() + at + 8, value, 16);
  if (ec != std::errc() || end != line.data() + at + 8) return std::nullopt;
  return value;
}

// Records, for each entry whose code the chunk holds, the chunk and the line (from 1) its
// code starts on: the header of its function, looping body or guarded body, or, for an
// entry of a group, its label in the group's shared body.
void find_code_lines(std::string_view chunk, size_t chunk_index, const AddrSet& group_entries,
                     std::map<uint32_t, std::pair<size_t, size_t>>& lines) {
  constexpr std::string_view kSub = "void sub_", kBody = "void body_", kGuarded = "static void guarded_";
  constexpr std::string_view kHeaderEnd = "(CpuState *c) {";
  bool in_group = false;
  size_t number = 0;
  std::map<uint32_t, size_t> wrappers;  // the one-line "sub_" of an entry whose code is elsewhere
  for (size_t from = 0; from < chunk.size();) {
    const size_t eol = std::min(chunk.find('\n', from), chunk.size());
    const std::string_view line = chunk.substr(from, eol - from);
    from = eol + 1;
    ++number;
    std::optional<uint32_t> entry;
    if (line.starts_with(kSub) && line.substr(kSub.size() + 8) == kHeaderEnd) {
      entry = hex_at(line, kSub.size());
    } else if (line.starts_with(kSub)) {
      if (const auto e = hex_at(line, kSub.size())) wrappers.emplace(*e, number);
    } else if (line.starts_with(kBody)) {
      entry = hex_at(line, kBody.size());
    } else if (line.starts_with(kGuarded)) {
      entry = hex_at(line, kGuarded.size());
    } else if (line.starts_with("void entries_") || line.starts_with("static void entries_")) {
      in_group = true;
    } else if (line == "}") {
      in_group = false;
    } else if (in_group && line.starts_with("L_") && line.ends_with(":;")) {
      entry = hex_at(line, 2);
      if (entry && group_entries.count(*entry) == 0) entry.reset();
    }
    if (entry) lines.emplace(*entry, std::make_pair(chunk_index, number));
  }
  // An entry whose code has no line of its own (a group left unlifted) is found at its
  // one-line function.
  for (const auto& [e, line] : wrappers) lines.emplace(e, std::make_pair(chunk_index, line));
}

}  // namespace

std::string map_text(const LiftPlan& plan, const std::map<uint32_t, std::pair<size_t, size_t>>& code_lines) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // entry, end
  for (const FunctionRange& f : plan.functions) ranges.emplace_back(f.entry, f.end);
  for (const EntryGroup& g : plan.groups) {
    for (const uint32_t e : g.entries) ranges.emplace_back(e, g.end);
  }
  std::sort(ranges.begin(), ranges.end());
  const ConfigTables* config = plan.emit.config;
  std::string out = "# entry end file:line function [name]\n";
  for (const auto& [entry, end] : ranges) {
    const auto at = code_lines.find(entry);
    if (at == code_lines.end()) continue;
    appendf(out, "%08x %08x recomp_chunk_%03u.c:%u sub_%08x", entry, end, static_cast<unsigned>(at->second.first),
            static_cast<unsigned>(at->second.second), entry);
    if (config != nullptr) {
      if (const auto named = config->names.find(entry); named != config->names.end()) {
        appendf(out, " %s", named->second.c_str());
      }
    }
    out += "\n";
  }
  return out;
}

ChunkLayout plan_chunks(const LiftPlan& plan, size_t chunk_size, size_t piece_bytes) {
  const size_t per_chunk = chunk_size == 0 ? 1 : chunk_size;
  std::vector<ChunkUnit> units;
  units.reserve(plan.functions.size() + plan.groups.size());
  for (const FunctionRange& f : plan.functions) units.push_back({f.entry, &f, nullptr});
  for (const EntryGroup& g : plan.groups) units.push_back({g.entries.front(), nullptr, &g});
  std::stable_sort(units.begin(), units.end(), [](const ChunkUnit& a, const ChunkUnit& b) { return a.first < b.first; });
  ChunkLayout layout;
  size_t in_chunk = per_chunk;
  for (const ChunkUnit& u : units) {
    if (in_chunk >= per_chunk) {
      layout.chunks.emplace_back();
      in_chunk = 0;
    }
    layout.chunks.back().push_back(u);
    in_chunk += u.count();
  }
  for (size_t k = 0; k < layout.chunks.size(); ++k) {
    const std::vector<ChunkUnit>& chunk = layout.chunks[k];
    size_t begin = 0, bytes = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
      if (i > begin && bytes >= piece_bytes && !chunk[i].group) {
        layout.pieces.push_back({k, begin, i});
        begin = i;
        bytes = 0;
      }
      bytes += unit_bytes(chunk[i]);
    }
    layout.pieces.push_back({k, begin, chunk.size()});
  }
  return layout;
}

std::vector<std::pair<uint32_t, size_t>> chunk_of_functions(const ChunkLayout& layout) {
  std::vector<std::pair<uint32_t, size_t>> out;
  for (size_t k = 0; k < layout.chunks.size(); ++k) {
    for (const ChunkUnit& u : layout.chunks[k]) {
      if (u.function) out.emplace_back(u.function->entry, k);
      if (u.group) {
        for (const uint32_t e : u.group->entries) out.emplace_back(e, k);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string join_pieces(std::span<std::string> pieces) {
  if (pieces.size() == 1) return std::move(pieces.front());
  size_t size = 0;
  for (const std::string& p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string& p : pieces) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

GenerationSummary generate_files(const PeImage& image, const LiftPlan& plan, size_t chunk_size,
                                 const GeneratedFileSink& sink, size_t workers, size_t piece_bytes,
                                 uint64_t output_per_code_byte) {
  GenerationSummary summary;
  const std::vector<uint32_t> entries = plan_entries(plan);
  const LoopBodies& loops = plan.loop_bodies;
  AddrSet known_functions;
  known_functions.reserve(entries.size());
  for (const uint32_t e : entries) known_functions.insert(e);

  const ConfigTables* config = plan.emit.config;
  if (!sink("recomp_decls.h", GeneratedKind::Declarations, decls_text(entries, loops, config))) return summary;

  const ChunkLayout layout = plan_chunks(plan, chunk_size, piece_bytes);
  const std::vector<std::vector<ChunkUnit>>& chunks = layout.chunks;
  const std::vector<ChunkPiece>& pieces = layout.pieces;
  summary.chunk_count = chunks.size();
  if (workers == 0) workers = worker_count(pieces.size());

  // Each piece is rendered into a text of its own with its own counts, by a worker with
  // its own working lists; the pieces of a chunk are joined in order.
  struct RenderedPiece {
    std::string text;
    std::vector<size_t> unit_ends;      // in `text`, after each unit
    std::vector<LiftStats> unit_stats;  // per unit
  };
  // The output bound: the units' texts are taken in order while they fit in this many
  // bytes; a unit whose text would pass it is written in its unlifted form instead.
  // (What is rendered stays proportional to the code planned, a fixed number of times
  // the image's code: the bound is on what is written.)
  const uint64_t bound = output_bound_per_code_byte(plan.emit, output_per_code_byte) * code_size(image);
  uint64_t taken = 0;  // bytes of the units' texts taken so far
  const auto append_unit = [&](std::string& out, const ChunkUnit& u, LiftStats& stats, EmitScratch* work) {
    if (work == nullptr) {
      if (u.function) {
        append_unlifted_function(out, u.function->entry, stats, &loops);
      } else {
        append_unlifted_group(out, u.group->entries, stats, &loops);
      }
    } else if (u.function) {
      append_function(out, image, u.function->entry, u.function->end, known_functions, stats, *work, &loops,
                      planned_code(plan, static_cast<size_t>(u.function - plan.functions.data())));
    } else {
      append_entry_group(out, image, u.group->entries, u.group->end, known_functions, stats, *work, &loops,
                         planned_code(image, plan, *u.group));
    }
  };
  std::vector<RenderedPiece> rendered(pieces.size());
  std::vector<EmitScratch> scratch(workers);
  for (EmitScratch& s : scratch) {
    s.resume_checks = plan.emit.resume_points;
    s.registers_in_locals = plan.emit.registers_in_locals;
    s.fault_calls = plan.emit.fault_calls;
    s.annotate = plan.emit.annotate;
    s.config = config;
  }
  const AddrSet group_entries = [&] {
    AddrSet set;
    if (plan.emit.annotate) {
      for (const EntryGroup& g : plan.groups) {
        for (const uint32_t e : g.entries) set.insert(e);
      }
    }
    return set;
  }();
  std::map<uint32_t, std::pair<size_t, size_t>> code_lines;
  const auto render = [&](size_t index, size_t worker) {
    const ChunkPiece& piece = pieces[index];
    RenderedPiece& out = rendered[index];
    const std::span<const ChunkUnit> units = std::span(chunks[piece.chunk]).subspan(piece.begin, piece.end - piece.begin);
    out.text.reserve(512 * units.size() + (piece.begin == 0 ? kChunkHeader.size() : 0));
    if (piece.begin == 0) out.text += kChunkHeader;
    for (const ChunkUnit& u : units) {
      out.unit_stats.emplace_back();
      append_unit(out.text, u, out.unit_stats.back(), &scratch[worker]);
      out.unit_ends.push_back(out.text.size());
    }
  };
  // The units of a piece within the bound are kept as rendered, the others replaced.
  const auto bound_piece = [&](size_t index) {
    const ChunkPiece& piece = pieces[index];
    RenderedPiece& r = rendered[index];
    const size_t head = piece.begin == 0 ? kChunkHeader.size() : 0;
    if (taken + (r.text.size() - head) <= bound) {
      taken += r.text.size() - head;
      for (const LiftStats& s : r.unit_stats) add_stats(summary.stats, s);
      return;
    }
    std::string text(r.text, 0, head);
    for (size_t j = 0, start = head; j < r.unit_ends.size(); start = r.unit_ends[j], ++j) {
      const size_t length = r.unit_ends[j] - start;
      if (taken + length <= bound) {
        text.append(r.text, start, length);
        taken += length;
        add_stats(summary.stats, r.unit_stats[j]);
        continue;
      }
      LiftStats s;
      append_unit(text, chunks[piece.chunk][piece.begin + j], s, nullptr);
      add_stats(summary.stats, s);
    }
    r.text = std::move(text);
  };
  // A chunk's pieces are kept until its last one is done, then joined into one text.
  std::vector<std::string> texts;
  const auto take = [&](size_t index) {
    const ChunkPiece& piece = pieces[index];
    bound_piece(index);
    texts.push_back(std::move(rendered[index].text));
    rendered[index] = RenderedPiece{};
    if (piece.end != chunks[piece.chunk].size()) return true;
    std::string chunk = join_pieces(texts);
    texts.clear();
    if (plan.emit.annotate) find_code_lines(chunk, piece.chunk, group_entries, code_lines);
    return sink(formatf("recomp_chunk_%03u.c", static_cast<unsigned>(piece.chunk)), GeneratedKind::Chunk, chunk);
  };
  if (!run_ordered(pieces.size(), workers, render, take)) return summary;

  if (plan.emit.annotate && !sink("recomp_map.txt", GeneratedKind::Map, map_text(plan, code_lines))) return summary;
  // The image record before the tables: a folder whose tables are written names its image.
  if (!sink(kImageRecordName, GeneratedKind::ImageRecord, image_record_text(image))) return summary;
  summary.complete = sink("recomp_tables.c", GeneratedKind::Tables, tables_text(image, entries, config));
  return summary;
}

GenerationSummary generate_files(const PeImage& image, const std::vector<FunctionRange>& functions,
                                 size_t chunk_size, const GeneratedFileSink& sink, size_t workers) {
  LiftPlan plan;
  plan.functions = functions;
  return generate_files(image, plan, chunk_size, sink, workers);
}

}  // namespace umbra
