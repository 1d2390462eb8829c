// A small inventory report over the C++ standard library: strings, vectors, maps, string
// streams and formatted iostream output. Deterministic; nothing throws. The exit status is
// the number of item kinds that ran out (7), so that the status is checked as well.
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Item {
  std::string name;
  int count;
  double weight;
};

// A fixed pseudo-random sequence (a 32-bit LCG), the same on every platform.
struct Lcg {
  // The multiply and add wrap modulo 2^32, which is well defined for an unsigned 32-bit type.
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // The low bits of an LCG modulo a power of two repeat with short periods, and callers take
    // small remainders, so the lowest 8 bits are dropped. Results lie in 0 to 2^24 - 1.
    return state >> 8;
  }
};

std::string make_name(Lcg &rng) {
  static const char *const syllables[] = {"ka", "lo", "mir", "es", "tun", "ra", "vok", "i"};
  std::string name;
  // Gives 2 to 4 syllables, so the name is never empty and name[0] below exists.
  const int parts = 2 + static_cast<int>(rng.next() % 3);
  for (int i = 0; i < parts; ++i) name += syllables[rng.next() % 8];
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// Extraction splits on whitespace, so runs of blanks collapse to one space and an empty line gives
// an empty string.
std::string reversed_words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  std::reverse(words.begin(), words.end());
  std::ostringstream out;
  for (std::size_t i = 0; i < words.size(); ++i) out << (i ? " " : "") << words[i];
  return out.str();
}

}  // namespace

int main() {
  Lcg rng{12345u};
  std::vector<Item> items;
  for (int i = 0; i < 40; ++i) {
    // Braced initialisers are evaluated left to right, which fixes the order of the draws: name,
    // count, weight. Counts run from -5 to 44. Weights are multiples of 1/64, which a double holds
    // exactly, so sums print alike everywhere.
    Item it{make_name(rng), static_cast<int>(rng.next() % 50) - 5,
            static_cast<double>(rng.next() % 10000) / 64.0};
    items.push_back(it);
  }

  // Totals per name: duplicates add up.
  std::map<std::string, std::pair<int, double>> totals;
  for (const Item &it : items) {
    // A name seen for the first time starts at {0, 0.0}, because operator[] value-initialises the
    // pair.
    auto &t = totals[it.name];
    t.first += it.count;
    t.second += it.weight * it.count;
  }

  std::cout << "items: " << items.size() << ", kinds: " << totals.size() << '\n';
  std::cout << std::left << std::setw(14) << "name" << std::right << std::setw(6) << "count"
            << std::setw(12) << "weight" << '\n';
  int empty = 0;
  for (const auto &entry : totals) {
    const std::string &name = entry.first;
    const std::pair<int, double> &t = entry.second;
    // Negative counts can cancel positive ones, so a kind may total zero or less. It gets no row
    // and counts towards the exit status.
    if (t.first <= 0) {
      ++empty;
      continue;
    }
    // setw holds for one output only and is repeated, while left, right, fixed and the precision
    // stick to the stream.
    std::cout << std::left << std::setw(14) << name << std::right << std::setw(6) << t.first
              << std::setw(12) << std::fixed << std::setprecision(3) << t.second << '\n';
  }
  // Back to the default float format, or the weights and products printed further down would keep
  // three fixed decimals.
  std::cout.unsetf(std::ios::floatfield);
  std::cout << std::setprecision(6);

  // Sorted by count, then name; the three heaviest.
  std::vector<Item> byCount(items);
  // Items equal in both count and name may land in either order, but the top line prints just
  // those two fields.
  std::sort(byCount.begin(), byCount.end(), [](const Item &a, const Item &b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  std::cout << "top:";
  for (std::size_t i = 0; i < 5; ++i) std::cout << ' ' << byCount[i].name << '(' << byCount[i].count << ')';
  std::cout << '\n';
  // Moves the three largest weights to the front in no particular order, so the sort after it
  // needs to cover only those three.
  std::nth_element(byCount.begin(), byCount.begin() + 3, byCount.end(),
                   [](const Item &a, const Item &b) { return a.weight > b.weight; });
  std::sort(byCount.begin(), byCount.begin() + 3,
            [](const Item &a, const Item &b) { return a.weight > b.weight; });
  for (int i = 0; i < 3; ++i) std::cout << "heavy " << i << ": " << byCount[i].weight << '\n';

  // Strings: find, replace, substr, case, numbers in and out.
  std::string text = "the quick brown fox jumps over the lazy dog";
  std::cout << reversed_words(text) << '\n';
  // The replacement has the same length, so positions hold and the size stays 43. Matches are at 0
  // and 31.
  for (std::size_t at = text.find("the"); at != std::string::npos; at = text.find("the", at + 1))
    text.replace(at, 3, "THE");
  std::cout << text << " (" << text.size() << " chars, 'o' at " << text.find('o') << ", last 'o' at "
            << text.rfind('o') << ")\n";
  std::string upper(text.substr(4, 15));
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch); });
  std::cout << upper << '\n';
  const double total = std::accumulate(items.begin(), items.end(), 0.0,
                                       [](double s, const Item &it) { return s + it.weight; });
  std::ostringstream num;
  // 48879 prints as beef and 8 as 10. The base flags stay on num and never reach std::cout.
  num << std::hex << 48879 << ' ' << std::oct << 8 << ' ' << std::dec << -17 << ' '
      << std::scientific << std::setprecision(4) << total << ' ' << std::fixed << total / 7;
  std::cout << num.str() << '\n';
  std::istringstream parse("42 -7 3.25 1e-3 word");
  int a = 0, b = 0;
  double c = 0, d = 0;
  std::string w;
  parse >> a >> b >> c >> d >> w;
  std::cout << a + b << ' ' << c * d << ' ' << w << ' ' << std::to_string(a * 1000003LL) << ' '
            << std::stoi("-123") + std::stol("77") << ' ' << std::stod("2.5") * 4 << '\n';

  // A vector of vectors and a multimap.
  std::vector<std::vector<int>> grid(6, std::vector<int>(7));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) grid[y][x] = (x * 3 + y * 5) % 11;
  std::multimap<int, std::pair<int, int>> where;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) where.emplace(grid[y][x], std::make_pair(x, y));
  std::cout << "tens:";
  // Equal keys keep their insertion order, so the cells come row by row: (0,2) (2,3) (4,4) (6,5).
  auto range = where.equal_range(10);
  for (auto it = range.first; it != range.second; ++it)
    std::cout << " (" << it->second.first << ',' << it->second.second << ')';
  std::cout << "\nrow sums:";
  for (const auto &row : grid) std::cout << ' ' << std::accumulate(row.begin(), row.end(), 0);
  std::cout << std::endl;

  std::cerr << "containers: " << empty << " kinds ran out\n";
  return empty;
}
