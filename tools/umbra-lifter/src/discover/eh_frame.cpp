#include "discover/eh_frame.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace umbra {

namespace {

// DWARF pointer encodings (DW_EH_PE_*).
constexpr uint8_t kOmit = 0xFF;
constexpr uint8_t kFormatMask = 0x0F;
constexpr uint8_t kApplyMask = 0x70;
constexpr uint8_t kIndirect = 0x80;
constexpr uint8_t kPcRel = 0x10;

// A reader over guest bytes that knows the VA of each position; every read checks
// its bounds and fails for good once one does not fit.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, uint32_t va) : bytes_(bytes), va_(va) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  uint32_t va_here() const { return va_ + static_cast<uint32_t>(pos_); }
  void seek(size_t p) { ok_ = ok_ && p <= bytes_.size(); if (ok_) pos_ = p; }

  uint64_t fixed(size_t n) {
    if (!ok_ || bytes_.size() - pos_ < n) return fail();
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  uint8_t u8() { return static_cast<uint8_t>(fixed(1)); }

  uint64_t uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0; ok_; shift += 7) {
      const uint8_t b = u8();
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
      if (shift > 70) return fail();
    }
    return 0;
  }
  int64_t sleb() {
    int64_t v = 0;
    unsigned shift = 0;
    uint8_t b = 0;
    do {
      b = u8();
      if (!ok_) return 0;
      if (shift < 64) v |= static_cast<int64_t>(static_cast<uint64_t>(b & 0x7F) << shift);
      shift += 7;
      if (shift > 70) return static_cast<int64_t>(fail());
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) v |= -(static_cast<int64_t>(1) << shift);
    return v;
  }
  std::string cstr() {
    std::string s;
    while (ok_) {
      const uint8_t b = u8();
      if (!ok_ || b == 0) break;
      s.push_back(static_cast<char>(b));
    }
    return s;
  }

  // A pointer in `enc`: its value as a 32-bit VA, relative to this field's own VA for
  // the pc-relative form and to `func` for the function-relative one. Indirect and
  // other relative forms are read over and give none.
  std::optional<uint32_t> pointer(uint8_t enc, uint32_t func = 0) {
    if (enc == kOmit) return std::nullopt;
    const uint32_t here = va_here();
    uint64_t v = 0;
    switch (enc & kFormatMask) {
      case 0x00: v = fixed(4); break;  // absptr: 32 bits on this machine
      case 0x01: v = uleb(); break;
      case 0x02: v = fixed(2); break;
      case 0x03: v = fixed(4); break;
      case 0x04: v = fixed(8); break;
      case 0x09: v = static_cast<uint64_t>(sleb()); break;
      case 0x0A: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(fixed(2)))); break;
      case 0x0B: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(fixed(4)))); break;
      case 0x0C: v = fixed(8); break;
      default: fail(); return std::nullopt;
    }
    if (!ok_ || (enc & kIndirect)) return std::nullopt;
    switch (enc & kApplyMask) {
      case 0x00: return static_cast<uint32_t>(v);
      case kPcRel: return static_cast<uint32_t>(here + v);
      case 0x40: return static_cast<uint32_t>(func + v);  // funcrel
      default: return std::nullopt;
    }
  }

 private:
  uint64_t fail() {
    ok_ = false;
    return 0;
  }

  std::span<const uint8_t> bytes_;
  uint32_t va_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct Cie {
  uint8_t fde_enc = 0;   // absptr unless 'R' says otherwise
  uint8_t lsda_enc = kOmit;
  bool has_aug_data = false;
};

std::optional<Cie> read_cie(Reader r) {
  Cie cie;
  const uint8_t version = r.u8();
  const std::string aug = r.cstr();
  if (!r.ok() || (version != 1 && version != 3)) return std::nullopt;
  if (aug.find("eh") != std::string::npos) r.fixed(4);
  r.uleb();                        // code alignment
  r.sleb();                        // data alignment
  if (version == 1) r.u8(); else r.uleb();  // return address register
  if (aug.empty() || aug[0] != 'z') return r.ok() ? std::optional<Cie>(cie) : std::nullopt;
  cie.has_aug_data = true;
  r.uleb();  // augmentation data length
  for (size_t i = 1; i < aug.size() && r.ok(); ++i) {
    switch (aug[i]) {
      case 'L': cie.lsda_enc = r.u8(); break;
      case 'R': cie.fde_enc = r.u8(); break;
      case 'P': r.pointer(r.u8()); break;
      case 'S': case 'B': break;
      default: return std::nullopt;  // data we cannot step over follows
    }
  }
  return r.ok() ? std::optional<Cie>(cie) : std::nullopt;
}

