// The launcher core's platform layer, by topic: text (text.h), the launcher's own process
// (environment.h), paths and files (paths.h).
#pragma once

#include "environment.h"
#include "paths.h"
#include "text.h"
