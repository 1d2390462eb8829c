// Loops whose back edge crosses from one lifted C function to another: the bodies
// whose jumps by name (jumps, conditional jumps and the fall-through into the next
// function) can come back to themselves through other bodies.
#pragma once

#include "discover/entry_points.h"
#include "image/pe_image.h"
#include "lifter/translate.h"

namespace umbra {

// Every entry whose body lies on such a cycle, with that body: a discovered function's
// own body, or the shared body of a group of added entries. Hand-written bodies jump
// nowhere by name.
LoopBodies find_loop_bodies(const PeImage& image, const LiftPlan& plan);

}  // namespace umbra
