// Loops whose back edge crosses from one lifted C function to another.
#pragma once

#include <cstddef>
#include <vector>

namespace umbra {

// `jumps[i]` lists the bodies that body i jumps to by name. A body lies on a cycle of
// such jumps when its strongly connected component has more than one body or it jumps
// to itself; the result says which do.
std::vector<bool> on_jump_cycles(const std::vector<std::vector<size_t>>& jumps);

}  // namespace umbra
