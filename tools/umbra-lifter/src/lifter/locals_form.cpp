#include "lifter/locals_form.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace umbra {

namespace {

// The state fields that live in locals, and the locals' names.
struct LocalField {
  std::string_view field;  // after "c->"
  std::string_view local;
};

constexpr std::array<LocalField, 13> kLocals = {{
    {"eax", "__g_eax"}, {"ecx", "__g_ecx"}, {"edx", "__g_edx"}, {"ebx", "__g_ebx"},
    {"esp", "__g_esp"}, {"ebp", "__g_ebp"}, {"esi", "__g_esi"}, {"edi", "__g_edi"},
    {"cf", "__gf.cf"},  {"zf", "__gf.zf"},  {"sf", "__gf.sf"},  {"of", "__gf.of"},
    {"pf", "__gf.pf"},
}};
constexpr size_t kFirstFlag = 8;
constexpr uint16_t kAllFlagLocals = 0x1F << kFirstFlag;

// What a routine the text calls does to the state that lives in locals.
enum class CallKind {
  Pure,   // reads and writes none of it (guest memory, register parts, x87, host maths)
  Stack,  // moves ESP: called with the address of its local ("cpu_push32_at")
  Flags,  // writes the five flags: called with the address of theirs ("alu_add32_at")
  Whole,  // anything else: the state must be whole around it
};

struct CallRow {
  std::string_view name;
  CallKind kind;
  bool prefix;  // every name that starts so
};

constexpr std::array<CallRow, 23> kCalls = {{
    {"if", CallKind::Pure, false},          {"switch", CallKind::Pure, false},
    {"while", CallKind::Pure, false},       {"for", CallKind::Pure, false},
    {"sizeof", CallKind::Pure, false},      {"RECOMP_UNLIKELY", CallKind::Pure, false},
    {"mem_", CallKind::Pure, true},         {"fpu_", CallKind::Pure, true},
    {"recomp_fpu_", CallKind::Pure, true},  {"r8_lo", CallKind::Pure, false},
    {"r8_hi", CallKind::Pure, false},       {"r16", CallKind::Pure, false},
    {"w8_lo", CallKind::Pure, false},       {"w8_hi", CallKind::Pure, false},
    {"w16", CallKind::Pure, false},         {"calc_pf", CallKind::Pure, false},
    {"__builtin_", CallKind::Pure, true},   {"memmove", CallKind::Pure, false},
    {"memcpy", CallKind::Pure, false},      {"cpu_push", CallKind::Stack, true},
    {"cpu_pop", CallKind::Stack, true},     {"alu_", CallKind::Flags, true},
    {"sqrt", CallKind::Pure, false},
}};

// Host maths the x87 translations call.
constexpr std::array<std::string_view, 24> kMaths = {
    "fabs",    "sin",       "cos",         "tan",       "atan2",          "atan",
    "log",     "log2",      "exp2",        "pow",       "floor",          "ceil",
    "trunc",   "fmod",      "remainder",   "ldexp",     "isless",         "isgreater",
    "isnan",   "isinf",     "islessequal", "signbit",   "isgreaterequal", "isunordered",
};

CallKind call_kind(std::string_view name) {
  for (const CallRow& row : kCalls) {
    if (row.prefix ? name.substr(0, row.name.size()) == row.name : name == row.name) return row.kind;
  }
  if (std::find(kMaths.begin(), kMaths.end(), name) != kMaths.end()) return CallKind::Pure;
  return CallKind::Whole;
}

bool ident_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// Walks the identifiers of `text` outside string and character literals.
template <typename Visit>
void for_each_identifier(std::string_view text, Visit visit) {
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (ch == '"' || ch == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != ch) j += text[j] == '\\' ? 2 : 1;
      i = std::min(j + 1, text.size());
    } else if (ident_char(ch) && (ch < '0' || ch > '9')) {
      size_t j = i;
      while (j < text.size() && ident_char(text[j])) ++j;
      visit(text.substr(i, j - i), i, j);
      i = j;
    } else if (ch >= '0' && ch <= '9') {
      while (i < text.size() && ident_char(text[i])) ++i;  // a number with its suffix
    } else {
      ++i;
    }
  }
}

