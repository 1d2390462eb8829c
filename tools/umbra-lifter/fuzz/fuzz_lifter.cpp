// Fuzz target: any byte string is parsed as an executable image, its functions are
// discovered and emitted in memory; the same bytes are also emitted as the code of
// one function of a synthetic image, so that the decoder and every translator see
// arbitrary instruction streams. Nothing may crash, hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "discover/discover.h"
#include "lifter/emit.h"
#include "image/pe_image.h"

namespace {

constexpr uint32_t kSyntheticBase = 0x400000;
constexpr uint32_t kSyntheticCodeVa = 0x401000;
constexpr uint32_t kSyntheticOffset = 0x200;

void emit_all(const umbra::PeImage& image, const std::vector<umbra::FunctionRange>& functions) {
  umbra::AddrSet known;
  for (const umbra::FunctionRange& f : functions) known.insert(f.entry);
  umbra::LiftStats stats;
  for (const umbra::FunctionRange& f : functions) {
    (void)umbra::emit_function(image, f.entry, f.end, known, stats);
  }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  emit_as_code(data, size);
  auto parsed = umbra::parse_pe(std::vector<uint8_t>(data, data + size));
  if (auto* image = std::get_if<umbra::PeImage>(&parsed)) {
    emit_all(*image, umbra::discover(*image));
  }
  return 0;
}
