#include "config/lift_config.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <tuple>

// Header-only, without exceptions: a parse failure is a value like every other problem.
// toml++ 3.3 asserts some of what its parser then checks and reports ("[=]" fails an
// assertion in parse_key, whose next lines report the bad key), and in optimised builds
// it turns those assertions into assumptions the compiler may act on (__builtin_assume
// with clang). A configuration file is input: its assertions and assumptions are made
// no-ops, so that such a file always reaches the parser's own error.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSUME
#define TOML_ASSUME(...) static_assert(true)
#undef TOML_ASSERT_ASSUME
#define TOML_ASSERT_ASSUME(expr) static_assert(true)
#include <toml++/toml.h>

#include "common/text.h"
#include "main/generated_files.h"

namespace umbra {

namespace {

struct Problem {
  uint32_t line = 0, column = 0;
  std::string what;
};

struct Located {
  uint32_t line = 0, column = 0;
};

Located where(const toml::source_region& r) { return {r.begin.line, r.begin.column}; }

// The register names a patch may give for operand 0.
struct RegName {
  std::string_view name;
  Reg reg;
};
constexpr RegName kRegNames[] = {
    {"al", Reg::AL},   {"cl", Reg::CL},   {"dl", Reg::DL},   {"bl", Reg::BL},   {"ah", Reg::AH},
    {"ch", Reg::CH},   {"dh", Reg::DH},   {"bh", Reg::BH},   {"ax", Reg::AX},   {"cx", Reg::CX},
    {"dx", Reg::DX},   {"bx", Reg::BX},   {"sp", Reg::SP},   {"bp", Reg::BP},   {"si", Reg::SI},
    {"di", Reg::DI},   {"eax", Reg::EAX}, {"ecx", Reg::ECX}, {"edx", Reg::EDX}, {"ebx", Reg::EBX},
    {"esp", Reg::ESP}, {"ebp", Reg::EBP}, {"esi", Reg::ESI}, {"edi", Reg::EDI},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::optional<Mnemonic> mnemonic_by_name(std::string_view name) {
  const std::string wanted = lower(name);
  for (uint16_t m = static_cast<uint16_t>(Mnemonic::INVALID) + 2; m < static_cast<uint16_t>(Mnemonic::COUNT); ++m) {
    if (lower(mnemonic_name(static_cast<Mnemonic>(m))) == wanted) return static_cast<Mnemonic>(m);
  }
  return std::nullopt;
}

std::optional<Reg> reg_by_name(std::string_view name) {
  const std::string wanted = lower(name);
  for (const RegName& r : kRegNames) {
    if (r.name == wanted) return r.reg;
  }
  return std::nullopt;
}

// A name goes into C comments: letters, digits and a few punctuation marks only.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || std::string_view("_:.@$~<>-").find(ch) != std::string_view::npos;
  });
}

// The keys each kind of table takes.
struct TableKind {
  std::string_view key;  // top-level key
  bool array;            // [[key]] (else [key])
  std::vector<std::string_view> keys;
};
const TableKind kKinds[] = {
    {"function", true, {"address", "end", "name"}},
    {"data", true, {"start", "end"}},
    {"unlifted", true, {"address", "reason"}},
    {"replace", true, {"address", "body"}},
    {"patch", true, {"function", "address", "addresses", "mnemonic", "register", "displacement", "kind", "text"}},
    {"nonlocal", false, {"setjmp", "longjmp"}},
};

class Reader {
 public:
  Reader(const PeImage& image) : image_(image) {}

  std::vector<Problem> problems;
  LiftConfig config;

  void read(const toml::table& root) {
    for (auto&& [key, node] : root) {
      const std::string_view name = key.str();
      const auto kind =
          std::find_if(std::begin(kKinds), std::end(kKinds), [name](const TableKind& k) { return k.key == name; });
      if (kind == std::end(kKinds)) {
        problem(where(key.source()), formatf("unknown key '%s'", std::string(key.str()).c_str()));
        continue;
      }
      if (!kind->array) {
        if (const toml::table* t = node.as_table()) {
          read_table(*kind, *t);
        } else {
          problem(where(node.source()), formatf("'%s' must be a table ([%s])", std::string(key.str()).c_str(),
                                                std::string(key.str()).c_str()));
        }
        continue;
      }
      const toml::array* rows = node.as_array();
      if (rows == nullptr || !rows->is_array_of_tables()) {
        problem(where(node.source()), formatf("'%s' must be an array of tables ([[%s]])",
                                              std::string(key.str()).c_str(), std::string(key.str()).c_str()));
        continue;
      }
      for (const toml::node& row : *rows) read_table(*kind, *row.as_table());
    }
    check_ranges();
    take_bodies();
  }

 private:
  void problem(Located at, std::string what) { problems.push_back({at.line, at.column, std::move(what)}); }