// Marks where the statements that store the locals go in a rewritten text.
constexpr char kStoreMark = '\x01';

// Where the exit that ends in the return at `at` starts: at the call statement just
// before it when that calls a routine that needs the whole state (a tail call, a jump
// through the runtime), else at the return itself.
size_t exit_start(std::string_view text, size_t at) {
  size_t end = at;
  while (end > 0 && text[end - 1] == ' ') --end;
  if (end == 0 || text[end - 1] != ';') return at;
  size_t start = end - 1;
  while (start > 0 && std::string_view(";{}:\n").find(text[start - 1]) == std::string_view::npos) --start;
  start = skip_blanks(text, start);
  size_t name_end = start;
  while (name_end < end && ident_char(text[name_end])) ++name_end;
  if (name_end == start || name_end >= end || text[name_end] != '(' ||
      call_kind(text.substr(start, name_end - start)) != CallKind::Whole) {
    return at;
  }
  return start;
}

// The exits of an instruction's text (ascending), when it can run on the locals: every
// call of a routine that may read or write the state beyond them is a call that leaves
// the body (followed by its return), and it does not go to the resumption block. The
// locals are stored at the start of each exit. None otherwise.
std::optional<std::vector<size_t>> exits_on_locals(std::string_view text) {
  std::vector<size_t> exits;
  std::vector<size_t> whole_calls;
  bool ok = true;
  for_each_identifier(text, [&](std::string_view id, size_t begin, size_t end) {
    if (id == "__resume") ok = false;
    if (id == "return") exits.push_back(exit_start(text, begin));
    const size_t next = skip_blanks(text, end);
    if (next < text.size() && text[next] == '(' && call_kind(id) == CallKind::Whole) whole_calls.push_back(begin);
  });
  for (const size_t call : whole_calls) {
    if (std::find(exits.begin(), exits.end(), call) == exits.end()) ok = false;
  }
  if (!ok) return std::nullopt;
  return exits;
}

int local_of(std::string_view field) {
  for (size_t k = 0; k < kLocals.size(); ++k) {
    if (kLocals[k].field == field) return static_cast<int>(k);
  }
  return -1;
}

// The locals a rewritten text reads or writes, and those it may write.
struct LocalUse {
  uint16_t used = 0;
  uint16_t written = 0;
};

// True when the name that spans [begin, end) of `text` is assigned, incremented or has
// its address taken there (an over-approximation: `a & x` counts as well).
bool is_written(std::string_view text, size_t begin, size_t end) {
  size_t before = begin;
  while (before > 0 && text[before - 1] == ' ') --before;
  if (before > 0 && text[before - 1] == '&') return true;
  if (before > 1 && ((text[before - 1] == '+' && text[before - 2] == '+') ||
                     (text[before - 1] == '-' && text[before - 2] == '-'))) {
    return true;
  }
  const size_t next = skip_blanks(text, end);
  if (next >= text.size()) return false;
  const std::string_view rest = text.substr(next, 3);
  if (rest.substr(0, 2) == "++" || rest.substr(0, 2) == "--") return true;
  if (rest[0] == '=') return rest.size() < 2 || rest[1] != '=';
  if (rest.size() >= 2 && rest[1] == '=' && std::string_view("+-*/%&|^").find(rest[0]) != std::string_view::npos) {
    return true;
  }
  return rest == "<<=" || rest == ">>=";
}

