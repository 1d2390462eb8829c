#include "discover/jump_loops.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace umbra {

std::vector<bool> on_jump_cycles(const std::vector<std::vector<size_t>>& jumps) {
  // Strongly connected components (Tarjan's, with an explicit stack): a body loops when
  // its component has more than one body or it jumps to itself.
  const size_t n = jumps.size();
  constexpr size_t kUnseen = SIZE_MAX;
  std::vector<size_t> index(n, kUnseen), low(n, 0);
  std::vector<bool> on_stack(n, false), loops(n, false);
  std::vector<size_t> stack;
  std::vector<std::pair<size_t, size_t>> work;  // (body, next edge)
  size_t counter = 0;
  for (size_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    work.emplace_back(root, 0);
    while (!work.empty()) {
      auto& [v, k] = work.back();
      if (k == 0 && index[v] == kUnseen) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack[v] = true;
      }
      if (k < jumps[v].size()) {
        const size_t w = jumps[v][k++];
        if (index[w] == kUnseen) {
          work.emplace_back(w, 0);
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      if (low[v] == index[v]) {
        std::vector<size_t> component;
        size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component.push_back(w);
        } while (w != v);
        const bool self = std::find(jumps[v].begin(), jumps[v].end(), v) != jumps[v].end();
        if (component.size() > 1 || self) {
          for (const size_t x : component) loops[x] = true;
        }
      }
      const size_t done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
    }
  }

  return loops;
}

}  // namespace umbra
