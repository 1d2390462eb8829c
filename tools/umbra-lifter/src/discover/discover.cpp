// Function discovery: one linear sweep per executable section, then fixed rules over what
// the sweep collected and over the data sections. Nothing iterates to a fixpoint.
#include "discover/discover.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "common/addr_set.h"
#include "decode/code_scan.h"
#include "decode/decode_cache.h"
#include "decode/decoder.h"

namespace umbra {

namespace {

constexpr size_t kExamined = 16;       // bytes a boundary test looks at
constexpr uint32_t kBranchSpan = 0x3FFF;  // a conditional branch vetoes candidates this close

// Most entries a constructor list is taken to hold.
constexpr size_t kMaxConstructors = 64;

// First bytes that the strict test accepts for a pointer at an unaligned data position.
constexpr uint8_t kStrictFirstBytes[] = {0x33, 0x51, 0x53, 0x55, 0x56, 0x57, 0x64, 0x68, 0x6A,
                                         0x81, 0x83, 0x8B, 0xA0, 0xA1, 0xB8, 0xB9, 0xC3, 0xE9};

// Left-context byte pairs (byte at x - 2, byte at x - 1) that mark the end of padding.
constexpr std::pair<uint8_t, uint8_t> kPaddingPairs[] = {{0x90, 0x90}, {0xC3, 0x90}, {0xCC, 0xCC}};

template <size_t N>
bool one_of(uint8_t b, const uint8_t (&set)[N]) {
  return std::find(std::begin(set), std::end(set), b) != std::end(set);
}

bool one_of(uint8_t b, std::initializer_list<uint8_t> set) {
  return std::find(set.begin(), set.end(), b) != set.end();
}

// A span of file bytes: the bytes available from one address.
struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;  // 0 when the address maps to no file byte
};

class Discovery {
 public:
  Discovery(const PeImage& image, std::span<const std::pair<uint32_t, uint32_t>> never_code)
      : image_(image), never_code_(never_code) {}

  std::vector<FunctionRange> run() {
    reserve_sets();
    functions_.insert(image_.entry_va);
    // File bytes that an earlier executable section maps are not swept again at the
    // addresses of another: sections that map the same bytes many times over would
    // otherwise make the lift grow with their count instead of with the file.
    std::vector<std::pair<const uint8_t*, const uint8_t*>> swept;
    for (const PeSection& s : image_.sections) {
      if (!s.executable()) continue;
      const auto code = section_bytes(s, std::min(s.virtual_size, s.raw_size));
      if (!code) continue;
      const auto overlaps = [&](const std::pair<const uint8_t*, const uint8_t*>& e) {
        return code->data < e.second && e.first < code->data + code->size;
      };
      if (std::any_of(swept.begin(), swept.end(), overlaps)) continue;
      swept.emplace_back(code->data, code->data + code->size);
      sweep(s);
    }
    for (const uint32_t x : code_immediates_) {
      if (start_test(x)) {
        functions_.insert(x);
      } else if (after_jump_addrs_.count(x) != 0 && prologue_test(x)) {
        jump_candidates_.insert(x);
      }
    }
    for (const PeSection& s : image_.sections) {
      if (!s.executable() && s.name != ".rsrc") scan_data(s);
      if (s.executable()) scan_constructor_lists(s);
    }
    for (const auto& [ip, target] : cond_branches_) veto(ip, target);
    functions_.insert(jump_candidates_.begin(), jump_candidates_.end());
    return ranges();
  }

 private:
  // File bytes available from a VA, at most `kExamined`.
  Bytes bytes_at(uint32_t va) const {
    const auto b = image_.file_bytes(va, kExamined);
    return b ? Bytes{b->data(), b->size()} : Bytes{};
  }

  // File bytes from `k` bytes before `va`; none when that address would lie below 0.
  Bytes bytes_before(uint32_t va, uint32_t k) const {
    return va < k ? Bytes{} : bytes_at(va - k);
  }

  // The byte `k` bytes before `va`, read at its own address; none when unavailable.
  std::optional<uint8_t> byte_before(uint32_t va, uint32_t k) const {
    const Bytes b = bytes_before(va, k);
    if (b.size == 0) return std::nullopt;
    return b.data[0];
  }

  bool in_executable(uint32_t va) const { return image_.in_executable_section(va); }

  // The bytes a section's sweep or scan reads: `limit` bytes from the section's mapped
  // offset, cut at the end of the file; none when the section is not mapped.
  std::optional<Bytes> section_bytes(const PeSection& s, uint32_t limit) const {
    const auto b = image_.file_bytes(s.va, limit);
    if (!b) return std::nullopt;
    return Bytes{b->data(), b->size()};
  }

