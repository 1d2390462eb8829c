#include "discover/entry_points.h"

#include "discover/eh_frame.h"

#include <algorithm>
#include <map>
#include <optional>

#include "decode/code_scan.h"
#include "decode/decode_cache.h"
#include "decode/decoder.h"
#include "discover/jump_loops.h"
#include "patches/patches.h"
#include "common/addr_set.h"
#include "common/ordered_work.h"

namespace umbra {

namespace {

constexpr uint32_t kTableReach = 0x10000;  // a switch takes in cases at most this far from its entry
constexpr size_t kDecodeBlock = 16;  // functions decoded as one task
// Switches take in at most this many bytes per byte of the image's code, over all
// functions (compilers' switches take far less: libgcc's unwinder, the most seen, 1.85).
constexpr uint64_t kWideningPerCodeByte = 4;

// What one decoded instruction can transfer control to.
enum class Transfer : uint8_t { None, Branch, Call, Table };

struct CodeInsn {
  Transfer transfer = Transfer::None;
  uint32_t target = 0;              // branch or call target, or the table's address
  std::optional<uint32_t> pointer;  // a 32-bit immediate that may point at code
  bool by_name = false;    // a branch that emission may write as a jump by name
};

// The instructions of one function's bytes, decoded linearly as emission decodes them
// (emission takes them over), and the table jumps among them.
struct Code {
  std::vector<Instruction> insns;
  size_t decoded_bytes = 0;  // the bytes `insns` were decoded from
  std::vector<TableJump> tables;  // the table jumps, ascending

  bool starts_at(uint32_t a) const {
    const auto it = std::lower_bound(insns.begin(), insns.end(), a,
                                     [](const Instruction& i, uint32_t v) { return i.address < v; });
    return it != insns.end() && it->address == a;
  }
  size_t index_of(uint32_t a) const {
    return static_cast<size_t>(std::lower_bound(insns.begin(), insns.end(), a,
                                                [](const Instruction& i, uint32_t v) { return i.address < v; }) -
                               insns.begin());
  }
  const TableJump* table_at(uint32_t jump) const { return table_jump_at(tables, jump); }
};

class Planner {
 public:
  Planner(const PeImage& image, const std::vector<FunctionRange>& discovered, bool landing_pads)
      : image_(image), landing_pads_(landing_pads), ranges_(discovered) {
    entries_.reserve(discovered.size() * 2);
    for (const FunctionRange& r : discovered) entries_.insert(r.entry);
  }

  LiftPlan run() {
    decode_all();
    widen_switches();
    for (size_t i = 0; i < ranges_.size(); ++i) scan(i, ranges_[i].entry, ranges_[i].end);
    group_from_.resize(ranges_.size());
    for (size_t i = 0; i < ranges_.size(); ++i) group_from_[i] = ranges_[i].end;
    std::sort(table_words_.begin(), table_words_.end());
    scan_data();
    while (!work_.empty()) {
      const auto [owner, entry] = work_.back();
      work_.pop_back();
      // The entries of one function share one body from the lowest of them: only
      // the code below what that body was scanned from is new.
      if (entry >= group_from_[owner]) continue;
      const uint32_t stop = group_from_[owner];
      group_from_[owner] = entry;
      scan(owner, entry, stop);
    }
    LiftPlan plan;
    plan.functions = ranges_;
    std::map<size_t, EntryGroup> groups;
    for (const auto& [entry, owner] : added_) {  // ascending by entry
      EntryGroup& g = groups[owner];
      g.entries.push_back(entry);
      g.end = ranges_[owner].end;
    }
    for (const auto& [owner, g] : groups) plan.groups.push_back(g);  // owners ascend as entries do
    plan.added = static_cast<uint32_t>(added_.size());
    plan.loop_bodies = loop_bodies(plan, groups);
    plan.code.reserve(code_.size());
    for (Code& code : code_) plan.code.push_back(std::move(code.insns));
    return plan;
  }

