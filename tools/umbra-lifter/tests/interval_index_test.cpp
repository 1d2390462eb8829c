// The first-interval index: the same answers as a scan of the list in order, and a
// number of comparisons per lookup that grows with the logarithm of the list, counted
// on the section table of a crafted image with 65,535 sections.
#include "common/interval_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "image/pe_image.h"
#include "support/many_sections.h"

namespace umbra {
namespace {

using Index = FirstIntervalIndex<>;

// The rule the index stands for: the first interval, in list order, that holds x.
std::optional<uint32_t> scan(const std::vector<Index::Interval>& list, uint64_t x) {
  for (size_t n = 0; n < list.size(); ++n) {
    if (x >= list[n].begin && x < list[n].end) return static_cast<uint32_t>(n);
  }
  return std::nullopt;
}

TEST(FirstIntervalIndex, AgreesWithAScanInListOrder) {
  struct Case {
    const char* what;
    std::vector<Index::Interval> list;
  };
  const std::vector<Case> cases = {
      {"empty list", {}},
      {"only empty intervals", {{5, 5}, {9, 3}}},
      {"a later interval inside an earlier one", {{0x1000, 0x2000}, {0x1800, 0x1900}}},
      {"an earlier interval inside a later one", {{0x1800, 0x1900}, {0x1000, 0x2000}}},
      {"neighbours and a gap", {{10, 20}, {20, 30}, {40, 50}}},
      {"the same interval twice", {{7, 9}, {7, 9}}},
      {"up to the end of the address space", {{0xFFFFFF00u, 0x100000000ull}, {0, 1}}},
      {"an empty interval between others", {{1, 4}, {2, 2}, {3, 8}}},
  };
  for (const Case& c : cases) {
    const Index index(c.list);
    for (const Index::Interval& i : c.list) {
      for (const uint64_t x : {i.begin - 1, i.begin, i.begin + 1, i.end - 1, i.end, i.end + 1}) {
        EXPECT_EQ(index.find(x), scan(c.list, x)) << c.what << ", x = " << x;
      }
    }
    EXPECT_EQ(index.find(0), scan(c.list, 0)) << c.what;
  }

  // Many overlapping intervals of random placement and length.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<Index::Interval> list;
    const int count = 1 + static_cast<int>(rng() % 200);
    for (int n = 0; n < count; ++n) {
      const uint64_t begin = rng() % 5000;
      list.push_back({begin, begin + rng() % (round % 2 ? 40 : 900)});
    }
    const Index index(list);
    EXPECT_LE(index.pieces(), 2 * list.size());
    for (uint64_t x = 0; x < 6000; ++x) ASSERT_EQ(index.find(x), scan(list, x)) << "x = " << x;
  }
}

// An address that counts the comparisons made with it.
struct CountedAddress {
  uint64_t value;
  static inline uint64_t comparisons = 0;
  friend bool operator<(const CountedAddress& a, const CountedAddress& b) {
    ++comparisons;
    return a.value < b.value;
  }
  friend bool operator==(const CountedAddress& a, const CountedAddress& b) {
    ++comparisons;
    return a.value == b.value;
  }
};

TEST(FirstIntervalIndex, LookupsInTheLongestSectionTableAreLogarithmic) {
  auto parsed = parse_pe(test::many_sections_image(65535));
  ASSERT_TRUE(std::holds_alternative<PeImage>(parsed));
  const PeImage& image = std::get<PeImage>(parsed);
  ASSERT_EQ(image.sections.size(), 65535u);

  std::vector<FirstIntervalIndex<CountedAddress>::Interval> extents;
  for (const PeSection& s : image.sections) {
    extents.push_back({{s.rva}, {saturated_end(s.rva, s.raw_size)}});
  }
  const FirstIntervalIndex<CountedAddress> index(extents);
  const uint64_t bound = static_cast<uint64_t>(std::ceil(std::log2(index.pieces() + 1.0))) + 2;

  uint64_t worst = 0;
  for (size_t n = 0; n < image.sections.size(); ++n) {
    const PeSection& s = image.sections[n];
    for (const uint64_t x : {uint64_t{s.rva}, uint64_t{s.rva} + s.raw_size - 1, uint64_t{s.rva} + s.raw_size}) {
      CountedAddress::comparisons = 0;
      const auto found = index.find({x});
      worst = std::max(worst, CountedAddress::comparisons);
      if (x < uint64_t{s.rva} + s.raw_size) {
        ASSERT_EQ(found, std::optional<uint32_t>(static_cast<uint32_t>(n)));
      }
    }
  }
  // A scan would compare up to 65,535 times; the binary search stays near log2 of the pieces.
  EXPECT_LE(worst, bound) << index.pieces() << " pieces";
}

}  // namespace
}  // namespace umbra