  // The sweep's sets hold addresses right after swept instructions: within the swept
  // code or at most an instruction length past it.
  void reserve_sets() {
    std::vector<RangeAddrSet::Range> ranges;
    for (const PeSection& s : image_.sections) {
      if (!s.executable()) continue;
      if (const auto b = section_bytes(s, std::min(s.virtual_size, s.raw_size))) {
        ranges.push_back({s.va, static_cast<uint64_t>(s.va) + b->size + 16});
      }
    }
    fallthrough_addrs_ = RangeAddrSet(ranges);
    after_jump_addrs_ = RangeAddrSet(ranges);
  }

  void sweep(const PeSection& s) {
    const auto code = section_bytes(s, std::min(s.virtual_size, s.raw_size));
    if (!code) return;
    walk_code(
        std::span<const uint8_t>(code->data, code->size), s.va, 0,
        [&](const uint8_t* data, size_t size, uint32_t ip) { return decode_for_sweep(decode_cache_, data, size, ip); },
        [&](const SweepInstruction& insn) {
          if (!insn.valid || (!never_code_.empty() && in_data(insn.address))) return;
          switch (insn.flow) {
            case FlowControl::Next:
              if (!insn.padding) fallthrough_addrs_.insert(insn.next_address());
              break;
            case FlowControl::UnconditionalBranch:
            case FlowControl::IndirectBranch:
              after_jump_addrs_.insert(insn.next_address());
              if (insn.flow == FlowControl::UnconditionalBranch && insn.near_branch) {
                const uint32_t t = *insn.near_branch;
                if (t % 16 == 0 && in_executable(t) && start_test(t)) jump_candidates_.insert(t);
              }
              break;
            case FlowControl::ConditionalBranch:
              if (insn.near_branch && in_executable(*insn.near_branch)) {
                cond_branches_.emplace_back(insn.address, *insn.near_branch);
              }
              break;
            case FlowControl::Call:
              if (insn.near_branch && in_executable(*insn.near_branch)) functions_.insert(*insn.near_branch);
              break;
            default:
              break;
          }
          // (No instruction has more than one 32-bit immediate among its operands.)
          if (insn.immediate32 && *insn.immediate32 % 16 == 0 && in_executable(*insn.immediate32)) {
            code_immediates_.push_back(*insn.immediate32);
          }
        });
    // Frame-pointer prologues right after padding, at 16-byte steps (never at offset 0).
    for (size_t k = 16; k + 4 <= code->size; k += 16) {
      const uint8_t* b = code->data;
      const uint32_t va = s.va + static_cast<uint32_t>(k);
      if ((b[k - 1] == 0x90 || b[k - 1] == 0xCC) && fallthrough_addrs_.count(va) == 0 &&
          b[k] == 0x55 && b[k + 1] == 0x8B && b[k + 2] == 0xEC && (never_code_.empty() || !in_data(va))) {
        functions_.insert(va);
      }
    }
  }

  // In one of the ranges that are data, never code.
  bool in_data(uint32_t a) const {
    const auto it = std::upper_bound(never_code_.begin(), never_code_.end(), a,
                                     [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.first; });
    return it != never_code_.begin() && a < std::prev(it)->second;
  }

  bool decodes_at(uint32_t a) const {
    const Bytes b = bytes_at(a);
    return b.size > 0 && decode_for_sweep(b.data, b.size, a).valid;
  }

  // Does `a` look like the first instruction of a function?
  bool prologue_test(uint32_t a) const {
    const Bytes b = bytes_at(a);
    if (b.size < 3) return false;
    const uint8_t b0 = b.data[0], b1 = b.data[1], b2 = b.data[2];
    const auto decodes = [&] { return decode_for_sweep(b.data, b.size, a).valid; };
    if (a % 16 == 0 && !one_of(b0, {0x00, 0x90, 0xCC, 0xFF}) && decodes()) return true;
    switch (b0) {
      case 0x31: case 0x33: case 0x68: case 0x6A: case 0xB8: case 0xB9:
        return decodes();
      case 0x51: case 0x53: case 0x56: case 0x57:
        return one_of(b1, {0x53, 0x55, 0x56, 0x57, 0x81, 0x83, 0x8B});
      case 0x55:
        return b1 == 0x8B && b2 == 0xEC;
      case 0x81: case 0x83:
        return b1 == 0xEC;
      case 0xC2: case 0xC3: case 0xE9:
        return true;
      case 0xFF:
        return b1 == 0x25;
      default:
        return false;
    }
  }

  // Prologue plus a plausible left context.
  bool start_test(uint32_t a) const {
    if (bytes_at(a).size < 3) return false;
    const std::optional<uint8_t> prev = byte_before(a, 1);
    if (!prev) return prologue_test(a);
    if ((*prev == 0x90 || *prev == 0xC3 || *prev == 0xCC) && fallthrough_addrs_.count(a) == 0) {
      return prologue_test(a);
    }
    // The opcode byte at a - 3 and the length of the run from it; the bytes after it are
    // read at their own addresses, which may lie in another section.
    const Bytes before3 = bytes_before(a, 3);
    if (before3.size >= 1) {
      if (before3.data[0] == 0xC2 && before3.size >= 3 && *prev == 0x00) return prologue_test(a);
      if (before3.data[0] == 0xFF && before3.size >= 2) {
        const std::optional<uint8_t> modrm = byte_before(a, 2);
        if (modrm && (*modrm & 0xF8) == 0x60) return prologue_test(a);
      }
    }
    const Bytes before4 = bytes_before(a, 4);
    if (before4.size >= 4) {
      if (in_executable(load_u32_le(before4.data))) return prologue_test(a);
    }
    return false;
  }

