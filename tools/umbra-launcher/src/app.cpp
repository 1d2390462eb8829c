#include "app.h"

#include "detect.h"
#include "launch.h"

namespace umbra {

namespace {

// The tool rows from the answers so far, and the compiler launcher's row after them.
void set_rows(LauncherApp& app) {
  set_tool_rows(app.env_status, app.config.repo_dir, app.tool_answers);
  app.env_status.checks.push_back(compiler_launcher_row(app.config));
}

// The folder rows now, the tool rows from the answers so far.
void check_folders(LauncherApp& app) {
  app.env_status = folder_status(app.config.repo_dir, app.config.game_dir);
  set_rows(app);
}

void start_probes(LauncherApp& app) {
  app.tool_answers = {};
  app.probe_round = start_probe_round();
}

}  // namespace

LauncherApp create_launcher_app() {
  LauncherApp app;
  app.config = load_config();
  start_probes(app);
  check_folders(app);
  return app;
}

void refresh_folders(LauncherApp& app) {
  if (!is_project_dir(text_path(app.config.repo_dir))) {
    if (auto found = find_project_dir()) app.config.repo_dir = path_text(*found);
  }
  check_folders(app);
}

void refresh_status(LauncherApp& app) {
  start_probes(app);
  refresh_folders(app);
}

bool pump_probes(LauncherApp& app) {
  if (!app.probe_round) return false;
  // Whether all had answered is read before the answers, so the last answer is never missed.
  const bool done = round_done(*app.probe_round);
  ToolAnswers answers = answers_so_far(*app.probe_round);
  if (answers != app.tool_answers) {
    app.tool_answers = std::move(answers);
    set_rows(app);
  }
  if (done) app.probe_round.reset();
  return !done;
}

void auto_detect_game_dir(LauncherApp& app) {
  auto found = detect_game_install();
  if (!found) {
    app.status_line = StatusLine{false, "Could not auto-detect Gloamhold 2 in Steam/GOG libraries."};
    return;
  }
  app.config.game_dir = path_text(*found);
  save_config(app.config);
  refresh_folders(app);
  app.status_line = StatusLine{true, "Auto-detected UMBRA at " + app.config.game_dir};
}

bool pump_pipeline(LauncherApp& app) {
  const bool was_running = is_running(app.pipeline);
  if (!app.pipeline.receiver) return was_running;
  for (PipelineMsg& msg : take_msgs(*app.pipeline.receiver)) {
    switch (msg.kind) {
      case PipelineMsg::Kind::Step:
        app.pipeline.current_step = std::move(msg.text);
        break;
      case PipelineMsg::Kind::Line:
        append_log(app.log_lines, std::move(msg.text));
        break;
      case PipelineMsg::Kind::Done:
        app.pipeline.current_step.clear();
        app.log_lines.push_back("\n[done] " + msg.text);
        app.status_line = StatusLine{msg.ok, std::move(msg.text)};
        refresh_folders(app);
        break;
    }
  }
  return was_running;
}

void start_app_run(LauncherApp& app, std::vector<BuildStep> steps, bool to_console,
                   std::optional<BuildLock> lock) {
  app.status_line.reset();
  if (to_console) app.tab = LauncherTab::BuildConsole;
  std::string error;
  if (!start_pipeline(app.pipeline, std::move(steps), &error, std::move(lock)) && !error.empty()) {
    app.status_line = StatusLine{false, error};
  }
}

namespace {

// Starts a run that lifts or builds in the project folder, holding the project's build lock
// for its length. Another launcher's run on the same project is reported instead; a run of this
// window that is going on is left to start_pipeline, which ignores the new one.
void start_build_run(LauncherApp& app, std::vector<BuildStep> steps) {
  std::optional<BuildLock> lock;
  const fs::path repo = absolute_path(text_path(app.config.repo_dir));
  if (!is_running(app.pipeline) && is_project_dir(repo)) {
    LockAttempt attempt = try_lock_build(repo / "build");
    if (attempt.busy) {
      app.status_line = StatusLine{false, build_running_text};
      return;
    }
    lock = std::move(attempt.lock);
  }
  start_app_run(app, std::move(steps), true, std::move(lock));
}

}  // namespace

void build_everything(LauncherApp& app) {
  save_config(app.config);
  std::vector<BuildStep> steps;
  if (lift_needed(app.config, app.env_status)) {
    auto lift = lift_step(app.config, app.env_status);
    if (!lift) {
      app.status_line =
          StatusLine{false, "VAULTEX.EXE not found. Please select your Gloamhold 2 folder first."};
      return;
    }
    steps.push_back(std::move(*lift));
  }
  for (BuildStep& s : build_steps(app.config, app.env_status)) steps.push_back(std::move(s));
  start_build_run(app, std::move(steps));
}

void relift(LauncherApp& app) {
  save_config(app.config);
  auto lift = lift_step(app.config, app.env_status);
  if (!lift) {
    app.status_line = StatusLine{false, "VAULTEX.EXE not found in Game Directory."};
    return;
  }
  std::vector<BuildStep> steps;
  steps.push_back(std::move(*lift));
  start_build_run(app, std::move(steps));
}

void rebuild(LauncherApp& app) {
  save_config(app.config);
  if (app.env_status.generated_ok) {
    // Sources of the other form than the settings ask for are lifted again first.
    std::vector<BuildStep> steps;
    if (form_differs(app.config)) {
      if (auto lift = lift_step(app.config, app.env_status)) steps.push_back(std::move(*lift));
    }
    for (BuildStep& s : build_steps(app.config, app.env_status)) steps.push_back(std::move(s));
    start_build_run(app, std::move(steps));
  } else {
    app.status_line =
        StatusLine{false, "generated/recomp_tables.c missing — run Lift VAULTEX.EXE first."};
  }
}

void play(LauncherApp& app) {
  save_config(app.config);
  if (!is_file(built_game_path(text_path(app.config.repo_dir)))) {
    app.status_line = StatusLine{false, "Binary not built yet. Click 'Build Everything' first."};
    return;
  }
  std::vector<BuildStep> steps;
  steps.push_back(play_step(app.config));
  start_app_run(app, std::move(steps), false);
}

}  // namespace umbra
