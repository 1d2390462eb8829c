// A set of u32 addresses for membership tests: open addressing with linear probing in
// one power-of-two array, so inserting allocates only when the table grows. It answers
// the questions the lifter asks of an address set (insert, count, size) and keeps no
// order: wherever order reaches output, ordered containers are used instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/interval_index.h"

namespace umbra {

class AddrSet {
 public:
  AddrSet() = default;
  AddrSet(std::initializer_list<uint32_t> values) {
    reserve(values.size());
    for (const uint32_t v : values) insert(v);
  }

  // Room for `n` elements without growing.
  void reserve(size_t n) {
    size_t want = kMinSlots;
    while (want / 2 < n) want *= 2;  // load factor at most one half
    if (want > slots_.size()) rehash(want);
  }

  // True when `a` was not yet in the set.
  bool insert(uint32_t a) {
    if (a == kFree) {
      const bool added = !has_free_value_;
      has_free_value_ = true;
      size_ += added ? 1 : 0;
      return added;
    }
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
    for (size_t i = home(a);; i = (i + 1) & mask_) {
      if (slots_[i] == a) return false;
      if (slots_[i] == kFree) {
        slots_[i] = a;
        ++size_;
        return true;
      }
    }
  }

  size_t count(uint32_t a) const { return contains(a) ? 1 : 0; }

  bool contains(uint32_t a) const {
    if (a == kFree) return has_free_value_;
    if (slots_.empty()) return false;
    for (size_t i = home(a);; i = (i + 1) & mask_) {
      if (slots_[i] == a) return true;
      if (slots_[i] == kFree) return false;
    }
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // The marker of a free slot; the address itself is kept in a flag.
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  static constexpr size_t kMinSlots = 16;

  // Fibonacci hashing: the high bits of the product spread nearby addresses apart.
  size_t home(uint32_t a) const {
    return static_cast<size_t>((static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }

  void rehash(size_t slots) {
    std::vector<uint32_t> old(slots, kFree);
    old.swap(slots_);
    mask_ = slots - 1;
    shift_ = 64;
    for (size_t s = slots; s > 1; s /= 2) --shift_;
    for (const uint32_t a : old) {
      if (a == kFree) continue;
      size_t i = home(a);
      while (slots_[i] != kFree) i = (i + 1) & mask_;
      slots_[i] = a;
    }
  }

  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t size_ = 0;
  bool has_free_value_ = false;
};

}  // namespace umbra

namespace umbra {

// A set of addresses that mostly lie in a few ranges known in advance (the code of the
// executable sections): one bit per address inside them, an AddrSet for the others. A
// linear sweep inserts and asks in address order, so this walks memory in order instead
// of jumping through a hash table. An address in several ranges counts in the first; the
// range of an address is found by binary search, however many ranges there are.
class RangeAddrSet {
 public:
  struct Range {
    uint32_t begin = 0;
    uint64_t end = 0;  // exclusive
  };

  RangeAddrSet() = default;

  // Bits for each range, in order, until they would pass a total of 2^28 addresses; the
  // ranges beyond (and empty ones) are left to the hash set.
  explicit RangeAddrSet(const std::vector<Range>& ranges) {
    std::vector<FirstIntervalIndex<>::Interval> extents;
    uint64_t bits_used = 0;
    for (const Range& r : ranges) {
      if (r.end <= r.begin || r.end - r.begin > kMaxBits - bits_used) continue;
      bits_used += r.end - r.begin;
      extents.push_back({r.begin, r.end});
      bits_.emplace_back(static_cast<size_t>((r.end - r.begin + 63) / 64), 0);
    }
    index_ = FirstIntervalIndex<>(extents);
    begins_.reserve(extents.size());
    for (const auto& e : extents) begins_.push_back(static_cast<uint32_t>(e.begin));
  }

  void insert(uint32_t a) {
    if (const auto r = index_.find(a)) {
      const uint64_t i = a - begins_[*r];
      bits_[*r][i / 64] |= uint64_t{1} << (i % 64);
    } else {
      others_.insert(a);
    }
  }

  size_t count(uint32_t a) const {
    if (const auto r = index_.find(a)) {
      const uint64_t i = a - begins_[*r];
      return (bits_[*r][i / 64] >> (i % 64)) & 1u;
    }
    return others_.count(a);
  }

 private:
  static constexpr uint64_t kMaxBits = uint64_t{1} << 28;

  FirstIntervalIndex<> index_;         // over the ranges that have bits
  std::vector<uint32_t> begins_;       // their first addresses
  std::vector<std::vector<uint64_t>> bits_;
  AddrSet others_;
};

}  // namespace umbra