  // Lists the keys the table does not take; true when nothing else is wrong with it.
  void check_keys(const TableKind& kind, const toml::table& t) {
    for (auto&& [key, node] : t) {
      if (std::find(kind.keys.begin(), kind.keys.end(), key.str()) == kind.keys.end()) {
        problem(where(key.source()), formatf("unknown key '%s' in %s%s%s", std::string(key.str()).c_str(),
                                             kind.array ? "[[" : "[", std::string(kind.key).c_str(),
                                             kind.array ? "]]" : "]"));
      }
    }
  }

  std::string title(const TableKind& kind) const {
    return formatf(kind.array ? "[[%s]]" : "[%s]", std::string(kind.key).c_str());
  }

  // A 32-bit address from an integer node.
  std::optional<uint32_t> address_of(const toml::node& node, std::string_view key) {
    const auto* v = node.as_integer();
    if (v == nullptr || v->get() < 0 || v->get() > 0xFFFFFFFFll) {
      problem(where(node.source()), formatf("'%s' must be an address (an integer from 0 to 0xffffffff)",
                                            std::string(key).c_str()));
      return std::nullopt;
    }
    return static_cast<uint32_t>(v->get());
  }

  std::optional<uint32_t> required_address(const TableKind& kind, const toml::table& t, std::string_view key) {
    const toml::node* node = t.get(key);
    if (node == nullptr) {
      problem(where(t.source()), formatf("%s needs '%s'", title(kind).c_str(), std::string(key).c_str()));
      return std::nullopt;
    }
    return address_of(*node, key);
  }

