// Exceptions as C++ programs use them: thrown across many frames with destructors on the way,
// rethrown, caught by base class and by "...", thrown from a constructor, and thrown out of a
// comparator through std::sort. Prints a line per check and a summary.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

static int g_destroyed = 0;

struct Guard {
  int id;
  explicit Guard(int i) : id(i) {}
  ~Guard() { g_destroyed += id; }
};

struct Base { virtual ~Base() = default; virtual int code() const { return 1; } };
struct Derived : Base { int v; explicit Derived(int x) : v(x) {} int code() const override { return v; } };

__attribute__((noinline)) int dive(int depth, int throw_at) {
  Guard g(depth);
  if (depth == throw_at) throw Derived(depth * 10);
  if (depth == 0) return 0;
  return dive(depth - 1, throw_at) + 1;
}

struct Fragile {
  std::string name;
  explicit Fragile(int n) : name("fragile") {
    if (n < 0) throw std::invalid_argument("negative size " + std::to_string(n));
  }
};

__attribute__((noinline)) int rethrower(int n) {
  try {
    return dive(20, n);
  } catch (Base& b) {
    if (b.code() > 50) throw;  // rethrow the same object
    return -b.code();
  }
}

int main() {
  int sum = 0;
  // Across many frames, destructors run on the way.
  for (int round = 0; round < 1000; ++round) {
    try {
      dive(30, round % 31);
    } catch (const Derived& d) {
      sum += d.code();
    }
  }
  std::printf("deep throws: sum %d, destructors %d\n", sum, g_destroyed);

  // Rethrow, caught by base class.
  int caught = 0;
  for (int n = 0; n <= 20; ++n) {
    try {
      caught += rethrower(n);
    } catch (const Base& b) {
      caught += 1000 + b.code();
    }
  }
  std::printf("rethrows: %d\n", caught);

  // From a constructor, through std::vector growth.
  std::vector<Fragile> v;
  try {
    for (int i = 3; i >= -1; --i) v.emplace_back(i);
  } catch (const std::exception& e) {
    std::printf("constructor threw: %s (kept %zu)\n", e.what(), v.size());
  }

  // Catch-all, of a non-class type.
  try {
    throw 42;
  } catch (...) {
    std::printf("catch-all caught\n");
  }

  // Out of a comparator through std::sort.
  std::vector<int> xs;
  for (int i = 0; i < 200; ++i) xs.push_back((i * 7919) % 211);
  int compares = 0;
  try {
    std::sort(xs.begin(), xs.end(), [&](int a, int b) {
      if (++compares == 500) throw std::runtime_error("comparator gave up");
      return a < b;
    });
  } catch (const std::runtime_error& e) {
    std::printf("sort: %s after %d compares\n", e.what(), compares);
  }

  // std::out_of_range from the library itself.
  try {
    std::string s = "abc";
    (void)s.at(10);
  } catch (const std::out_of_range&) {
    std::printf("at() threw out_of_range\n");
  }

  // A million throws and catches in one frame: constant host stack.
  long long total = 0;
  for (int i = 0; i < 1000000; ++i) {
    try {
      if (i >= 0) throw i;
    } catch (int k) {
      total += k;
    }
  }
  std::printf("a million throws: %lld\n", total);
  return 0;
}