// The landing pads of the LSDA at `lsda` for the function starting at `func`.
void read_lsda(const PeImage& image, uint32_t lsda, uint32_t func, std::vector<uint32_t>& out) {
  const auto bytes = image.file_bytes(lsda, 1u << 20);
  if (!bytes) return;
  Reader r(*bytes, lsda);
  const uint8_t lpstart_enc = r.u8();
  uint32_t lpstart = func;
  if (lpstart_enc != kOmit) {
    const auto v = r.pointer(lpstart_enc, func);
    if (!v) return;
    lpstart = *v;
  }
  if (r.u8() != kOmit) r.uleb();  // type table encoding and offset
  const uint8_t cs_enc = r.u8();
  const uint64_t cs_len = r.uleb();
  if (!r.ok() || cs_len > bytes->size()) return;
  const size_t cs_end = r.pos() + static_cast<size_t>(cs_len);
  while (r.ok() && r.pos() < cs_end) {
    // Start and length are offsets from the function, whatever the encoding's
    // application says; the landing pad an offset from lpstart, 0 for none.
    r.pointer(cs_enc & kFormatMask);
    r.pointer(cs_enc & kFormatMask);
    const auto lp = r.pointer(cs_enc & kFormatMask);
    r.uleb();  // action
    if (r.ok() && lp && *lp != 0) out.push_back(lpstart + *lp);
  }
}

// The name a section header gives as "/N": the string at offset N of the COFF string
// table, which follows the symbol table (MinGW's linker writes names longer than eight
// bytes there, ".eh_frame" among them). Empty when it cannot be read.
std::string long_section_name(const PeImage& image, const std::string& name) {
  if (name.size() < 2 || name[0] != '/') return {};
  uint64_t n = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return {};
    n = n * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  const std::vector<uint8_t>& b = image.bytes;
  const auto u32 = [&](uint64_t o) -> std::optional<uint32_t> {
    if (o + 4 > b.size()) return std::nullopt;
    return static_cast<uint32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<uint32_t>(b[o + 3]) << 24);
  };
  const auto pe = u32(0x3C);
  if (!pe) return {};
  const auto symbols = u32(uint64_t{*pe} + 12), count = u32(uint64_t{*pe} + 16);
  if (!symbols || !count || *symbols == 0) return {};
  uint64_t at = uint64_t{*symbols} + uint64_t{*count} * 18u + n;
  std::string out;
  for (; at < b.size() && b[at] != 0 && out.size() < 64; ++at) out.push_back(static_cast<char>(b[at]));
  return at < b.size() ? out : std::string{};
}

}  // namespace

std::vector<uint32_t> eh_landing_pads(const PeImage& image) {
  std::vector<uint32_t> pads;
  for (const PeSection& s : image.sections) {
    if (s.name != ".eh_frame" && long_section_name(image, s.name) != ".eh_frame") continue;
    const auto bytes = image.file_bytes(s.va, s.raw_size);
    if (!bytes) continue;
    std::map<size_t, std::optional<Cie>> cies;  // by offset in the section
    Reader r(*bytes, s.va);
    while (r.ok() && bytes->size() - r.pos() >= 4) {
      const size_t start = r.pos();
      const uint32_t length = static_cast<uint32_t>(r.fixed(4));
      if (length == 0 || length == 0xFFFFFFFFu || length > bytes->size() - r.pos()) break;
      const size_t next = r.pos() + length;
      const size_t id_pos = r.pos();
      const uint32_t id = static_cast<uint32_t>(r.fixed(4));
      if (id == 0) {
        cies[start] = read_cie(Reader(bytes->subspan(r.pos(), next - r.pos()), r.va_here()));
      } else if (id <= id_pos) {
        const auto it = cies.find(id_pos - id);
        if (it != cies.end() && it->second && it->second->lsda_enc != kOmit && it->second->has_aug_data) {
          const Cie& cie = *it->second;
          Reader f(bytes->subspan(r.pos(), next - r.pos()), r.va_here());
          const auto begin = f.pointer(cie.fde_enc);
          f.pointer(cie.fde_enc & kFormatMask);  // range
          f.uleb();                              // augmentation data length
          const auto lsda = f.pointer(cie.lsda_enc);
          if (f.ok() && begin && lsda && *lsda != 0) read_lsda(image, *lsda, *begin, pads);
        }
      }
      r.seek(next);
    }
  }
  std::sort(pads.begin(), pads.end());
  pads.erase(std::unique(pads.begin(), pads.end()), pads.end());
  return pads;
}

}  // namespace umbra