  std::optional<uint32_t> optional_address(const toml::table& t, std::string_view key, bool& bad) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return std::nullopt;
    const auto a = address_of(*node, key);
    bad = bad || !a;
    return a;
  }

  std::optional<std::string> text_of(const TableKind& kind, const toml::table& t, std::string_view key,
                                     bool required) {
    const toml::node* node = t.get(key);
    if (node == nullptr) {
      if (required) problem(where(t.source()), formatf("%s needs '%s'", title(kind).c_str(), std::string(key).c_str()));
      return std::nullopt;
    }
    const auto* s = node->as_string();
    if (s == nullptr) {
      problem(where(node->source()), formatf("'%s' must be a string", std::string(key).c_str()));
      return std::nullopt;
    }
    return s->get();
  }

  // An entry of lifted code must have bytes in an executable section.
  bool check_code_address(const toml::node& at, uint32_t a) {
    if (image_.executable_section_of(a) != nullptr && image_.file_bytes(a, 1) && !image_.file_bytes(a, 1)->empty()) {
      return true;
    }
    problem(where(at.source()), formatf("0x%08x is not in an executable section of the image", a));
    return false;
  }

  // A data range must lie inside the virtual extent of one section.
  bool inside_one_section(uint32_t start, uint32_t end, bool executable) const {
    for (const PeSection& s : image_.sections) {
      if (executable && !s.executable()) continue;
      const uint64_t size = executable ? std::min(s.virtual_size, s.raw_size) : std::max(s.virtual_size, s.raw_size);
      if (start >= s.va && end <= static_cast<uint64_t>(s.va) + size) return true;
    }
    return false;
  }

  // Bodies are taken in file order once every table is read (the tables come by key).
  void claim_body(const toml::table& t, uint32_t entry, std::string text) {
    claims_.push_back({where(t.source()), entry, std::move(text)});
  }

  void take_bodies() {
    std::stable_sort(claims_.begin(), claims_.end(), [](const Claim& a, const Claim& b) {
      return std::tie(a.at.line, a.at.column) < std::tie(b.at.line, b.at.column);
    });
    std::map<uint32_t, uint32_t> lines;  // entry -> line of the table that gave it a body
    for (Claim& c : claims_) {
      if (const auto it = lines.find(c.entry); it != lines.end()) {
        problem(c.at, formatf("0x%08x already has a body (line %u)", c.entry, it->second));
        continue;
      }
      lines.emplace(c.entry, c.at.line);
      config.tables.bodies.emplace(c.entry, std::move(c.text));
    }
  }

  void read_table(const TableKind& kind, const toml::table& t) {
    check_keys(kind, t);
    const Located at = where(t.source());
    bool bad = false;
    if (kind.key == "function") {
      const auto entry = required_address(kind, t, "address");
      const auto end = optional_address(t, "end", bad);
      const auto name = text_of(kind, t, "name", false);
      if (name && !valid_name(*name)) {
        problem(where(t.get("name")->source()),
                "a name is letters, digits and the marks _ : . @ $ ~ < > - (at most 200)");
        bad = true;
      }
      if (!entry || bad || !check_code_address(*t.get("address"), *entry)) return;
      if (end && (*end <= *entry || !inside_one_section(*entry, *end, true))) {
        problem(where(t.get("end")->source()),
                formatf("the extent 0x%08x-0x%08x does not lie inside one executable section", *entry, *end));
        return;
      }
      config.functions.push_back({*entry, end, name.value_or("")});
      if (name) config.tables.names[*entry] = *name;
      ranges_.push_back({*entry, end ? *end : *entry + 1, at, end ? "function" : "entry"});
    } else if (kind.key == "data") {
      const auto start = required_address(kind, t, "start");
      const auto end = required_address(kind, t, "end");
      if (!start || !end) return;
      if (*end <= *start || !inside_one_section(*start, *end, false)) {
        problem(at, formatf("the data range 0x%08x-0x%08x does not lie inside the image", *start, *end));
        return;
      }
      config.data.push_back({*start, *end});
      ranges_.push_back({*start, *end, at, "data range"});
    } else if (kind.key == "unlifted") {
      const auto entry = required_address(kind, t, "address");
      const auto reason = text_of(kind, t, "reason", false);
      if (!entry || !check_code_address(*t.get("address"), *entry)) return;
      const std::string why = reason ? formatf("left unlifted by the lift configuration: %s", reason->c_str())
                                     : std::string("left unlifted by the lift configuration");
      claim_body(t, *entry,
                 formatf("void sub_%08x(CpuState *c) {\n    recomp_unimplemented(c, 0x%08xu, \"%s\");\n}\n\n", *entry,
                         *entry, escape_c(why).c_str()));
    } else if (kind.key == "replace") {
      const auto entry = required_address(kind, t, "address");
      auto body = text_of(kind, t, "body", true);
      if (!entry || !body || !check_code_address(*t.get("address"), *entry)) return;
      if (!body->empty() && body->back() != '\n') *body += '\n';
      claim_body(t, *entry, formatf("void sub_%08x(CpuState *c) {\n%s}\n\n", *entry, body->c_str()));
    } else if (kind.key == "patch") {
      read_patch(kind, t);
    } else if (kind.key == "nonlocal") {
      read_address_list(t, "setjmp", config.setjmp_like);
      read_address_list(t, "longjmp", config.longjmp_like);
    }
  }

  void read_address_list(const toml::table& t, std::string_view key, std::vector<uint32_t>& out) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return;
    const toml::array* list = node->as_array();
    if (list == nullptr) {
      problem(where(node->source()), formatf("'%s' must be an array of addresses", std::string(key).c_str()));
      return;
    }
    for (const toml::node& item : *list) {
      if (const auto a = address_of(item, key); a && check_code_address(item, *a)) out.push_back(*a);
    }
  }

  void read_patch(const TableKind& kind, const toml::table& t) {
    PatchEntry row{};
    bool bad = false;
    const auto function = required_address(kind, t, "function");
    if (function && !check_code_address(*t.get("function"), *function)) bad = true;
    if (const auto address = optional_address(t, "address", bad)) row.trigger.addresses[0] = *address;
    if (const toml::node* list = t.get("addresses")) {
      const toml::array* a = list->as_array();
      if (t.get("address") != nullptr) {
        problem(where(list->source()), "a patch gives 'address' or 'addresses', not both");
        bad = true;
      } else if (a == nullptr || a->empty() || a->size() > 2) {
        problem(where(list->source()), "'addresses' must be an array of one or two addresses");
        bad = true;
      } else {
        for (size_t i = 0; i < a->size(); ++i) {
          const auto v = address_of(*a->get(i), "addresses");
          bad = bad || !v;
          if (v) row.trigger.addresses[i] = *v;
        }
      }
    }
    if (row.trigger.addresses[0] == 0 && (t.get("address") != nullptr || t.get("addresses") != nullptr) && !bad) {
      problem(where(t.source()), "a patch's address must not be 0");
      bad = true;
    }
    if (const auto m = text_of(kind, t, "mnemonic", false)) {
      if (const auto found = mnemonic_by_name(*m)) {
        row.trigger.mnemonic = *found;
      } else {
        problem(where(t.get("mnemonic")->source()), formatf("unknown mnemonic '%s'", m->c_str()));
        bad = true;
      }
    }
    if (const auto r = text_of(kind, t, "register", false)) {
      if (const auto found = reg_by_name(*r)) {
        row.trigger.reg0 = *found;
      } else {
        problem(where(t.get("register")->source()), formatf("unknown register '%s'", r->c_str()));
        bad = true;
      }
    }
    row.trigger.displacement = optional_address(t, "displacement", bad);
    const auto kind_text = text_of(kind, t, "kind", true);
    if (kind_text && *kind_text != "before" && *kind_text != "instead") {
      problem(where(t.get("kind")->source()), "'kind' must be \"before\" or \"instead\"");
      bad = true;
    }
    auto text = text_of(kind, t, "text", true);
    if (!function || !kind_text || !text || bad) return;
    if (!text->empty() && text->back() != '\n') *text += '\n';
    row.entry_va = *function;
    row.kind = *kind_text == "before" ? PatchKind::Before : PatchKind::Instead;
    config.tables.patch_texts.push_back(std::make_unique<std::string>(std::move(*text)));
    row.text = *config.tables.patch_texts.back();
    config.tables.patches.push_back(row);
  }

  // Function extents, single entries and data ranges may not share an address.
  void check_ranges() {
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) {
      return std::tie(a.start, a.at.line, a.at.column) < std::tie(b.start, b.at.line, b.at.column);
    });
    for (size_t i = 1; i < ranges_.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const Range& a = ranges_[j];
        const Range& b = ranges_[i];
        if (b.start >= a.end) continue;
        problem(b.at, formatf("the %s 0x%08x-0x%08x overlaps the %s 0x%08x-0x%08x (line %u)", b.what, b.start, b.end,
                              a.what, a.start, a.end, a.at.line));
      }
    }
  }

 private:
  struct Range {
    uint32_t start, end;
    Located at;
    const char* what;
  };
  const PeImage& image_;
  std::vector<Range> ranges_;
  struct Claim {
    Located at;
    uint32_t entry;
    std::string text;
  };
  std::vector<Claim> claims_;
};

}  // namespace

