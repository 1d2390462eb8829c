// Fuzz target: any byte string is parsed as an executable image, its functions are
// discovered, the entries that lifted code transfers to are added, and the whole lift
// runs into memory: the declarations header, every chunk and
// the tables file, with each import's names read back from their C string literals and
// every function defined once in the chunk the layout gives it. The
// same bytes are also emitted as the code of one function of a synthetic image, so that
// the decoder and every translator see arbitrary instruction streams. Nothing may crash,
// hang or trip a sanitizer, and every literal must mean exactly the name it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "discover/discover.h"
#include "discover/entry_points.h"
#include "image/pe_image.h"
#include "lifter/emit.h"
#include "main/generated_check.h"
#include "main/generated_files.h"

namespace {

constexpr uint32_t kSyntheticBase = 0x400000;
constexpr uint32_t kSyntheticCodeVa = 0x401000;
constexpr uint32_t kSyntheticOffset = 0x200;

// The functions with the entries that lifted code transfers to, emitted in memory with
// the bodies that loop through one another: once from the instructions planning decoded
// (group bodies taking the texts of their functions), once decoding every body anew.
// Both give the same files.
void emit_all(const umbra::PeImage& image, const std::vector<umbra::FunctionRange>& functions) {
  const umbra::LiftPlan plan = umbra::plan_entry_points(image, functions);
  umbra::LiftPlan decoding = plan;
  decoding.code.clear();
  std::vector<std::string> planned;
  umbra::generate_files(image, plan, 3, [&](const std::string&, umbra::GeneratedKind, const std::string& text) {
    planned.push_back(text);
    return true;
  });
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
  const uint32_t end = kSyntheticCodeVa + static_cast<uint32_t>(size);
  // One function over everything, and the tail as a second known function so
  // that fall-through and calls into it are exercised.
  std::vector<umbra::FunctionRange> functions;
  const uint32_t split = kSyntheticCodeVa + static_cast<uint32_t>(size / 2);
  if (size >= 2) {
    functions.push_back({kSyntheticCodeVa, split});
    functions.push_back({split, end});
  } else {
    functions.push_back({kSyntheticCodeVa, end + 1});
  }
  emit_all(image, functions);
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

void lift_into_memory(const umbra::PeImage& image) {
  const std::vector<umbra::FunctionRange> functions = umbra::discover(image);
  const umbra::LiftPlan plan = umbra::plan_entry_points(image, functions);
  // A small chunk size and small pieces, so that several chunks of several pieces are made.
  constexpr size_t kChunkSize = 7, kPieceBytes = 256;
  umbra::GeneratedSet files;
  if (!umbra::generate_files(image, plan, kChunkSize, files.sink(), 0, kPieceBytes).complete) std::abort();
  check_import_rows(image, files.tables);
  if (!umbra::check_generated(files, umbra::plan_chunks(plan, kChunkSize, kPieceBytes)).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  emit_as_code(data, size);
  auto parsed = umbra::parse_pe(std::vector<uint8_t>(data, data + size));
  if (auto* image = std::get_if<umbra::PeImage>(&parsed)) lift_into_memory(*image);
  return 0;
}
