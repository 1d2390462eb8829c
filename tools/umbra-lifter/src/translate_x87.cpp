// Placeholder until this family's translations land: every mnemonic of the family
// stays a stub line.
#include "translate.h"

namespace umbra {

std::span<const FamilyEntry> x87_family() { return {}; }

}  // namespace umbra
