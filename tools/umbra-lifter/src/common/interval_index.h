// The first interval of a list that holds an address, in logarithmic time.
//
// The intervals may overlap; where they do, the one earlier in the list wins, as in a
// linear scan of the list. Building cuts the address line at every interval edge and gives
// each piece to the first interval covering it (each piece is claimed once, skipping the
// claimed ones through a next-free link), then merges neighbouring pieces of the same
// owner. A lookup is one binary search over the pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace umbra {

// Key is the address type; it needs only copying, < and ==.
template <typename Key = uint64_t>
class FirstIntervalIndex {
 public:
  struct Interval {
    Key begin;
    Key end;  // exclusive; an interval with end <= begin holds nothing
  };

  FirstIntervalIndex() = default;

  explicit FirstIntervalIndex(const std::vector<Interval>& intervals) {
    std::vector<Key> cuts;
    cuts.reserve(2 * intervals.size());
    for (const Interval& i : intervals) {
      if (!(i.begin < i.end)) continue;
      cuts.push_back(i.begin);
      cuts.push_back(i.end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.size() < 2) return;

    // Piece p is cuts[p] .. cuts[p + 1]; next_free[p] leads to the first unclaimed piece
    // at or after p (the last entry stands for "none left").
    const size_t pieces = cuts.size() - 1;
    std::vector<uint32_t> owner(pieces, kNone);
    std::vector<size_t> next_free(pieces + 1);
    std::iota(next_free.begin(), next_free.end(), size_t{0});
    const auto find_free = [&](size_t p) {
      size_t root = p;
      while (next_free[root] != root) root = next_free[root];
      while (next_free[p] != root) p = std::exchange(next_free[p], root);
      return root;
    };
    for (size_t n = 0; n < intervals.size(); ++n) {
      const Interval& i = intervals[n];
      if (!(i.begin < i.end)) continue;
      const size_t first = index_of(cuts, i.begin);
      const size_t last = index_of(cuts, i.end);
      for (size_t p = find_free(first); p < last; p = find_free(p)) {
        owner[p] = static_cast<uint32_t>(n);
        next_free[p] = p + 1;
      }
    }

    for (size_t p = 0; p < pieces; ++p) {
      if (owner[p] == kNone) continue;
      if (!pieces_.empty() && pieces_.back().owner == owner[p] && pieces_.back().end == cuts[p]) {
        pieces_.back().end = cuts[p + 1];
      } else {
        pieces_.push_back(Piece{cuts[p], cuts[p + 1], owner[p]});
      }
    }
  }

  // Position in the list of the first interval holding x; none when no interval does.
  std::optional<uint32_t> find(const Key& x) const {
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), x,
                                        [](const Key& k, const Piece& p) { return k < p.begin; });
    if (after == pieces_.begin()) return std::nullopt;
    const Piece& p = *std::prev(after);
    if (!(x < p.end)) return std::nullopt;
    return p.owner;
  }

  // Number of pieces a lookup searches (at most twice the number of intervals).
  size_t pieces() const { return pieces_.size(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Piece {
    Key begin;
    Key end;
    uint32_t owner;
  };

  static size_t index_of(const std::vector<Key>& cuts, const Key& k) {
    return static_cast<size_t>(std::lower_bound(cuts.begin(), cuts.end(), k) - cuts.begin());
  }

  std::vector<Piece> pieces_;
};

}  // namespace umbra
