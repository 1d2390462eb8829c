/*
 * Chooses the home folder; a HOME that is not valid Unicode also falls through to USERPROFILE.
 */
#include "environment.h"

namespace umbra {

std::optional<std::string> home_text() {
  if (auto home = env_text("HOME")) return home;
  return env_text("USERPROFILE");
}

}  // namespace umbra
