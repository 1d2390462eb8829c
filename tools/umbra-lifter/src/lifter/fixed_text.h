// Translations that are one fixed text per mnemonic (flag moves, x87 constants and
// control forms, ...), kept as tables by the families that have them.
#pragma once

#include <span>
#include <string>

#include "decode/decoder.h"

namespace umbra {

struct FixedText {
  Mnemonic mnemonic;
  const char* text;
};

// Appends the text that `table` lists for `m`; false when it lists none.
inline bool append_fixed_text(std::string& out, std::span<const FixedText> table, Mnemonic m) {
  for (const FixedText& f : table) {
    if (f.mnemonic == m) {
      out += f.text;
      return true;
    }
  }
  return false;
}

}  // namespace umbra
