// Starting the built game from the window: its command line and its UMBRA_ variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pipeline.h"
#include "platform.h"
#include "settings.h"

namespace umbra {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The game's UMBRA_ variables for the settings, in their fixed order.
EnvList game_env(const LauncherConfig& config);

// The window's Play step: the built game with the renderer, the game folder and the movie
// switch, in the project folder, with game_env.
BuildStep play_step(const LauncherConfig& config);

}  // namespace umbra
