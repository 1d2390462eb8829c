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

int fatal(const char* what, const fs::path& p, const std::string& error) {
  std::fprintf(stderr, "fatal: %s %s: %s\n", what, path_text(p).c_str(), error.c_str());
  std::fflush(stderr);
  return kFatalStatus;
}

}  // namespace

int run_generation(const PeImage& image, const std::vector<FunctionRange>& functions,
                   const std::string& out_dir, size_t chunk_size) {
  const fs::path dir = to_path(out_dir);
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
      return fatal("create out_dir", dir, ec ? ec.message() : std::strerror(ENOTDIR));
    }
  }

  AddrSet known_functions;
  known_functions.reserve(functions.size());
  for (const FunctionRange& f : functions) known_functions.insert(f.entry);

  {
    const fs::path p = dir / "recomp_decls.h";
    if (auto error = write_if_changed(p, decls_text(functions))) return fatal("write generated file", p, *error);
  }

  const size_t per_chunk = chunk_size == 0 ? 1 : chunk_size;
  const size_t n = functions.size();
  const size_t chunk_count = n / per_chunk + (n % per_chunk != 0 ? 1 : 0);
  LiftStats stats;
  EmitScratch scratch;
  std::string chunk;
  for (size_t k = 0; k < chunk_count; ++k) {
    const size_t first = k * per_chunk;
    const size_t last = std::min(n, first + std::min(per_chunk, n - first));
    chunk.clear();
    chunk.reserve(512 * (last - first));
    chunk += "#include \"recomp_decls.h\"\n\n";
    for (size_t i = first; i < last; ++i) {
      append_function(chunk, image, functions[i].entry, functions[i].end, known_functions, stats, scratch);
    }
    const fs::path p = dir / formatf("recomp_chunk_%03u.c", static_cast<unsigned>(k));
    if (auto error = write_if_changed(p, chunk)) return fatal("write generated file", p, *error);
  }
  std::string().swap(chunk);

  remove_stale_chunks(dir, chunk_count);

  {
    const fs::path p = dir / "recomp_tables.c";
    if (auto error = write_if_changed(p, tables_text(image, functions))) {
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
