/*
 * Translates the launcher's settings into what the game reads at its start: environment variables
 * and a command line. play_step puts both into one BuildStep and starts nothing itself; the caller
 * runs the step.
 */
#include "launch.h"

#include <algorithm>

#include "env_check.h"

namespace umbra {

namespace {

const char* flag01(bool b) { return b ? "1" : "0"; }

}  // namespace

EnvList game_env(const LauncherConfig& c) {
  // Settings outside the allowed range are pulled to the nearest bound here, so the stored
  // configuration stays as it is.
  const uint32_t w = std::clamp(c.res_width, res_width_min, res_width_max);
  const uint32_t h = std::clamp(c.res_height, res_height_min, res_height_max);
  EnvList env = {
      {"UMBRA_RENDERER", c.renderer == Renderer::OpenGL ? "opengl" : "vulkan"},
      {"UMBRA_RES", std::to_string(w) + "x" + std::to_string(h)},
      {"UMBRA_FULLSCREEN", flag01(c.fullscreen)},
      {"UMBRA_NOMOVIES", flag01(c.skip_movies)},
      {"UMBRA_FE2D", flag01(c.force_2d_menu)},
      {"UMBRA_FPS_LIMIT", std::to_string(c.fps_limit)},
      {"UMBRA_FPS_HUD", flag01(c.show_fps_hud)},
      {"UMBRA_ENHANCEMENTS", flag01(c.enhancements_enabled)},
      {"UMBRA_MSAA", std::to_string(c.msaa)},
      {"UMBRA_ANISO", std::to_string(c.aniso)},
      {"UMBRA_SSAO", flag01(c.ssao)},
      {"UMBRA_BLOOM", flag01(c.bloom)},
      {"UMBRA_RT", flag01(c.ray_tracing)},
      {"UMBRA_PT", flag01(c.path_tracing)},
      {"UMBRA_REPLACE_TEXTURES", flag01(c.replace_textures)},
      {"UMBRA_DUMP_TEXTURES", flag01(c.dump_textures)},
      {"UMBRA_NO_AUDIO", flag01(c.no_audio)},
  };
  std::string tex = trim_space(c.custom_tex_dir);
  // The variable is left out, not set to an empty value, when the folder is blank or only spaces.
  if (!tex.empty()) env.emplace_back("UMBRA_TEX_DIR", std::move(tex));
  return env;
}

BuildStep play_step(const LauncherConfig& config) {
  // Both folders are made absolute because the game runs with the project folder as its working
  // folder; a relative game folder would otherwise be resolved against that one.
  const fs::path repo = absolute_path(text_path(config.repo_dir));
  BuildStep step;
  step.title = "Running Gloamhold 2";
  step.program = path_text(built_game_path(repo));
  // The renderer is also in UMBRA_RENDERER; both test for OpenGL and otherwise say Vulkan, so keep
  // the two choices in step.
  step.args = {config.renderer == Renderer::OpenGL ? "--opengl" : "--vulkan", "--game-dir",
               path_text(absolute_path(text_path(config.game_dir)))};
  if (config.skip_movies) step.args.emplace_back("-nomovies");
  step.cwd = repo;
  step.env = game_env(config);
  // Closing the window leaves a running game running; it then prints into the void.
  step.outlives_launcher = true;
  return step;
}

}  // namespace umbra
