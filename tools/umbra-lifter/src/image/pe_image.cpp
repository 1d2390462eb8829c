// PE32 reader. Every read is checked against the file length first; offsets and ends are
// computed in 64 bits so no header value can make them wrap.
#include "image/pe_image.h"

#include <algorithm>

#include "common/text.h"

namespace umbra {

namespace {

constexpr size_t kCStringCut = 256;

uint16_t read_u16(const std::vector<uint8_t>& b, uint64_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

uint32_t read_u32(const std::vector<uint8_t>& b, uint64_t off) { return load_u32_le(b.data() + off); }

// Header checks, in order: the file must hold `need` bytes (from L) or the step fails.
struct HeaderStep {
  uint64_t need;
  const char* message;
};

// The import walk's work and memory are bounded by the file's size: every descriptor
// read costs its 20 bytes plus the bytes examined to find the end of its module name, every
// import kept costs 16 plus its module name's length plus the bytes examined for its own
// name ("ord_%u" for an ordinal), and the walk stops quietly before the cost would pass 64
// per byte of the file. So neither the walk's time (the name searches included) nor the
// names it keeps can grow faster than the file, however overlapping descriptors, shared
// lookup tables and names that run to the end of the file multiply what a few bytes
// describe. A real image cannot reach the bound: each of its imports has at least four
// lookup bytes of its own in the file, and its module name is far shorter than the 231
// bytes that would make 16 + name + "ord_65535" exceed 64 per four bytes; a name of its
// own costs the bytes it occupies, plus one.
constexpr uint64_t kImportCostPerFileByte = 64;
constexpr uint64_t kImportFixedCost = 16;
constexpr uint64_t kDescriptorSize = 20;

// The text read_c_string gives for an RVA, and the number of file bytes examined to find
// where it ends (up to and with its NUL byte, or to the end of the file).
struct CString {
  std::string text;
  uint64_t examined = 0;
};

CString c_string_at(const PeImage& image, uint32_t rva) {
  const std::vector<uint8_t>& bytes = image.bytes;
  const auto off = image.rva_to_offset(rva);
  if (!off || *off >= bytes.size()) return {};
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(*off);
  const auto nul = std::find(begin, bytes.end(), uint8_t{0});
  size_t len = static_cast<size_t>(nul - begin);
  const uint64_t examined = len + (nul == bytes.end() ? 0 : 1);
  if (nul == bytes.end()) len = std::min(len, kCStringCut);
  return {utf8_lossy(bytes.data() + *off, len), examined};
}

// One import descriptor after another until the all-zero one or the first that cannot be
// read. A descriptor or lookup address that would wrap past 4 GiB ends the walk as well:
// no real image puts its tables there, and following the wrap could circle forever.
void read_imports(PeImage& image, uint32_t directory_rva) {
  const std::vector<uint8_t>& b = image.bytes;
  const uint64_t budget = kImportCostPerFileByte * b.size();
  uint64_t cost = 0;
  for (uint64_t d = directory_rva; d + kDescriptorSize <= kU32Max + 1; d += kDescriptorSize) {
    const auto o = image.rva_to_offset(static_cast<uint32_t>(d));
    if (!o || *o + kDescriptorSize > b.size()) return;
    const uint32_t original_first_thunk = read_u32(b, *o);
    const uint32_t name_rva = read_u32(b, *o + 12);
    const uint32_t first_thunk = read_u32(b, *o + 16);
    if (original_first_thunk == 0 && name_rva == 0 && first_thunk == 0) return;

    const CString dll_name = c_string_at(image, name_rva);
    const std::string& dll = dll_name.text;
    cost += kDescriptorSize + dll_name.examined;
    if (cost > budget) return;
    const uint32_t lookup = original_first_thunk != 0 ? original_first_thunk : first_thunk;
    for (uint64_t k = 0;; ++k) {
      const uint64_t entry = static_cast<uint64_t>(lookup) + 4 * k;
      if (entry > kU32Max) break;
      const auto eo = image.rva_to_offset(static_cast<uint32_t>(entry));
      if (!eo || *eo + 4 > b.size()) break;
      const uint32_t v = read_u32(b, *eo);
      if (v == 0) break;
      PeImport imp;
      uint64_t examined = 0;
      if (v & 0x80000000u) {
        imp.ordinal = static_cast<uint16_t>(v & 0xFFFFu);
        imp.name = formatf("ord_%u", static_cast<unsigned>(*imp.ordinal));
        examined = imp.name.size();
      } else {
        CString name = c_string_at(image, v + 2u);
        imp.name = std::move(name.text);
        examined = name.examined;
      }
      cost += kImportFixedCost + dll.size() + examined;
      if (cost > budget) return;
      imp.dll = dll;
      imp.iat_slot_va = image.image_base + first_thunk + static_cast<uint32_t>(4 * k);
      image.imports.push_back(std::move(imp));
    }
  }
}

}  // namespace

void PeImage::index_sections() {
  std::vector<FirstIntervalIndex<>::Interval> raw, executable;
  raw.reserve(sections.size());
  executable.reserve(sections.size());
  for (const PeSection& s : sections) {
    raw.push_back({s.rva, saturated_end(s.rva, s.raw_size)});
    // A section that is not executable gets an empty extent, so that positions in both
    // lists are positions in `sections`.
    executable.push_back(s.executable()
                             ? FirstIntervalIndex<>::Interval{s.va, saturated_end(s.va, std::max(s.virtual_size, s.raw_size))}
                             : FirstIntervalIndex<>::Interval{0, 0});
  }
  raw_extents_ = FirstIntervalIndex<>(raw);
  executable_extents_ = FirstIntervalIndex<>(executable);
}

const PeSection* PeImage::section_by_rva_raw(uint32_t rva) const {
  const auto n = raw_extents_.find(rva);
  return n && *n < sections.size() ? &sections[*n] : nullptr;
}

std::optional<uint64_t> PeImage::rva_to_offset(uint32_t rva) const {
  const PeSection* s = section_by_rva_raw(rva);
  if (s == nullptr) return std::nullopt;
  return static_cast<uint64_t>(rva - s->rva) + s->raw_offset;
}

std::optional<uint64_t> PeImage::va_to_offset(uint32_t va) const {
  if (va < image_base) return std::nullopt;
  return rva_to_offset(va - image_base);
}

std::optional<std::span<const uint8_t>> PeImage::file_bytes(uint32_t va, uint64_t limit) const {
  const auto off = va_to_offset(va);
  if (!off || *off > bytes.size()) return std::nullopt;
  const uint64_t length = std::min<uint64_t>(limit, bytes.size() - *off);
  return std::span<const uint8_t>(bytes.data() + *off, static_cast<size_t>(length));
}

const PeSection* PeImage::executable_section_of(uint32_t va) const {
  const auto n = executable_extents_.find(va);
  return n && *n < sections.size() ? &sections[*n] : nullptr;
}

bool PeImage::in_executable_section(uint32_t va) const {
  return executable_section_of(va) != nullptr;
}

std::string PeImage::read_c_string(uint32_t rva) const { return c_string_at(*this, rva).text; }

std::variant<PeImage, ParseError> parse_pe(std::vector<uint8_t> bytes) {
  const uint64_t size = bytes.size();
  if (size < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return ParseError{"Not a valid MZ/PE file"};
  const uint64_t l = read_u32(bytes, 0x3C);
  if (size < l + 4 || bytes[l] != 'P' || bytes[l + 1] != 'E' || bytes[l + 2] != 0 ||
      bytes[l + 3] != 0) {
    return ParseError{"Missing PE\\0\\0 signature"};
  }
  if (size < l + 6) return ParseError{"Missing machine"};
  const uint16_t machine = read_u16(bytes, l + 4);
  if (machine != 0x014C) {
    return ParseError{
        formatf("Unsupported machine 0x%04x, expected i386 (0x014c)", static_cast<unsigned>(machine))};
  }
  if (size < l + 8) return ParseError{"Missing num_sections"};
  if (size < l + 22) return ParseError{"Missing opt_size"};
  if (size < l + 26) return ParseError{"Missing optional magic"};
  const uint16_t magic = read_u16(bytes, l + 24);
  if (magic != 0x010B) {
    return ParseError{formatf("Expected PE32 (0x010b), got 0x%04x", static_cast<unsigned>(magic))};
  }
  static constexpr HeaderStep kLaterSteps[] = {
      {44, "Missing entry RVA"},
      {56, "Missing image base"},
      {84, "Missing size of image"},
      {120, "Missing num data dirs"},
  };
  for (const HeaderStep& step : kLaterSteps) {
    if (size < l + step.need) return ParseError{step.message};
  }

  PeImage image;
  const uint16_t section_count = read_u16(bytes, l + 6);
  const uint16_t optional_size = read_u16(bytes, l + 20);
  const uint32_t entry_rva = read_u32(bytes, l + 40);
  image.image_base = read_u32(bytes, l + 52);
  image.entry_va = image.image_base + entry_rva;
  const uint32_t dir_count = read_u32(bytes, l + 116);
  const uint32_t import_rva = dir_count >= 2 && size >= l + 132 ? read_u32(bytes, l + 128) : 0;

  const uint64_t table = l + 24 + optional_size;
  image.sections.reserve(section_count);
  for (uint64_t i = 0; i < section_count; ++i) {
    const uint64_t h = table + 40 * i;
    if (h + 40 > size) return ParseError{"Truncated section header"};
    PeSection s;
    const auto name_begin = bytes.begin() + static_cast<std::ptrdiff_t>(h);
    const auto name_end = std::find(name_begin, name_begin + 8, uint8_t{0});
    s.name = utf8_lossy(bytes.data() + h, static_cast<size_t>(name_end - name_begin));
    s.virtual_size = read_u32(bytes, h + 8);
    s.rva = read_u32(bytes, h + 12);
    s.va = s.rva + image.image_base;
    s.raw_size = read_u32(bytes, h + 16);
    s.raw_offset = read_u32(bytes, h + 20);
    s.characteristics = read_u32(bytes, h + 36);
    image.sections.push_back(std::move(s));
  }

  image.bytes = std::move(bytes);
  image.index_sections();
  if (import_rva != 0) read_imports(image, import_rva);
  return image;
}

std::string utf8_lossy(const uint8_t* data, size_t size) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    const uint8_t b = data[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (excludes overlong forms,
    // surrogates and values above U+10FFFF).
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is replaced by one U+FFFD when incomplete.
    size_t got = 0;
    while (got < need && i + 1 + got < size) {
      const uint8_t c = data[i + 1 + got];
      const bool ok = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++got;
    }
    if (got == need) {
      out.append(reinterpret_cast<const char*>(data + i), need + 1);
    } else {
      out += kReplacement;
    }
    i += got + 1;
  }
  return out;
}

}  // namespace umbra
