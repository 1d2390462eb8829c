// Fuzz target: any byte string is parsed as an executable image and lifted as the lifter
// does it: its functions are discovered, the entries that lifted code transfers to are
// added, and the generation stage writes every file into a scratch folder (the same code
// that writes the output folder), from which the declarations header, every chunk and
// the tables file are read back: each import's names from their C string literals, and
// every function defined once in the chunk that the layout gives it. The same bytes are
// also lifted as the one code section of a synthetic image, so that the decoder and every
// translator see arbitrary instruction streams (the first 128 KiB), discovered as the
// lifter discovers them; for inputs up to 64 KiB that lift is made twice, from planning's instructions and
// decoding every body anew, which must give the same files. Nothing may crash, hang or
// trip a sanitizer, and every literal must mean exactly the name it was made from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "discover/discover.h"
#include "discover/entry_points.h"
#include "image/pe_image.h"
#include "lifter/emit.h"
#include "main/host_files.h"
#include "common/text.h"
#include "main/generate.h"
#include "main/generated_check.h"
#include "main/generated_files.h"

namespace {

constexpr uint32_t kSyntheticBase = 0x400000;
constexpr uint32_t kSyntheticCodeVa = 0x401000;
constexpr uint32_t kSyntheticOffset = 0x200;

constexpr size_t kComparedBytes = 64 * 1024;   // the synthetic lift is made twice up to this size
constexpr size_t kSyntheticBytes = 128 * 1024;  // and takes at most this many bytes of the input

// The functions with the entries that lifted code transfers to, emitted in memory with
// the bodies that loop through one another from the instructions planning decoded (group
// bodies taking the texts of their functions); for a small input once more decoding every
// body anew, which gives the same files.
void emit_all(const umbra::PeImage& image, const std::vector<umbra::FunctionRange>& functions, bool compare) {
  const umbra::LiftPlan plan = umbra::plan_entry_points(image, functions);
  std::vector<std::string> planned;
  umbra::generate_files(image, plan, 3, [&](const std::string&, umbra::GeneratedKind, const std::string& text) {
    if (compare) planned.push_back(text);
    return true;
  });
  if (!compare) return;
  umbra::LiftPlan decoding = plan;
  decoding.code.clear();
  size_t next = 0;
  umbra::generate_files(image, decoding, 3, [&](const std::string&, umbra::GeneratedKind, const std::string& text) {
    if (next >= planned.size() || planned[next++] != text) std::abort();
    return true;
  });
  if (next != planned.size()) std::abort();
}

// The input as the bytes of one executable section at 0x401000, with tables and
// branch targets free to point anywhere inside it.
void emit_as_code(const uint8_t* data, size_t size) {
  umbra::PeImage image;
  image.image_base = kSyntheticBase;
  image.entry_va = kSyntheticCodeVa;
  image.bytes.assign(kSyntheticOffset, 0);
  image.bytes.insert(image.bytes.end(), data, data + size);
  umbra::PeSection text;
  text.name = ".text";
  text.rva = kSyntheticCodeVa - kSyntheticBase;
  text.va = kSyntheticCodeVa;
  text.virtual_size = static_cast<uint32_t>(size);
  text.raw_offset = kSyntheticOffset;
  text.raw_size = static_cast<uint32_t>(size);
  text.characteristics = 0x60000020u;
  image.sections.push_back(text);
  image.index_sections();
  emit_all(image, umbra::discover(image), size <= kComparedBytes);
}

// The bytes a C string literal body means (the escapes escape_c writes: \\, \", \?
// and three octal digits); `at` is the position after the opening quote and ends after
// the closing one. Anything else aborts: the literal would not be what was meant.
std::string read_literal(std::string_view text, size_t& at) {
  std::string out;
  while (at < text.size() && text[at] != '"') {
    char ch = text[at++];
    if (ch == '\\') {
      if (at >= text.size()) std::abort();
      ch = text[at++];
      if (ch >= '0' && ch <= '7') {
        if (at + 2 > text.size()) std::abort();
        int value = ch - '0';
        for (int k = 0; k < 2; ++k) {
          const char d = text[at++];
          if (d < '0' || d > '7') std::abort();
          value = value * 8 + (d - '0');
        }
        ch = static_cast<char>(value);
      } else if (ch != '\\' && ch != '"' && ch != '?') {
        std::abort();
      }
    } else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
      std::abort();  // a raw control byte inside a literal
    } else if (ch == '?' && !out.empty() && out.back() == '?') {
      std::abort();  // "??" could start a trigraph
    }
    out += ch;
  }
  if (at >= text.size()) std::abort();  // the literal never ends
  ++at;
  return out;
}

