#include "discover/jump_loops.h"

#include <algorithm>
#include <span>
#include <vector>

#include "common/addr_set.h"
#include "decode/decode_cache.h"
#include "decode/decoder.h"
#include "patches/patches.h"

namespace umbra {

namespace {

// One C body: [first, end), entered at `entries` (a discovered function's entry alone,
// or a group's added entries).
struct Body {
  uint32_t first;
  uint32_t end;
  std::span<const uint32_t> entries;
  bool group;
};

bool leaves_by_name(Mnemonic m) {
  return m != Mnemonic::JCXZ && m != Mnemonic::JECXZ && m != Mnemonic::LOOP && m != Mnemonic::LOOPE &&
         m != Mnemonic::LOOPNE;
}

bool ends_control_flow(const Instruction& insn) {
  return insn.flow == FlowControl::UnconditionalBranch || insn.flow == FlowControl::IndirectBranch ||
         insn.flow == FlowControl::Return;
}

// The entries that the body's text jumps to by name, decided as emission decides them:
// a near jump or conditional jump whose target is no label of the body and is a known
// entry, and the fall-through into the entry at the body's end.
std::vector<uint32_t> jumps_by_name(const PeImage& image, const Body& b, const AddrSet& known,
                                    DecodeCache& cache) {
  std::vector<Instruction> insns;
  if (b.end > b.first) {
    const auto bytes = image.file_bytes(b.first, b.end - b.first);
    if (bytes) {
      for (size_t pos = 0; pos < bytes->size();) {
        insns.push_back(decode_one(cache, bytes->data() + pos, bytes->size() - pos,
                                   b.first + static_cast<uint32_t>(pos)));
        pos += std::max<size_t>(insns.back().length, 1);
      }
    }
  }
  AddrSet starts;
  starts.reserve(insns.size());
  for (const Instruction& insn : insns) starts.insert(insn.address);
  std::vector<uint32_t> out;
  for (const Instruction& insn : insns) {
    if (!insn.valid || !insn.has_near_target() || !leaves_by_name(insn.mnemonic)) continue;
    if (insn.flow != FlowControl::UnconditionalBranch && insn.flow != FlowControl::ConditionalBranch) continue;
    const uint32_t t = insn.near_branch;
    const bool local = t >= b.first && t < b.end && starts.count(t) != 0;
    if (!local && known.count(t) != 0) out.push_back(t);
  }
  if (known.count(b.end) != 0) {
    auto last = std::find_if(insns.rbegin(), insns.rend(), [](const Instruction& insn) {
      return insn.mnemonic != Mnemonic::NOP && insn.mnemonic != Mnemonic::INT3;
    });
    if (last == insns.rend() || !ends_control_flow(*last)) out.push_back(b.end);
  }
  return out;
}

}  // namespace

LoopBodies find_loop_bodies(const PeImage& image, const LiftPlan& plan) {
  std::vector<Body> bodies;
  bodies.reserve(plan.functions.size() + plan.groups.size());
  for (const FunctionRange& f : plan.functions) {
    bodies.push_back({f.entry, f.end, std::span<const uint32_t>(&f.entry, 1), false});
  }
  for (const EntryGroup& g : plan.groups) bodies.push_back({g.entries.front(), g.end, g.entries, true});

  std::map<uint32_t, size_t> body_of;  // entry -> body index
  AddrSet known;
  for (size_t i = 0; i < bodies.size(); ++i) {
    for (const uint32_t e : bodies[i].entries) {
      body_of[e] = i;
      known.insert(e);
    }
  }

  DecodeCache cache;
  std::vector<std::vector<size_t>> edges(bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (!bodies[i].group && handwritten_body(bodies[i].first)) continue;
    for (const uint32_t t : jumps_by_name(image, bodies[i], known, cache)) edges[i].push_back(body_of.at(t));
  }

  // Strongly connected components (Tarjan's, with an explicit stack): a body loops when
  // its component has more than one body or it jumps to itself.
  const size_t n = bodies.size();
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
      if (k < edges[v].size()) {
        const size_t w = edges[v][k++];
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
        const bool self = std::find(edges[v].begin(), edges[v].end(), v) != edges[v].end();
        if (component.size() > 1 || self) {
          for (const size_t x : component) loops[x] = true;
        }
      }
      const size_t done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
    }
  }

  LoopBodies out;
  for (size_t i = 0; i < n; ++i) {
    if (!loops[i]) continue;
    for (const uint32_t e : bodies[i].entries) out[e] = LoopBody{bodies[i].first, bodies[i].group};
  }
  return out;
}

}  // namespace umbra
