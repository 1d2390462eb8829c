// Decoded records remembered by their encoding. Compiled code repeats most of its
// encodings ("push ebp", "mov eax, [ebp+8]", ...), so a record met again costs a table
// lookup instead of a decode.
//
// A lookup needs the instruction's length before decoding; guess_length supplies it from
// the common opcode forms. The guess never decides a result: an entry is found only for
// the exact bytes it was decoded from, and since a decoder reads an instruction's bytes
// and nothing after them, the same bytes always decode to the same record. A wrong or
// missing guess only means a decode. Records whose content depends on their address
// (a near-branch target) and those behind a WAIT byte, whose decoding looks at the next
// instruction, are never remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/decoder.h"

namespace umbra {

// Length of the instruction at `data` for the common one- and two-byte opcode forms of
// 32-bit code; 0 when the form is not one of them or the guess exceeds `size`.
size_t guess_length(const uint8_t* data, size_t size);

// The bytes of one encoding, zero-padded to 16.
struct EncodingKey {
  uint64_t lo = 0, hi = 0;
  uint8_t length = 0;  // 0: no key
  bool operator==(const EncodingKey&) const = default;
};

EncodingKey encoding_key(const uint8_t* data, size_t length);

// Open-addressing table from encodings to records; grows up to a fixed size and then
// keeps what it has.
template <typename Record>
class EncodingMemo {
 public:
  const Record* find(const EncodingKey& key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key.length == 0) return nullptr;
      if (s.key == key) return &s.record;
    }
  }

  void insert(const EncodingKey& key, const Record& record) {
    if ((used_ + 1) * 4 > slots_.size() * 3) {
      if (slots_.size() >= kMaxSlots) return;  // full: keep what is there
      grow();
    }
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == key) return;
      if (s.key.length == 0) {
        s.key = key;
        s.record = record;
        ++used_;
        return;
      }
    }
  }

 private:
  static constexpr size_t kMinSlots = 256;
  static constexpr size_t kMaxSlots = size_t{1} << 16;

  struct Slot {
    EncodingKey key;
    Record record;
  };

  size_t home(const EncodingKey& k) const {
    const uint64_t h = (k.lo * 0x9E3779B97F4A7C15ull) ^ (k.hi * 0xC2B2AE3D27D4EB4Full) ^ k.length;
    return static_cast<size_t>((h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull >> 40) & mask_;
  }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? kMinSlots : slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Slot& s : old) {
      if (s.key.length != 0) insert(s.key, s.record);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

// The remembered records of one run (or one caller).
struct DecodeCache {
  EncodingMemo<Instruction> full;
  EncodingMemo<SweepInstruction> sweep;
};

// decode_one and decode_for_sweep, answered from the cache where they can be.
Instruction decode_one(DecodeCache& cache, const uint8_t* data, size_t size, uint32_t address);
SweepInstruction decode_for_sweep(DecodeCache& cache, const uint8_t* data, size_t size, uint32_t address);

}  // namespace umbra