// The text rewritten to the locals, with kStoreMark at each of its exits, noting what it
// uses.
std::string rewrite_to_locals(std::string_view text, std::span<const size_t> exits, LocalUse& use) {
  std::string out;
  out.reserve(text.size() + 32);
  size_t copied = 0;
  for_each_identifier(text, [&](std::string_view id, size_t begin, size_t end) {
    if (std::find(exits.begin(), exits.end(), begin) != exits.end()) {
      out.append(text, copied, begin - copied);
      out += kStoreMark;
      copied = begin;
    }
    if (id == "c" && text.substr(end, 2) == "->") {
      size_t field_end = end + 2;
      while (field_end < text.size() && ident_char(text[field_end])) ++field_end;
      const int k = local_of(text.substr(end + 2, field_end - end - 2));
      if (k < 0) return;
      out.append(text, copied, begin - copied);
      out += kLocals[static_cast<size_t>(k)].local;
      copied = field_end;
      use.used |= static_cast<uint16_t>(1u << k);
      if (is_written(text, begin, field_end)) use.written |= static_cast<uint16_t>(1u << k);
      return;
    }
    const CallKind kind = call_kind(id);
    if (kind != CallKind::Stack && kind != CallKind::Flags) return;
    const size_t open = skip_blanks(text, end);
    if (text.substr(open, 2) != "(c" || open + 2 >= text.size() || ident_char(text[open + 2])) return;
    out.append(text, copied, end - copied);
    if (kind == CallKind::Stack) {
      out += "_at(c, &__g_esp";
      use.used |= 1u << 4;
      use.written |= 1u << 4;
    } else {
      out += "_at(&__gf";
      use.used |= kAllFlagLocals;
      use.written |= kAllFlagLocals;
    }
    copied = open + 2;
  });
  out.append(text, copied, std::string_view::npos);
  return out;
}

// "c->eax = __g_eax; " for each local of `set` (to_state), or the other way round.
std::string transfer(uint16_t set, bool to_state) {
  std::string out;
  for (size_t k = 0; k < kLocals.size(); ++k) {
    if ((set & (1u << k)) == 0) continue;
    const LocalField& f = kLocals[k];
    if (to_state) {
      appendf(out, "c->%.*s = %.*s; ", static_cast<int>(f.field.size()), f.field.data(),
              static_cast<int>(f.local.size()), f.local.data());
    } else {
      appendf(out, "%.*s = c->%.*s; ", static_cast<int>(f.local.size()), f.local.data(),
              static_cast<int>(f.field.size()), f.field.data());
    }
  }
  return out;  // ends in a blank, for a statement that follows on the same line
}

// The text with "goto L_%08x;" made "{ <reload>goto L_%08x; }".
std::string reload_before_gotos(std::string_view text, const std::string& reload) {
  if (reload.empty()) return std::string(text);
  std::string out;
  size_t copied = 0;
  for_each_identifier(text, [&](std::string_view id, size_t begin, size_t end) {
    if (id != "goto") return;
    const size_t label = skip_blanks(text, end);
    if (text.substr(label, 2) != "L_") return;
    const size_t semicolon = text.find(';', label);
    if (semicolon == std::string_view::npos) return;
    out.append(text, copied, begin - copied);
    out += "{ ";
    out += reload;
    out.append(text, begin, semicolon + 1 - begin);
    out += " }";
    copied = semicolon + 1;
  });
  out.append(text, copied, std::string_view::npos);
  return out;
}

// True when the last statement of the text is a return at its top level.
bool ends_in_return(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t start = text.rfind('\n') + 1;  // npos + 1 is 0
  const std::string_view last = text.substr(start);
  return last.ends_with(" return;") && last.starts_with("    ") && !last.starts_with("    if") &&
         !last.starts_with("    {") && !last.starts_with("    }");
}