  // The left context that an unaligned pointer in data must have.
  bool strict_left_context(uint32_t x) const {
    const std::optional<uint8_t> prev2 = byte_before(x, 2), prev = byte_before(x, 1);
    if (prev2 && prev) {
      const std::pair<uint8_t, uint8_t> pair{*prev2, *prev};
      if (std::find(std::begin(kPaddingPairs), std::end(kPaddingPairs), pair) !=
          std::end(kPaddingPairs)) {
        return true;
      }
      if (*prev == 0xC3 && fallthrough_addrs_.count(x) == 0) return true;
    }
    const Bytes before3 = bytes_before(x, 3);
    return before3.size >= 3 && before3.data[0] == 0xC2 && prev == 0x00;
  }

  void scan_data(const PeSection& s) {
    const auto data = section_bytes(s, s.raw_size);
    if (!data) return;
    const uint8_t* d = data->data;
    for (size_t p = 0; p + 4 <= data->size; ++p) {
      const uint32_t x = load_u32_le(d + p);
      if (p % 4 == 0) {
        if (!in_executable(x)) continue;
        if (start_test(x)) {
          functions_.insert(x);
        } else if (x % 16 == 0 && after_jump_addrs_.count(x) != 0 && prologue_test(x)) {
          jump_candidates_.insert(x);
        }
      } else {
        if (x % 16 != 0 || !in_executable(x)) continue;
        const Bytes own = bytes_at(x);
        if (own.size < 3 || !strict_left_context(x)) continue;
        if (one_of(own.data[0], kStrictFirstBytes)) functions_.insert(x);
      }
    }
  }

  // GCC's constructor and destructor lists (__CTOR_LIST__, __DTOR_LIST__) lie in the code
  // section: a word of all ones, the functions' addresses, a zero word. Their functions are
  // reached only through the list, whose shape vouches for them: an entry need only decode.
  void scan_constructor_lists(const PeSection& s) {
    const auto data = section_bytes(s, s.raw_size);
    if (!data) return;
    const uint8_t* d = data->data;
    for (size_t p = 0; p + 8 <= data->size; p += 4) {
      if (load_u32_le(d + p) != 0xFFFFFFFFu) continue;
      std::vector<uint32_t> entries;
      size_t q = p + 4;
      for (; q + 4 <= data->size && entries.size() < kMaxConstructors; q += 4) {
        const uint32_t x = load_u32_le(d + q);
        if (x == 0 || !in_executable(x) || !decodes_at(x)) break;
        entries.push_back(x);
      }
      if (q + 4 <= data->size && load_u32_le(d + q) == 0 && !entries.empty()) {
        functions_.insert(entries.begin(), entries.end());
      }
    }
  }

  // A conditional branch shows that its target, and every candidate inside a short span
  // it covers, lies inside a function.
  void veto(uint32_t ip, uint32_t target) {
    jump_candidates_.erase(target);
    const uint32_t lo = std::min(ip, target), hi = std::max(ip, target);
    if (hi - lo > kBranchSpan || lo == hi) return;
    jump_candidates_.erase(jump_candidates_.upper_bound(lo), jump_candidates_.upper_bound(hi));
  }

  std::vector<FunctionRange> ranges() const {
    std::vector<FunctionRange> out;
    out.reserve(functions_.size());
    for (auto it = functions_.begin(); it != functions_.end(); ++it) {
      const uint32_t s = *it;
      const PeSection* sec = image_.executable_section_of(s);
      if (sec == nullptr) continue;
      uint64_t end = saturated_end(sec->va, std::min(sec->virtual_size, sec->raw_size));
      const auto next = std::next(it);
      if (next != functions_.end()) end = std::min<uint64_t>(end, *next);
      if (end > s) out.push_back({s, static_cast<uint32_t>(end)});
    }
    return out;
  }

  const PeImage& image_;
  std::span<const std::pair<uint32_t, uint32_t>> never_code_;
  DecodeCache decode_cache_;
  std::set<uint32_t> functions_;
  std::set<uint32_t> jump_candidates_;
  RangeAddrSet fallthrough_addrs_;
  RangeAddrSet after_jump_addrs_;
  std::vector<std::pair<uint32_t, uint32_t>> cond_branches_;
  std::vector<uint32_t> code_immediates_;
};

}  // namespace

std::vector<FunctionRange> discover(const PeImage& image) { return Discovery(image, {}).run(); }

std::vector<FunctionRange> discover(const PeImage& image, std::span<const std::pair<uint32_t, uint32_t>> never_code) {
  return Discovery(image, never_code).run();
}

}  // namespace umbra
