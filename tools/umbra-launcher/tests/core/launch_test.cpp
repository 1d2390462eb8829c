// The window's Play: the game's environment from the settings, and the one-step run.
#include "launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"
#include "pipeline_support_run.h"
#include "support_env.h"
#include "support_fs.h"
#include "support_tools.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// The list is compared whole, so names, values and order all count. Settings not assigned here
// appear with their defaults.
TEST(Launch, GameEnvironmentFollowsTheSettings) {
  LauncherConfig c;
  c.renderer = Renderer::OpenGL;
  // Both sizes lie outside the accepted range, one on each side: 100 is raised to 640 and 9999
  // lowered to 2160. The second half swaps the directions, so 5000x10 becomes 3840x480.
  c.res_width = 100;
  c.res_height = 9999;
  c.fullscreen = true;
  c.fps_limit = 144;
  c.msaa = 8;
  c.aniso = 2;
  c.custom_tex_dir = "  /tex dir \t";
  const EnvList expected = {
      {"UMBRA_RENDERER", "opengl"}, {"UMBRA_RES", "640x2160"},     {"UMBRA_FULLSCREEN", "1"},
      {"UMBRA_NOMOVIES", "0"},      {"UMBRA_FE2D", "0"},           {"UMBRA_FPS_LIMIT", "144"},
      {"UMBRA_FPS_HUD", "0"},       {"UMBRA_ENHANCEMENTS", "1"},   {"UMBRA_MSAA", "8"},
      {"UMBRA_ANISO", "2"},         {"UMBRA_SSAO", "1"},           {"UMBRA_BLOOM", "1"},
      {"UMBRA_RT", "1"},            {"UMBRA_PT", "0"},             {"UMBRA_REPLACE_TEXTURES", "1"},
      {"UMBRA_DUMP_TEXTURES", "0"}, {"UMBRA_NO_AUDIO", "0"},       {"UMBRA_TEX_DIR", "/tex dir"},
  };
  EXPECT_EQ(game_env(c), expected);
  c.renderer = Renderer::Vulkan;
  c.res_width = 5000;
  c.res_height = 10;
  // A folder of blanks trims to nothing, and its entry is then left out: 17 entries instead of 18.
  c.custom_tex_dir = "   ";
  const EnvList env = game_env(c);
  EXPECT_EQ(env.size(), 17u);
  EXPECT_EQ(env[0].second, "vulkan");
  EXPECT_EQ(env[1].second, "3840x480");
}

#ifndef _WIN32

TEST(Launch, PlayRunsTheGameAsAOneStepRun) {
  TempDir settings;
  // play() saves the settings, so this must be in place before the call to keep launcher.json
  // inside the temporary folder.
  ScopedEnv data("RECOMPLAUNCHER_DATA", settings.path().string());
  TempDir repo;
  test::write_script(repo / "build" / "umbra_recomp",
              "echo \"args $*\"; echo \"res $UMBRA_RES rt $UMBRA_RT\"; echo \"cwd $(pwd)\"; exit 5");
  LauncherApp app;
  app.config.repo_dir = repo.path().string();
  app.config.game_dir = "/games/G 2";
  app.config.renderer = Renderer::OpenGL;
  app.config.skip_movies = true;
  app.config.ray_tracing = false;
  app.status_line = StatusLine{true, "old"};
  play(app);
  // Checked before the first pump, because the completion applied while pumping sets a new status
  // line.
  EXPECT_EQ(app.status_line, std::nullopt);
  EXPECT_EQ(app.tab, LauncherTab::SetupPlay);
  EXPECT_TRUE(fs::exists(settings / "launcher.json"));
  ASSERT_TRUE(test::pump_until_done(app));
  const std::string exe = (repo / "build" / "umbra_recomp").string();
  // Renderer and movie skipping reach the game as arguments, resolution and ray tracing through
  // the environment. The script's exit code 5 makes the run end as failed.
  const std::vector<std::string> expected = {
      "\n=== Running Gloamhold 2 ===\n$ " + exe + " --opengl --game-dir /games/G 2 -nomovies\n",
      "args --opengl --game-dir /games/G 2 -nomovies",
      "res 1024x768 rt 0",
      "cwd " + repo.path().string(),
      "\n[done] Running Gloamhold 2 failed",
  };
  // Skips the two welcome lines at the start of the log.
  EXPECT_EQ(std::vector<std::string>(app.log_lines.begin() + 2, app.log_lines.end()), expected);
  EXPECT_EQ(app.status_line, (StatusLine{false, "Running Gloamhold 2 failed"}));
}

#endif  // !_WIN32

}  // namespace
}  // namespace umbra
