// Generation stage: the generated files written into the output folder, each only when
// its bytes change, and the chunk files a run no longer makes removed.
#include "main/generate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/text.h"
#include "decode/code_scan.h"
#include "main/host_files.h"
#include "main/generated_files.h"
#include "main/options.h"

namespace umbra {

namespace {

namespace fs = std::filesystem;

constexpr int kFatalStatus = 101;
constexpr std::string_view kChunkPrefix = "recomp_chunk_";
constexpr std::string_view kChunkSuffix = ".c";

constexpr std::string_view kTemporarySuffix = ".tmp";  // never ".c": the game build globs *.c

// True when the name is a regular file (not a link) that holds exactly `bytes`.
bool has_content(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
  const auto size = fs::file_size(p, ec);
  if (ec || size != bytes.size()) return false;
  std::FILE* f = open_binary(p, false);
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

// Writes `bytes` to the file unless it already holds them: into a new file beside it,
// which then replaces it in one step, so that a failed write (a full disk) leaves the old
// file whole, and a link planted under the name is replaced, never written through. On
// failure the error is returned (with errno's text) and the new file removed.
std::optional<std::string> write_if_changed(const fs::path& p, const std::string& bytes) {
  if (has_content(p, bytes)) return std::nullopt;
  fs::path temporary = p;
  temporary += std::string(kTemporarySuffix);
  std::error_code ec;
  fs::remove(temporary, ec);  // left by a run that was stopped; a link is removed, not followed
  errno = 0;
  std::FILE* f = create_new_file(temporary);
  if (!f) return std::string(std::strerror(errno ? errno : EIO));
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int write_errno = errno;
  const bool flushed = std::fflush(f) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(f) == 0;
  std::optional<std::string> error;
  if (written != bytes.size()) {
    error = std::strerror(write_errno ? write_errno : EIO);
  } else if (!flushed || !closed) {
    error = std::strerror(flush_errno ? flush_errno : errno ? errno : EIO);
  } else if (const int replace_errno = replace_file(temporary, p)) {
    error = std::strerror(replace_errno);
  }
  if (error) fs::remove(temporary, ec);
  return error;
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
      name = path_utf8(it->path().filename());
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

int fatal(const char* what, const fs::path& p, const std::string& error) {
  std::fprintf(stderr, "fatal: %s %s: %s\n", what, path_utf8(p).c_str(), error.c_str());
  std::fflush(stderr);
  return kFatalStatus;
}

}  // namespace

int run_generation(const PeImage& image, const std::vector<FunctionRange>& functions,
                   const std::string& out_dir, size_t chunk_size) {
  LiftPlan plan;
  plan.functions = functions;
  return run_generation(image, plan, out_dir, chunk_size);
}

int run_generation(const PeImage& image, const LiftPlan& plan, const std::string& out_dir, size_t chunk_size,
                   size_t piece_bytes) {
  const fs::path dir = path_from_utf8(out_dir);
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
      return fatal("create out_dir", dir, ec ? ec.message() : std::strerror(ENOTDIR));
    }
  }

  size_t chunks_written = 0;
  int status = 0;
  const auto write = [&](const std::string& name, GeneratedKind kind, const std::string& text) {
    // The tables come after the last chunk: the chunks of earlier runs beyond it go first.
    if (kind == GeneratedKind::Tables) remove_stale_chunks(dir, chunks_written);
    const fs::path p = dir / name;
    if (auto error = write_if_changed(p, text)) {
      status = fatal("write generated file", p, *error);
      return false;
    }
    if (kind == GeneratedKind::Chunk) ++chunks_written;
    return true;
  };
  const GenerationSummary summary = generate_files(image, plan, chunk_size, write, 0, piece_bytes);
  if (!summary.complete) return status;
  const LiftStats& stats = summary.stats;
  const size_t chunk_count = summary.chunk_count;

  const double percent =
      stats.instructions == 0 ? 0.0 : static_cast<double>(stats.lifted) / static_cast<double>(stats.instructions) * 100.0;
  const std::string line =
      formatf("Lifted %llu functions into %llu chunks (%llu / %llu instructions lifted = %s%%, %llu stubs)\n",
              static_cast<unsigned long long>(stats.functions), static_cast<unsigned long long>(chunk_count),
              static_cast<unsigned long long>(stats.lifted), static_cast<unsigned long long>(stats.instructions),
              formatf("%.2f", percent).c_str(), static_cast<unsigned long long>(stats.stubs));
  if (stats.unlifted != 0) {
    std::printf("Output bound: %llu functions left unlifted beyond %llu bytes of C (%llu per byte of code)\n",
                static_cast<unsigned long long>(stats.unlifted),
                static_cast<unsigned long long>(output_bound_per_code_byte(plan.emit) * code_size(image)),
                static_cast<unsigned long long>(output_bound_per_code_byte(plan.emit)));
  }
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace umbra