std::string content_digest(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char ch : text) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001b3ull;
  }
  return formatf("fnv1a64:%016llx", static_cast<unsigned long long>(h));
}

std::variant<LiftConfig, ConfigError> parse_lift_config(std::string_view text, const std::string& path,
                                                        const PeImage& image) {
  toml::parse_result parsed = toml::parse(text, std::string_view(path));
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    return ConfigError{formatf("%s:%u:%u: %s\n", path.c_str(), static_cast<unsigned>(e.source().begin.line),
                               static_cast<unsigned>(e.source().begin.column), std::string(e.description()).c_str())};
  }
  Reader reader(image);
  reader.read(parsed.table());
  if (!reader.problems.empty()) {
    std::stable_sort(reader.problems.begin(), reader.problems.end(), [](const Problem& a, const Problem& b) {
      return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    std::string message;
    for (const Problem& p : reader.problems) appendf(message, "%s:%u:%u: %s\n", path.c_str(), p.line, p.column, p.what.c_str());
    return ConfigError{message};
  }
  LiftConfig config = std::move(reader.config);
  config.tables.digest = content_digest(text);
  return config;
}

std::vector<std::pair<uint32_t, uint32_t>> never_code_ranges(const LiftConfig& config) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const AddressRange& d : config.data) out.emplace_back(d.start, d.end);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<FunctionRange> apply_lift_config(const PeImage& image, const std::vector<FunctionRange>& discovered,
                                             const LiftConfig& config) {
  std::map<uint32_t, uint32_t> ends;  // entry -> end
  for (const FunctionRange& f : discovered) ends.emplace(f.entry, f.end);
  // A new entry runs to the end of its section's code, then is cut at the next entry.
  const auto add = [&](uint32_t entry) {
    if (ends.count(entry) != 0) return;
    const PeSection* s = image.executable_section_of(entry);
    if (s == nullptr) return;
    ends.emplace(entry, static_cast<uint32_t>(std::min<uint64_t>(
                            static_cast<uint64_t>(s->va) + std::min(s->virtual_size, s->raw_size), 0xFFFFFFFFu)));
  };
  for (const ConfigFunction& f : config.functions) add(f.entry);
  for (const auto& [entry, body] : config.tables.bodies) add(entry);
  for (const PatchEntry& p : config.tables.patches) add(p.entry_va);
  std::vector<AddressRange> holes = config.data;  // no entry inside these
  for (const ConfigFunction& f : config.functions) {
    if (f.end) holes.push_back({f.entry + 1, *f.end});
  }
  for (const AddressRange& h : holes) ends.erase(ends.lower_bound(h.start), ends.lower_bound(h.end));
  for (const ConfigFunction& f : config.functions) {
    if (f.end) ends[f.entry] = *f.end;
  }
  std::vector<uint32_t> data_starts;
  for (const AddressRange& d : config.data) data_starts.push_back(d.start);
  std::sort(data_starts.begin(), data_starts.end());

  std::vector<FunctionRange> out;
  out.reserve(ends.size());
  for (auto it = ends.begin(); it != ends.end(); ++it) {
    uint32_t end = it->second;
    if (const auto next = std::next(it); next != ends.end()) end = std::min(end, next->first);
    if (const auto d = std::upper_bound(data_starts.begin(), data_starts.end(), it->first); d != data_starts.end()) {
      end = std::min(end, *d);
    }
    if (end > it->first) out.push_back({it->first, end});
  }
  return out;
}

}  // namespace umbra