// The accesses that fold_displacements rewrites, and their folded names.
struct FoldedAccess {
  std::string_view plain;  // up to the address: "mem_r32(c, (uint32_t)("
  std::string_view folded;
};
constexpr std::array<FoldedAccess, 8> kFolded = {{
    {"mem_r8(c, (uint32_t)(", "mem_r8_off(c, (uint32_t)("},
    {"mem_r16(c, (uint32_t)(", "mem_r16_off(c, (uint32_t)("},
    {"mem_r32(c, (uint32_t)(", "mem_r32_off(c, (uint32_t)("},
    {"mem_r64(c, (uint32_t)(", "mem_r64_off(c, (uint32_t)("},
    {"mem_w8(c, (uint32_t)(", "mem_w8_off(c, (uint32_t)("},
    {"mem_w16(c, (uint32_t)(", "mem_w16_off(c, (uint32_t)("},
    {"mem_w32(c, (uint32_t)(", "mem_w32_off(c, (uint32_t)("},
    {"mem_w64(c, (uint32_t)(", "mem_w64_off(c, (uint32_t)("},
}};

// The end of the parenthesised group whose "(" is just before `from`: the index of its ")".
size_t group_end(std::string_view text, size_t from) {
  int depth = 1;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return i;
    if (text[i] == '\n') break;
  }
  return std::string_view::npos;
}

// True when the last statement of the text is a goto at its top level.
bool ends_in_goto(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t start = text.rfind('\n') + 1;  // npos + 1 is 0
  return text.substr(start).starts_with("    goto L_");
}

// The labels that the gotos of `text` go to, by name ("L_00401000", "__resume").
template <typename Visit>
void for_each_goto(std::string_view text, Visit visit) {
  for_each_identifier(text, [&](std::string_view id, size_t, size_t end) {
    if (id != "goto") return;
    const size_t label = skip_blanks(text, end);
    size_t label_end = label;
    while (label_end < text.size() && ident_char(text[label_end])) ++label_end;
    visit(text.substr(label, label_end - label));
  });
}

// Per piece, the locals that may differ from the state where the piece starts: a forward
// flow over the pieces, from each to the next where the flow runs on and to the labels of
// its gotos. An instruction on the locals adds what it writes; after a piece that needs the
// state whole, and after the resumption block, only what the reload leaves out (flags that
// are dead) may differ; at entry nothing does. A piece that no flow reaches is taken to
// have every written local differ, and so are the pieces it runs on to: the flow is followed
// from it as well. A goto to no piece's label makes every piece take the worst.
template <typename Piece, typename FlagLocals>
std::vector<uint16_t> locals_that_differ(std::string_view body, std::span<const BodySegment> segments,
                                         const Piece& piece, const std::vector<bool>& on_locals,
                                         const std::vector<uint16_t>& writes, const LocalUse& use,
                                         const FlagLocals& flag_locals) {
  const size_t n = segments.size();
  std::vector<std::pair<std::string_view, size_t>> labels;  // label name -> its piece
  for (size_t i = 0; i < n; ++i) {
    const std::string_view p = piece(i);
    const size_t colon = p.find(':');
    if (segments[i].kind == SegmentKind::Verbatim && p.starts_with("L_") && colon != std::string_view::npos) {
      labels.emplace_back(p.substr(0, colon), i);
    } else if (segments[i].kind == SegmentKind::Resume && p.starts_with("__resume:")) {
      labels.emplace_back("__resume", i);
    }
  }
  std::sort(labels.begin(), labels.end());
  const auto piece_of = [&](std::string_view label) -> std::optional<size_t> {
    const auto it = std::lower_bound(labels.begin(), labels.end(), std::make_pair(label, size_t{0}));
    if (it == labels.end() || it->first != label) return std::nullopt;
    return it->second;
  };

  std::vector<uint16_t> in(n, 0);
  std::vector<bool> reached(n, false);
  std::vector<size_t> work;
  bool unknown_target = false;  // a goto to no label of the pieces: assume the worst
  const auto reach = [&](size_t i, uint16_t state) {
    if (reached[i] && (in[i] | state) == in[i]) return;
    reached[i] = true;
    in[i] |= state;
    work.push_back(i);
  };
  const auto reach_label = [&](std::string_view label, uint16_t state) {
    if (const auto i = piece_of(label)) {
      reach(*i, state);
    } else {
      unknown_target = true;
    }
  };
  // The text before the first piece (the entry switch) runs with the locals just loaded.
  const std::string_view head = body.substr(0, piece(0).data() - body.data());
  for_each_goto(head, [&](std::string_view label) { reach_label(label, 0); });
  reach(0, 0);
  for (size_t unreached = 0; unreached <= n;) {
    if (work.empty()) {
      while (unreached < n && reached[unreached]) ++unreached;
      if (unreached == n) break;
      reach(unreached, use.written);
    }
    const size_t i = work.back();
    work.pop_back();
    const std::string_view p = piece(i);
    uint16_t after = in[i];
    bool runs_on = true;
    switch (segments[i].kind) {
      case SegmentKind::Verbatim:
        break;
      case SegmentKind::Exit:
        runs_on = !ends_in_return(p);
        break;
      case SegmentKind::Resume:
        after = static_cast<uint16_t>(use.written & ~(use.used & flag_locals(segments[i].flags)));
        break;
      case SegmentKind::Instruction:
        if (on_locals[i]) {
          after = static_cast<uint16_t>(in[i] | writes[i]);
        } else {
          after = static_cast<uint16_t>(use.written & ~(use.used & flag_locals(segments[i].flags)));
        }
        runs_on = !ends_in_return(p) && !ends_in_goto(p);
        break;
    }
    for_each_goto(p, [&](std::string_view label) { reach_label(label, after); });
    if (runs_on && i + 1 < n) reach(i + 1, after);
  }
  if (unknown_target) std::fill(in.begin(), in.end(), use.written);
  return in;
}

}  // namespace