 private:
  // Decodes every function. The functions are independent of one another: blocks of
  // them are decoded on several threads, each with a cache of its own (a cache only
  // saves decodes, the records are the same).
  void decode_all() {
    code_.resize(ranges_.size());
    const size_t blocks = (ranges_.size() + kDecodeBlock - 1) / kDecodeBlock;
    const size_t workers = worker_count(blocks);
    std::vector<DecodeCache> caches(workers);
    run_ordered(
        blocks, workers,
        [&](size_t block, size_t worker) {
          const size_t last = std::min(ranges_.size(), (block + 1) * kDecodeBlock);
          for (size_t i = block * kDecodeBlock; i < last; ++i) {
            decode(code_[i], ranges_[i].entry, ranges_[i].end, caches[worker]);
          }
        },
        [](size_t) { return true; });
  }

  // Decodes [entry, end) into `code`. What it holds from a decode of the same entry to
  // an earlier end is kept up to 15 bytes before that end: an instruction that starts
  // there read the same bytes then.
  void decode(Code& code, uint32_t entry, uint32_t end) { decode(code, entry, end, cache_); }

  void decode(Code& code, uint32_t entry, uint32_t end, DecodeCache& cache) const {
    code.decoded_bytes = decode_code(cache, image_, entry, end, code.insns, code.decoded_bytes);
    code.tables = table_jumps(code.insns, image_.image_base);
  }

  // What the instruction transfers control to, as planning and emission see it.
  CodeInsn describe(const Instruction& insn, const Code& code) const {
    CodeInsn c;
    if (!insn.valid) return c;
    if (insn.has_near_target() && (insn.flow == FlowControl::UnconditionalBranch ||
                                   insn.flow == FlowControl::ConditionalBranch)) {
      c.transfer = Transfer::Branch;
      c.target = insn.near_branch;
      c.by_name = insn.mnemonic != Mnemonic::JCXZ && insn.mnemonic != Mnemonic::JECXZ &&
                  insn.mnemonic != Mnemonic::LOOP && insn.mnemonic != Mnemonic::LOOPE &&
                  insn.mnemonic != Mnemonic::LOOPNE;
    } else if (insn.has_near_target() && insn.flow == FlowControl::Call) {
      c.transfer = Transfer::Call;
      c.target = insn.near_branch;
    } else if (const TableJump* t = insn.flow == FlowControl::IndirectBranch ? code.table_at(insn.address) : nullptr) {
      c.transfer = Transfer::Table;
      c.target = t->table;
    }
    for (size_t k = 0; k < insn.op_count && k < insn.ops.size(); ++k) {
      if (insn.ops[k].kind == OpKind::Immediate32) c.pointer = insn.immediate;
    }
    return c;
  }

  // The discovered function whose range holds `a` (ranges may overlap once widened:
  // the one with the greatest entry not above `a`), or none.
  std::optional<size_t> owner_of(uint32_t a) const {
    const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), a,
                                     [](uint32_t v, const FunctionRange& r) { return v < r.entry; });
    if (it == ranges_.begin()) return std::nullopt;
    const size_t i = static_cast<size_t>(it - ranges_.begin()) - 1;
    if (a >= ranges_[i].end) return std::nullopt;
    return i;
  }

  // Is `a` the address of an instruction of lifted code?
  bool is_lifted_instruction(uint32_t a) const {
    const auto owner = owner_of(a);
    return owner && code_[*owner].starts_at(a);
  }

  // The table's entries (at most `size`): the first `cases` of them whatever they are,
  // then on while each is an instruction of lifted code.
  std::vector<uint32_t> table_entries(uint32_t table_va, uint32_t size, size_t cases = 0) {
    std::vector<uint32_t> out = read_table(image_, table_va, size, [&](uint32_t e, size_t k) {
      return k < cases || is_lifted_instruction(e);
    });
    if (!out.empty()) table_words_.emplace_back(table_va, table_va + 4u * static_cast<uint32_t>(out.size()));
    return out;
  }

