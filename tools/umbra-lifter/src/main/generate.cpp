// Generation stage: the declarations header, the chunk files with the function
// bodies and the tables file, each written only when its bytes change.
#include "main/generate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "lifter/emit.h"
#include "common/text.h"
#include "main/options.h"

namespace umbra {

namespace {

namespace fs = std::filesystem;

constexpr int kFatalStatus = 101;
constexpr std::string_view kChunkPrefix = "recomp_chunk_";
constexpr std::string_view kChunkSuffix = ".c";

fs::path to_path(const std::string& utf8) {
#ifdef _WIN32
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return fs::path(utf8);
#endif
}

std::string path_text(const fs::path& p) {
#ifdef _WIN32
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
#else
  return p.string();
#endif
}

std::FILE* open_file(const fs::path& p, bool for_writing) {
#ifdef _WIN32
  return _wfopen(p.c_str(), for_writing ? L"wb" : L"rb");
#else
  return std::fopen(p.c_str(), for_writing ? "wb" : "rb");
#endif
}

// True when the file exists and holds exactly `bytes`.
bool has_content(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec || size != bytes.size()) return false;
  std::FILE* f = open_file(p, false);
  if (!f) return false;
  // Compared block by block: no second copy of a large file in memory.
  char block[1 << 16];
  bool same = true;
  for (size_t done = 0; same && done < bytes.size();) {
    const size_t want = std::min(sizeof block, bytes.size() - done);
    same = std::fread(block, 1, want, f) == want && std::memcmp(block, bytes.data() + done, want) == 0;
    done += want;
  }
  same = same && std::fgetc(f) == EOF;
  std::fclose(f);
  return same;
}

// Writes `bytes` to the file unless it already holds them; on failure the error is
// returned (with errno's text).
std::optional<std::string> write_if_changed(const fs::path& p, const std::string& bytes) {
  if (has_content(p, bytes)) return std::nullopt;
  errno = 0;
  std::FILE* f = open_file(p, true);
  if (!f) return std::string(std::strerror(errno));
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int write_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (written != bytes.size()) return std::string(std::strerror(write_errno ? write_errno : EIO));
  if (!closed) return std::string(std::strerror(errno ? errno : EIO));
  return std::nullopt;
}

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

// Deletes "recomp_chunk_<n>.c" files with n >= chunk_count; every error is ignored.
void remove_stale_chunks(const fs::path& dir, size_t chunk_count) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::string name;
    try {
      name = path_text(it->path().filename());
    } catch (...) {
      continue;  // a name that is not valid text
    }
    const std::string_view view = name;
    if (view.size() <= kChunkPrefix.size() + kChunkSuffix.size() || !view.starts_with(kChunkPrefix) ||
        !view.ends_with(kChunkSuffix)) {
      continue;
    }
    const auto number = parse_decimal_digits(
        view.substr(kChunkPrefix.size(), view.size() - kChunkPrefix.size() - kChunkSuffix.size()));
    if (number && *number >= chunk_count) {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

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

int fatal(const char* what, const fs::path& p, const std::string& error) {
  std::fprintf(stderr, "fatal: %s %s: %s\n", what, path_text(p).c_str(), error.c_str());
  std::fflush(stderr);
  return kFatalStatus;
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

int run_generation(const PeImage& image, const std::vector<FunctionRange>& functions,
                   const std::string& out_dir, size_t chunk_size) {
  LiftPlan plan;
  plan.functions = functions;
  return run_generation(image, plan, out_dir, chunk_size);
}

int run_generation(const PeImage& image, const LiftPlan& plan, const std::string& out_dir, size_t chunk_size) {
  const fs::path dir = to_path(out_dir);
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
      return fatal("create out_dir", dir, ec ? ec.message() : std::strerror(ENOTDIR));
    }
  }

  const std::vector<uint32_t> entries = plan_entries(plan);
  const LoopBodies& loops = plan.loop_bodies;
  AddrSet known_functions;
  known_functions.reserve(entries.size());
  for (const uint32_t e : entries) known_functions.insert(e);

  {
    const fs::path p = dir / "recomp_decls.h";
    if (auto error = write_if_changed(p, decls_text(entries, loops))) return fatal("write generated file", p, *error);
  }

  const size_t per_chunk = chunk_size == 0 ? 1 : chunk_size;
  const std::vector<std::vector<ChunkUnit>> chunks = chunk_units(plan, per_chunk);
  const size_t chunk_count = chunks.size();
  LiftStats stats;
  EmitScratch scratch;
  std::string chunk;
  for (size_t k = 0; k < chunk_count; ++k) {
    chunk.clear();
    chunk.reserve(512 * chunks[k].size());
    chunk += "#include \"recomp_decls.h\"\n\n";
    for (const ChunkUnit& u : chunks[k]) {
      if (u.function) {
        append_function(chunk, image, u.function->entry, u.function->end, known_functions, stats, scratch,
                        &loops);
      } else {
        append_entry_group(chunk, image, u.group->entries, u.group->end, known_functions, stats, scratch,
                           &loops);
      }
    }
    const fs::path p = dir / formatf("recomp_chunk_%03u.c", static_cast<unsigned>(k));
    if (auto error = write_if_changed(p, chunk)) return fatal("write generated file", p, *error);
  }
  std::string().swap(chunk);

  remove_stale_chunks(dir, chunk_count);

  {
    const fs::path p = dir / "recomp_tables.c";
    if (auto error = write_if_changed(p, tables_text(image, entries))) {
      return fatal("write generated file", p, *error);
    }
  }

  const double percent =
      stats.instructions == 0 ? 0.0 : static_cast<double>(stats.lifted) * 100.0 / static_cast<double>(stats.instructions);
  const std::string line =
      formatf("Lifted %llu functions into %llu chunks (%llu / %llu instructions lifted = %s%%, %llu stubs)\n",
              static_cast<unsigned long long>(stats.functions), static_cast<unsigned long long>(chunk_count),
              static_cast<unsigned long long>(stats.lifted), static_cast<unsigned long long>(stats.instructions),
              formatf("%.2f", percent).c_str(), static_cast<unsigned long long>(stats.stubs));
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace umbra