void fold_displacements(std::string& out, size_t body_start) {
  constexpr std::string_view kTail = " + 0x0000";  // then four hex digits and "u"
  std::string text;
  size_t copied = body_start;
  for (size_t at = out.find("mem_", body_start); at != std::string::npos; at = out.find("mem_", at + 1)) {
    const std::string_view rest = std::string_view(out).substr(at);
    const auto row = std::find_if(kFolded.begin(), kFolded.end(),
                                  [&](const FoldedAccess& f) { return rest.starts_with(f.plain); });
    if (row == kFolded.end() || (at > 0 && ident_char(out[at - 1]))) continue;
    const size_t inner = at + row->plain.size();
    const size_t close = group_end(out, inner);
    // "X + 0x0000abcdu": a displacement of 1..0xffff last, after something.
    if (close == std::string::npos || close < inner + kTail.size() + 5) continue;
    const size_t tail = close - kTail.size() - 5;
    if (std::string_view(out).substr(tail, kTail.size()) != kTail || out[close - 1] != 'u' ||
        out.compare(tail + kTail.size(), 4, "0000") == 0) {
      continue;
    }
    if (!std::all_of(out.begin() + static_cast<std::ptrdiff_t>(tail + kTail.size()),
                     out.begin() + static_cast<std::ptrdiff_t>(close - 1),
                     [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); })) {
      continue;
    }
    if (text.empty()) text.reserve(out.size() - body_start);
    text.append(out, copied, at - copied);
    text += row->folded;
    text.append(out, inner, tail - inner);
    text += "), 0x0000";
    text.append(out, tail + kTail.size(), 5);  // the digits and "u"
    copied = close;  // the group's ")" is dropped: the displacement took its place
    ++copied;
    at = close;
  }
  if (text.empty()) return;
  text.append(out, copied, std::string::npos);
  out.resize(body_start);
  out += text;
}

