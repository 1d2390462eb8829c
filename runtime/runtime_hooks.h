/*
 * Declares the initialiser that takes the start-up settings, passed read-only.
 */
#ifndef UMBRA_RUNTIME_HOOKS_H
#define UMBRA_RUNTIME_HOOKS_H

#include "runtime_settings.h"

void runtime_hooks_init(const RuntimeSettings *s);

#endif
