// A set of u32 addresses for membership tests: open addressing with linear probing in
// one power-of-two array, so inserting allocates only when the table grows. It answers
// the questions the lifter asks of an address set (insert, count, size) and keeps no
// order: wherever order reaches output, ordered containers are used instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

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
    size_t want = MIN_SLOTS;
    while (want / 2 < n) want *= 2;  // load factor at most one half
    if (want > slots_.size()) rehash(want);
  }

  // True when `a` was not yet in the set.
  bool insert(uint32_t a) {
    if (a == FREE) {
      const bool added = !has_free_value_;
      has_free_value_ = true;
      size_ += added ? 1 : 0;
      return added;
    }
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? MIN_SLOTS : slots_.size() * 2);
    for (size_t i = home(a);; i = (i + 1) & mask_) {
      if (slots_[i] == a) return false;
      if (slots_[i] == FREE) {
        slots_[i] = a;
        ++size_;
        return true;
      }
    }
  }

  size_t count(uint32_t a) const { return contains(a) ? 1 : 0; }

  bool contains(uint32_t a) const {
    if (a == FREE) return has_free_value_;
    if (slots_.empty()) return false;
    for (size_t i = home(a);; i = (i + 1) & mask_) {
      if (slots_[i] == a) return true;
      if (slots_[i] == FREE) return false;
    }
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // The marker of a free slot; the address itself is kept in a flag.
  static constexpr uint32_t FREE = 0xFFFFFFFFu;
  static constexpr size_t MIN_SLOTS = 16;

  // Fibonacci hashing: the high bits of the product spread nearby addresses apart.
  size_t home(uint32_t a) const {
    return static_cast<size_t>((static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }

  void rehash(size_t slots) {
    std::vector<uint32_t> old(slots, FREE);
    old.swap(slots_);
    mask_ = slots - 1;
    shift_ = 64;
    for (size_t s = slots; s > 1; s /= 2) --shift_;
    for (const uint32_t a : old) {
      if (a == FREE) continue;
      size_t i = home(a);
      while (slots_[i] != FREE) i = (i + 1) & mask_;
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
