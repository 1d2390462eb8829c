#include "lifter/translate.h"

#include <array>

namespace umbra {

namespace {

using DispatchTable = std::array<const FamilyEntry*, static_cast<size_t>(Mnemonic::COUNT)>;

DispatchTable build_dispatch() {
  DispatchTable table{};
  for (auto family : {integer_family(), control_family(), shift_family(), x87_family(),
                      string_family(), sse_move_family(), sse_float_family(), sse_compare_family(),
                      sse_convert_family(), sse_integer_family(), sse_control_family()}) {
    for (const FamilyEntry& entry : family) {
      const auto index = static_cast<size_t>(entry.mnemonic);
      if (index < table.size()) table[index] = &entry;
    }
  }
  return table;
}

const DispatchTable& dispatch() {
  static const DispatchTable table = build_dispatch();
  return table;
}

}  // namespace

const FamilyEntry* mnemonic_row(Mnemonic m) {
  const auto index = static_cast<size_t>(m);
  return index < dispatch().size() ? dispatch()[index] : nullptr;
}

bool translate_instruction(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  if (!insn.valid) return false;
  const FamilyEntry* entry = mnemonic_row(insn.mnemonic);
  if (entry == nullptr) return false;
  if (entry->fn == nullptr) {
    if (entry->text == nullptr) return false;
    out += entry->text;
    return true;
  }
  const size_t before = out.size();
  if (entry->fn(out, insn, ctx)) return true;
  out.resize(before);  // a translator that gave up leaves nothing behind
  return false;
}

}  // namespace umbra