// Each import-table row of recomp_tables.c, in order, holds the import's module and
// function name.
void check_import_rows(const umbra::PeImage& image, std::string_view tables) {
  constexpr std::string_view kTableStart = "const RecompIatEntry g_recomp_iat_table[] = {\n";
  size_t at = tables.find(kTableStart);
  if (at == std::string_view::npos) std::abort();
  at += kTableStart.size();
  for (const umbra::PeImport& imp : image.imports) {
    for (const std::string& name : {imp.dll, imp.name}) {
      at = tables.find('"', at);
      if (at == std::string_view::npos) std::abort();
      ++at;
      if (read_literal(tables, at) != name) std::abort();
    }
    at = tables.find('\n', at);
    if (at == std::string_view::npos) std::abort();
    ++at;
  }
  if (tables.substr(at, 3) != "};\n") std::abort();
}

// A folder of this process's own for the generation stage to write into, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    path_ = std::filesystem::temp_directory_path(ec) /
            ("umbra-lifter-fuzz-" + std::to_string(reinterpret_cast<uintptr_t>(this) ^ std::random_device{}()));
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p) {
  std::string text;
  std::FILE* f = umbra::open_binary(p, false);
  if (f == nullptr) std::abort();
  char block[1 << 16];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
  std::fclose(f);
  return text;
}

// The lift as the lifter makes it, written by the generation stage into the scratch
// folder (a small chunk size and small pieces, so that several chunks of several pieces
// are made) and read back.
void lift_into_folder(const umbra::PeImage& image) {
  static const ScratchFolder scratch;
  const umbra::LiftPlan plan = umbra::plan_entry_points(image, umbra::discover(image));
  constexpr size_t kChunkSize = 7, kPieceBytes = 256;
  if (umbra::run_generation(image, plan, umbra::path_utf8(scratch.path()), kChunkSize, kPieceBytes) != 0) {
    std::abort();
  }
  const umbra::ChunkLayout layout = umbra::plan_chunks(plan, kChunkSize, kPieceBytes);
  umbra::GeneratedSet files;
  files.decls = read_file(scratch.path() / "recomp_decls.h");
  for (size_t k = 0; k < layout.chunks.size(); ++k) {
    files.chunks.push_back(read_file(scratch.path() / umbra::formatf("recomp_chunk_%03zu.c", k)));
  }
  if (std::filesystem::exists(scratch.path() / umbra::formatf("recomp_chunk_%03zu.c", layout.chunks.size()))) {
    std::abort();  // a stale chunk of an earlier input was left
  }
  files.tables = read_file(scratch.path() / "recomp_tables.c");
  check_import_rows(image, files.tables);
  if (!umbra::check_generated(files, layout).empty()) std::abort();
}

}  // namespace

// The generation stage prints its statistics line for every input: not to the terminal.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  emit_as_code(data, std::min(size, kSyntheticBytes));
  auto parsed = umbra::parse_pe(std::vector<uint8_t>(data, data + size));
  if (auto* image = std::get_if<umbra::PeImage>(&parsed)) lift_into_folder(*image);
  return 0;
}