void keep_registers_in_locals(std::string& out, size_t body_start, std::span<const BodySegment> segments) {
  if (segments.empty()) return;
  const std::string body = out.substr(body_start);
  const auto piece = [&](size_t i) {
    const size_t from = segments[i].offset - body_start;
    const size_t to = i + 1 < segments.size() ? segments[i + 1].offset - body_start : body.size();
    return std::string_view(body).substr(from, to - from);
  };

  // First the instructions that run on the locals, and what they use.
  LocalUse use;
  std::vector<std::string> rewritten(segments.size());
  std::vector<uint16_t> writes(segments.size(), 0);  // the locals each rewritten piece may write
  std::vector<bool> on_locals(segments.size(), false);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].kind != SegmentKind::Instruction) continue;
    const auto exits = exits_on_locals(piece(i));
    if (!exits) continue;
    on_locals[i] = true;
    LocalUse own;
    rewritten[i] = rewrite_to_locals(piece(i), *exits, own);
    writes[i] = own.written;
    use.used |= own.used;
    use.written |= own.written;
  }
  if (use.used == 0) return;

  // What is stored before and loaded after a piece that needs the state whole. Only the
  // locals that may differ from the state there are stored: those written on some path
  // since the state was last whole (differ_at, below).
  const auto flag_locals = [](uint8_t flags) { return static_cast<uint16_t>(0xFF | (flags & 0x1F) << kFirstFlag); };
  const std::vector<uint16_t> differ_at = locals_that_differ(body, segments, piece, on_locals, writes, use, flag_locals);
  uint16_t differ = 0;
  const auto store = [&](uint8_t flags) { return transfer(differ & flag_locals(flags), true); };
  const auto reload = [&](uint8_t flags) { return transfer(use.used & flag_locals(flags), false); };
  const auto line = [](std::string& to, const std::string& statements) {
    if (!statements.empty()) appendf(to, "    %.*s\n", static_cast<int>(statements.size() - 1), statements.c_str());
  };
  std::string text;
  text.reserve(body.size() + body.size() / 4);
  // Declarations, loaded from the state at entry.
  const uint16_t regs = use.used & 0xFF;
  const uint16_t flags = use.used & kAllFlagLocals;
  if (regs != 0) {
    text += "    uint32_t";
    const char* sep = " ";
    for (size_t k = 0; k < kFirstFlag; ++k) {
      if ((regs & (1u << k)) == 0) continue;
      appendf(text, "%s%.*s = c->%.*s", sep, static_cast<int>(kLocals[k].local.size()), kLocals[k].local.data(),
              static_cast<int>(kLocals[k].field.size()), kLocals[k].field.data());
      sep = ", ";
    }
    text += ";\n";
  }
  if (flags != 0) {
    text += "    RecompFlags __gf = {";
    const char* sep = "";
    for (size_t k = kFirstFlag; k < kLocals.size(); ++k) {
      if ((flags & (1u << k)) == 0) continue;
      appendf(text, "%s.%.*s = c->%.*s", sep, static_cast<int>(kLocals[k].field.size()), kLocals[k].field.data(),
              static_cast<int>(kLocals[k].field.size()), kLocals[k].field.data());
      sep = ", ";
    }
    text += "};\n";
  }
  text.append(body, 0, segments.front().offset - body_start);

  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string_view p = piece(i);
    const uint8_t flags = segments[i].flags;
    differ = differ_at[i];
    switch (segments[i].kind) {
      case SegmentKind::Verbatim:
        text += p;
        break;
      case SegmentKind::Resume:
        text += reload_before_gotos(p, reload(flags));
        break;
      case SegmentKind::Exit:
        line(text, store(flags));
        text += p;
        break;
      case SegmentKind::Instruction:
        if (on_locals[i]) {
          // An exit inside the piece may follow any of its writes.
          differ |= writes[i];
          const std::string stored = store(flags);
          for (const char ch : rewritten[i]) {
            if (ch == kStoreMark) {
              text += stored;
            } else {
              text += ch;
            }
          }
          break;
        }
        line(text, store(flags));
        text += reload_before_gotos(p, reload(flags));
        if (!ends_in_return(p)) line(text, reload(flags));
        break;
    }
  }
  out.resize(body_start);
  out += text;
}

}  // namespace umbra
