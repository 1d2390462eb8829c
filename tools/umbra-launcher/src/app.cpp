/*
 * Fills the launcher's state from the saved settings and runs check_environment again after it
 * looks for or changes a folder, so that env_status matches the folders in config.
 */
#include "app.h"

#include "detect.h"

namespace umbra {

LauncherApp create_launcher_app() {
  LauncherApp app;
  app.config = load_config();
  app.env_status = check_environment(app.config.repo_dir, app.config.game_dir);
  return app;
}

void refresh_status(LauncherApp& app) {
  if (!is_project_dir(text_path(app.config.repo_dir))) {
    if (auto found = find_project_dir()) app.config.repo_dir = path_text(*found);
  }
  app.env_status = check_environment(app.config.repo_dir, app.config.game_dir);
}

void auto_detect_game_dir(LauncherApp& app) {
  auto found = detect_game_install();
  if (!found) {
    app.status_line = StatusLine{false, "Could not auto-detect Gloamhold 2 in Steam/GOG libraries."};
    return;
  }
  // Stored before refresh_status, which checks the folders that app.config holds at that moment.
  app.config.game_dir = path_text(*found);
  save_config(app.config);
  refresh_status(app);
  app.status_line = StatusLine{true, "Auto-detected UMBRA at " + app.config.game_dir};
}

}  // namespace umbra