  // A switch whose cases lie after its function's range (compilers place cold or
  // out-of-line cases past the return) takes the functions that hold them into its
  // range, so that its jump table stays a switch with local gotos. The bytes taken in
  // over all functions are bounded by kWideningPerCodeByte: widenings beyond that, which
  // only crafted chains of switches reach, are left out, and their cases are reached as
  // entries through the runtime.
  void widen_switches() {
    uint64_t budget = kWideningPerCodeByte * code_size(image_);
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = 0; i < ranges_.size(); ++i) {
        uint32_t end = ranges_[i].end;
        for (const TableJump& t : code_[i].tables) {
          for (const uint32_t e : table_entries(t.table, t.size)) {
            if (e < ranges_[i].entry || e - ranges_[i].entry >= kTableReach) break;
            end = std::max(end, ranges_[*owner_of(e)].end);
          }
        }
        if (end > ranges_[i].end && end - ranges_[i].end <= budget) {
          budget -= end - ranges_[i].end;
          ranges_[i].end = end;
          decode(code_[i], ranges_[i].entry, end);
          changed = true;
        }
      }
    }
  }

  // Makes `t` reachable as lifted code when it is an instruction of lifted code.
  void need(uint32_t t) {
    if (entries_.count(t) != 0) return;
    const auto owner = owner_of(t);
    if (!owner || !code_[*owner].starts_at(t)) return;
    entries_.insert(t);
    added_.emplace(t, *owner);
    work_.emplace_back(*owner, t);
  }

  // The transfers of the instructions in [entry, stop) of the body that starts at
  // `entry` and runs to the end of the discovered function `owner` (`entry` is that
  // function's own entry or an added one).
  void scan(size_t owner, uint32_t entry, uint32_t stop) {
    const Code& code = code_[owner];
    const uint32_t end = ranges_[owner].end;
    const auto local = [&](uint32_t t) { return t >= entry && t < end && code.starts_at(t); };
    for (size_t k = code.index_of(entry); k < code.insns.size() && code.insns[k].address < stop; ++k) {
      const CodeInsn c = describe(code.insns[k], code);
      switch (c.transfer) {
        case Transfer::Branch:
          if (!local(c.target)) need(c.target);
          break;
        case Transfer::Call:
          need(c.target);
          break;
        case Transfer::Table: {
          // The switch takes the leading entries that lie in this body as its cases, a
          // goto where one starts an instruction of the body; every other entry is
          // reached through the runtime.
          const size_t cases = switch_cases(image_, c.target, entry, end).size();
          const std::vector<uint32_t> entries = table_entries(c.target, code.table_at(code.insns[k].address)->size, cases);
          for (size_t n = 0; n < entries.size(); ++n) {
            if (n >= cases || !local(entries[n])) need(entries[n]);
          }
          break;
        }
        case Transfer::None:
          break;
      }
      if (c.pointer) need(*c.pointer);
    }
  }

  // The bodies of the plan (each function's own, then each group's shared one) and
  // the jumps by name of each, as emission decides them: a jump or conditional jump
  // whose target is no label of the body but an entry, and the fall-through into the
  // entry at the body's end. Those on a cycle of such jumps are the looping bodies.
  LoopBodies loop_bodies(const LiftPlan& plan, const std::map<size_t, EntryGroup>& groups) const {
    const size_t n = ranges_.size();
    std::vector<size_t> group_body(n, SIZE_MAX);
    size_t k = n;
    for (const auto& entry : groups) group_body[entry.first] = k++;
    const auto body_of = [&](uint32_t t) {
      const auto added = added_.find(t);
      if (added != added_.end()) return group_body[added->second];
      return static_cast<size_t>(
          std::lower_bound(ranges_.begin(), ranges_.end(), t,
                           [](const FunctionRange& r, uint32_t v) { return r.entry < v; }) -
          ranges_.begin());
    };
    std::vector<std::vector<size_t>> jumps(k);
    const auto collect = [&](size_t body, size_t owner, uint32_t first) {
      const Code& code = code_[owner];
      const uint32_t end = ranges_[owner].end;
      const size_t from = code.index_of(first);
      for (size_t i = from; i < code.insns.size(); ++i) {
        const CodeInsn c = describe(code.insns[i], code);
        if (!c.by_name) continue;
        const bool local = c.target >= first && c.target < end && code.starts_at(c.target);
        if (!local && entries_.count(c.target) != 0) jumps[body].push_back(body_of(c.target));
      }
      if (entries_.count(end) != 0 && falls_through(std::span(code.insns).subspan(from))) {
        jumps[body].push_back(body_of(end));
      }
    };
    for (size_t i = 0; i < n; ++i) {
      if (!handwritten_body(ranges_[i].entry)) collect(i, i, ranges_[i].entry);
    }
    for (const auto& [owner, g] : groups) collect(group_body[owner], owner, g.entries.front());

    const std::vector<bool> loops = on_jump_cycles(jumps);
    LoopBodies out;
    for (size_t i = 0; i < n; ++i) {
      if (loops[i]) out[ranges_[i].entry] = LoopBody{ranges_[i].entry, false};
    }
    for (const EntryGroup& g : plan.groups) {
      const size_t body = group_body[added_.at(g.entries.front())];
      if (!loops[body]) continue;
      for (const uint32_t e : g.entries) out[e] = LoopBody{g.entries.front(), true};
    }
    return out;
  }

  // Aligned words of the data sections that point at lifted code.
  void scan_data() {
    for (const PeSection& s : image_.sections) {
      if (s.executable() || s.name == ".rsrc") continue;
      const auto data = image_.file_bytes(s.va, s.raw_size);
      if (!data) continue;
      for (size_t p = 0; p + 4 <= data->size(); p += 4) {
        const uint32_t x = load_u32_le(data->data() + p);
        if (image_.in_executable_section(x) && !in_jump_table(s.va + static_cast<uint32_t>(p))) need(x);
      }
    }
    // An unwinder returns to a landing pad with the stack of the frame it resumes.
    if (landing_pads_) {
      for (const uint32_t pad : eh_landing_pads(image_)) need(pad);
    }
  }

  // Words of the jump tables that the functions read: their entries are the
  // switches' business, reached by goto or made entries above.
  bool in_jump_table(uint32_t va) const {
    auto it = std::upper_bound(table_words_.begin(), table_words_.end(), std::make_pair(va, UINT32_MAX));
    while (it != table_words_.begin()) {
      --it;
      if (va - it->first >= 4u * kTableEntries) return false;  // every earlier table ends before
      if (va < it->second) return true;
    }
    return false;
  }

  const PeImage& image_;
  const bool landing_pads_;
  std::vector<FunctionRange> ranges_;
  std::vector<std::pair<uint32_t, uint32_t>> table_words_;  // [begin, end) of each table read
  std::vector<Code> code_;
  DecodeCache cache_;
  AddrSet entries_;
  std::map<uint32_t, size_t> added_;                  // added entry -> its discovered function
  std::vector<std::pair<size_t, uint32_t>> work_;     // added entries still to scan
  std::vector<uint32_t> group_from_;  // per function: where its added entries' body was scanned from
};

}  // namespace

std::vector<uint32_t> plan_entries(const LiftPlan& plan) {
  std::vector<uint32_t> out;
  out.reserve(plan.functions.size() + plan.added);
  for (const FunctionRange& f : plan.functions) out.push_back(f.entry);
  for (const EntryGroup& g : plan.groups) out.insert(out.end(), g.entries.begin(), g.entries.end());
  std::sort(out.begin(), out.end());
  return out;
}

LiftPlan plan_entry_points(const PeImage& image, const std::vector<FunctionRange>& discovered,
                           const EmitOptions& emit) {
  LiftPlan plan = Planner(image, discovered, emit.resume_points).run();
  plan.emit = emit;
  return plan;
}

}  // namespace umbra
