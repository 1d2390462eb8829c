#include "pipeline.h"

#include <system_error>
#include <thread>

namespace umbra {

void send_msg(PipelineChannel& channel, PipelineMsg msg) {
  std::lock_guard<std::mutex> lock(channel.mutex);
  channel.queue.push_back(std::move(msg));
}

// Moving the messages out and clearing the queue happen under one lock, so a message sent
// meanwhile lands wholly before or after this batch. The caller handles the batch without holding
// up senders.
std::vector<PipelineMsg> take_msgs(PipelineChannel& channel) {
  std::lock_guard<std::mutex> lock(channel.mutex);
  std::vector<PipelineMsg> out(std::make_move_iterator(channel.queue.begin()),
                               std::make_move_iterator(channel.queue.end()));
  channel.queue.clear();
  return out;
}

bool is_running(const PipelineState& pipeline) { return pipeline.running->load(); }

std::optional<BuildStep> lift_step(const LauncherConfig& config, const EnvStatus& env,
                                   const std::optional<fs::path>& exe_path) {
  if (!env.game_exe) return std::nullopt;
  const fs::path repo = absolute_path(text_path(config.repo_dir));
  const std::string generated = path_text(repo / "generated");
  BuildStep step;
  step.title = lift_step_title;
  if (auto lifter = find_prebuilt_lifter(repo, exe_path)) {
    step.program = path_text(*lifter);
    step.cwd = repo;
  } else {
    step.program = lifter_build_tool;
    step.args = lifter_build_tool_args();
    step.cwd = lifter_source_dir(repo);
  }
  step.args.emplace_back("--input");
  step.args.push_back(path_text(absolute_path(text_path(*env.game_exe))));
  step.args.emplace_back("--out");
  step.args.push_back(generated);
  for (std::string& arg : lift_extra_args(repo, wanted_form(config))) {
    step.args.push_back(std::move(arg));
  }
  step.records = {{text_path(*env.game_exe), repo / "generated" / lifted_input_name},
                  {lift_config_path(repo), repo / "generated" / lifted_config_name}};
  return step;
}

LiftForm wanted_form(const LauncherConfig& config) {
  return config.registers_in_locals ? LiftForm::registers_in_locals : LiftForm::specified;
}

bool form_differs(const LauncherConfig& config) {
  const fs::path generated = absolute_path(text_path(config.repo_dir)) / "generated";
  return lifted_form(generated) != wanted_form(config);
}

bool lift_needed(const LauncherConfig& config, const EnvStatus& env) {
  if (!env.generated_ok || form_differs(config)) return true;
  const fs::path repo = absolute_path(text_path(config.repo_dir));
  const fs::path generated = repo / "generated";
  if (lift_config_changed(repo, generated)) return true;
  const fs::path record = generated / lifted_input_name;
  return env.game_exe && is_file(record) && !same_input(text_path(*env.game_exe), record);
}

// clang is used only when it is both wanted and present. With clang switched off and no gcc, the
// result is the system's "cc" and "c++", even if clang was found.
std::pair<std::string, std::string> compiler_pair(const LauncherConfig& config,
                                                  const EnvStatus& env) {
  if (config.use_clang && env.clang_ok) return {"clang", "clang++"};
  if (env.gcc_ok) return {"gcc", "g++"};
  return {"cc", "c++"};
}

unsigned processor_count() {
  const unsigned n = usable_processors();
  return n == 0 ? 4 : n;
}

namespace {

// The compiler caches looked for on PATH, in this order, when no launcher command is set.
constexpr const char* compiler_caches[] = {"ccache", "sccache"};

std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  for (char c : command) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Where a launcher program is: a path as given when it is a file, else looked up on PATH.
std::optional<fs::path> locate_program(const std::string& program) {
  if (program.find('/') != std::string::npos || program.find('\\') != std::string::npos) {
    if (is_file(text_path(program))) return text_path(program);
    return std::nullopt;
  }
  return find_on_path(program);
}

// The launcher's command words, and whether its program is there.
struct LauncherChoice {
  std::vector<std::string> words;  // empty: none
  std::optional<fs::path> program;
  bool configured = false;         // named in the settings (else a cache found on PATH)
  std::string name;                // what the checklist calls it
};

LauncherChoice choose_launcher(const LauncherConfig& config) {
  LauncherChoice choice;
  if (!config.use_compiler_launcher) return choice;
  choice.words = command_words(config.compiler_launcher);
  if (!choice.words.empty()) {
    choice.configured = true;
    for (const std::string& word : choice.words) {
      if (!choice.name.empty()) choice.name += ' ';
      choice.name += word;
    }
    choice.program = locate_program(choice.words.front());
    return choice;
  }
  for (const char* cache : compiler_caches) {
    if (auto found = find_on_path(cache)) {
      choice.words = {path_text(*found)};
      choice.program = found;
      choice.name = cache;
      return choice;
    }
  }
  return choice;
}

}  // namespace

std::string compiler_launcher_list(const LauncherConfig& config) {
  std::string list;
  for (const std::string& word : choose_launcher(config).words) {
    if (!list.empty()) list += ';';
    list += word;
  }
  return list;
}

ToolCheck compiler_launcher_row(const LauncherConfig& config) {
  if (!config.use_compiler_launcher) return {compiler_launcher_label, "off (in the settings)", true};
  const LauncherChoice choice = choose_launcher(config);
  if (choice.words.empty()) {
    return {compiler_launcher_label, "none (optional: ccache or sccache on PATH)", true};
  }
  if (!choice.program) {
    return {compiler_launcher_label, choice.words.front() + " not found in PATH", false};
  }
  return {compiler_launcher_label, choice.name + " (" + path_text(*choice.program) + ")", true};
}

std::vector<BuildStep> build_steps(const LauncherConfig& config, const EnvStatus& env) {
  const auto [cc, cxx] = compiler_pair(config, env);
  const std::string jobs =
      std::to_string(static_cast<unsigned long long>(processor_count()) + config.extra_jobs);
  const fs::path repo = absolute_path(text_path(config.repo_dir));
  const std::string launcher = compiler_launcher_list(config);
  BuildStep configure{configure_step_title,
                      "cmake",
                      {"-B", "build", "-G", "Ninja", "-DCMAKE_C_COMPILER=" + cc,
                       "-DCMAKE_CXX_COMPILER=" + cxx, "-DCMAKE_BUILD_TYPE=" + config.build_type,
                       "-DCMAKE_C_COMPILER_LAUNCHER=" + launcher,
                       "-DCMAKE_CXX_COMPILER_LAUNCHER=" + launcher},
                      repo,
                      {},
                      {}};
  BuildStep compile{"Compile umbra_recomp (-j" + jobs + ")",
                    "cmake",
                    {"--build", "build", "-j" + jobs},
                    repo,
                    {},
                    {}};
  return {std::move(configure), std::move(compile)};
}

// The arguments are joined with spaces and without quoting: the line is for reading in the log and
// is not what gets executed.
std::string step_header(const BuildStep& step) {
  std::string joined;
  for (std::size_t i = 0; i < step.args.size(); ++i) {
    if (i) joined += ' ';
    joined += step.args[i];
  }
  return "\n=== " + step.title + " ===\n$ " + step.program + " " + joined + "\n";
}

namespace {

PipelineMsg line_msg(std::string text) { return {PipelineMsg::Kind::Line, std::move(text), false}; }

// Cuts a stream into console entries: one per line, without its "\n" or "\r\n". A line that
// is not valid UTF-8 ends what is sent. A line longer than entry_cap is sent cut (its dropped
// part is still checked for UTF-8), so no line, however long, is held whole.
class LineSplitter {
 public:
  explicit LineSplitter(std::shared_ptr<PipelineChannel> channel) : channel_(std::move(channel)) {}

  bool stopped() const { return stopped_; }

  void feed(std::string_view piece) {
    while (!piece.empty() && !stopped_) {
      const std::size_t nl = piece.find('\n');
      std::string_view part = piece.substr(0, nl);
      // The "\r" of a "\r\n" is no part of the line (nor of its length).
      if (nl != std::string_view::npos && !part.empty() && part.back() == '\r') {
        part.remove_suffix(1);
      }
      take(part);
      if (nl == std::string_view::npos) break;
      end_line(true);
      piece.remove_prefix(nl + 1);
    }
  }

  // The end of the stream: an unfinished last line is sent as it is.
  void finish() {
    if (!stopped_ && (!line_.empty() || cut_)) end_line(false);
  }

 private:
  void take(std::string_view part) {
    if (!cut_) {
      if (line_.size() + part.size() <= entry_cap) {
        line_.append(part);
        return;
      }
      const std::size_t room = entry_cap - line_.size();
      line_.append(part.substr(0, room));
      part.remove_prefix(room);
      // The kept part ends with whole characters; a started one moves to the dropped part.
      const std::size_t unfinished = utf8_unfinished_suffix(line_);
      dropped_.assign(line_, line_.size() - unfinished, unfinished);
      line_.resize(line_.size() - unfinished);
      cut_ = true;
      if (!is_valid_utf8(line_)) {
        stopped_ = true;
        return;
      }
    }
    dropped_.append(part);
    const std::size_t unfinished = utf8_unfinished_suffix(dropped_);
    if (!is_valid_utf8(std::string_view(dropped_).substr(0, dropped_.size() - unfinished))) {
      stopped_ = true;
      return;
    }
    dropped_.erase(0, dropped_.size() - unfinished);
  }

  void end_line(bool ended_by_line_feed) {
    std::string line = std::move(line_);
    line_.clear();
    if (cut_) {
      cut_ = false;
      if (!dropped_.empty()) {  // a character the line's end left unfinished
        stopped_ = true;
        return;
      }
      line += entry_cut_mark;
    } else {
      if (ended_by_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
      if (!is_valid_utf8(line)) {
        stopped_ = true;
        return;
      }
    }
    send_msg(*channel_, line_msg(std::move(line)));
  }

  std::shared_ptr<PipelineChannel> channel_;
  std::string line_;     // the line so far, at most entry_cap bytes
  bool cut_ = false;     // the line passed the cap
  std::string dropped_;  // the start of an unfinished character in the dropped part
  bool stopped_ = false;
};

// Sends the stream line by line. After a line that is not valid UTF-8 the rest is still read
// and dropped, so the child never finds its output closed under it.
void read_lines(PipeEnd pipe, std::shared_ptr<PipelineChannel> channel) {
  LineSplitter splitter(std::move(channel));
  char buffer[reader_buffer_size];
  for (;;) {
    auto n = read_pipe(pipe, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    if (!splitter.stopped()) splitter.feed(std::string_view(buffer, *n));
  }
  splitter.finish();
}

struct StepOutcome {
  bool ok = false;
  std::string failure;  // the run's final message when not ok
};

StepOutcome run_step(const BuildStep& step, const std::shared_ptr<PipelineChannel>& channel,
                     const std::shared_ptr<ChildSlot>& slot, const std::atomic<bool>& cancel) {
  send_msg(*channel, {PipelineMsg::Kind::Step, step.title, false});
  send_msg(*channel, line_msg(step_header(step)));

  ProcessSpec spec;
  spec.program = step.program;
  spec.args = step.args;
  spec.cwd = step.cwd;
  spec.env = step.env;
  spec.carry_on_without_reader = step.outlives_launcher;
  spec.stdin_mode = StdioMode::Inherit;
  spec.stdout_mode = StdioMode::Pipe;
  spec.stderr_mode = StdioMode::Pipe;
  StartResult started = start_process(spec);
  if (!started.child) {
    std::string message = "Failed to start '" + step.program + "': " + started.error;
    send_msg(*channel, line_msg("[error] " + message));
    return {false, message};
  }
  PipeEnd out = std::move(started.child->stdout_pipe);
  PipeEnd err = std::move(started.child->stderr_pipe);
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->child = std::move(started.child);
    // A cancel that came after the check before this step but before the child was in the
    // slot found nothing to kill: the child is stopped here instead.
    if (cancel.load()) kill_process(*slot->child);
  }

  std::thread readers[2];
  std::string thread_error;
  try {
    readers[0] = std::thread(read_lines, std::move(out), channel);
    readers[1] = std::thread(read_lines, std::move(err), channel);
  } catch (const std::system_error& e) {
    // Without its readers the child could block on a full pipe: stop it.
    thread_error = e.what();
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->child) kill_process(*slot->child);
  }
  for (auto& r : readers) {
    if (r.joinable()) r.join();
  }

  std::optional<ChildProcess> child;
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    child = std::move(slot->child);
    slot->child.reset();
  }
  if (!thread_error.empty()) {
    if (child) wait_process(*child);
    std::string message = "Failed to start a reader thread for '" + step.program + "': " +
                          thread_error;
    send_msg(*channel, line_msg("[error] " + message));
    return {false, message};
  }
  if (!child) return {false, step.title + " failed"};
  WaitResult waited = wait_process(*child);
  if (!waited.status) {
    std::string message = "Failed to start '" + step.program + "': " + waited.error;
    send_msg(*channel, line_msg("[error] " + message));
    return {false, message};
  }
  if (!exited_ok(*waited.status)) return {false, step.title + " failed"};
  for (const auto& [input, record] : step.records) record_input_or_none(input, record);
  return {true, {}};
}

void run_worker(std::vector<BuildStep> steps, std::shared_ptr<PipelineChannel> channel,
                std::shared_ptr<std::atomic<bool>> running,
                std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<ChildSlot> slot,
                std::optional<BuildLock> lock) {
  StepOutcome outcome{true, {}};
  for (const BuildStep& step : steps) {
    if (cancel->load()) {
      outcome = {false, cancelled_text};
      break;
    }
    outcome = run_step(step, channel, slot, *cancel);
    if (!outcome.ok) break;
  }
  lock.reset();
  // The completion goes into the queue before the run counts as over, so a window that sees
  // the flag clear finds the completion already waiting (it reads the flag before the queue).
  send_msg(*channel,
           {PipelineMsg::Kind::Done, outcome.ok ? completed_text : outcome.failure, outcome.ok});
  running->store(false);
}

}  // namespace

bool start_pipeline(PipelineState& pipeline, std::vector<BuildStep> steps, std::string* error,
                    std::optional<BuildLock> lock) {
  if (pipeline.running->load() || steps.empty()) return false;
  auto channel = std::make_shared<PipelineChannel>();
  // Messages of the previous run that were not taken yet (its completion) stay in front.
  if (pipeline.receiver) {
    for (PipelineMsg& msg : take_msgs(*pipeline.receiver)) channel->queue.push_back(std::move(msg));
  }
  pipeline.receiver = channel;
  pipeline.running->store(true);
  pipeline.cancel->store(false);
  pipeline.current_step = steps.front().title;
  try {
    std::thread(run_worker, std::move(steps), channel, pipeline.running, pipeline.cancel,
                pipeline.child, std::move(lock))
        .detach();
  } catch (const std::system_error& e) {
    pipeline.running->store(false);
    pipeline.current_step.clear();
    if (error) *error = std::string("Failed to start the build worker: ") + e.what();
    return false;
  }
  return true;
}

void cancel_pipeline(PipelineState& pipeline) {
  // The flag is set before the slot is locked. Either this function finds the child in the slot,
  // or run_step, which fills the slot under the same lock, sees the flag and stops the child
  // itself.
  pipeline.cancel->store(true);
  std::lock_guard<std::mutex> lock(pipeline.child->mutex);
  if (pipeline.child->child) kill_process(*pipeline.child->child);
}

void append_log(std::vector<std::string>& log, std::string entry) {
  // At the cap, the new entry is added and the oldest log_trim entries go together, which avoids
  // shifting the list for every line. A cap of 100 and a trim of 20, for example, would leave 81
  // entries.
  const bool full = log.size() >= log_cap;
  log.push_back(std::move(entry));
  if (full) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log_trim));
}

}  // namespace umbra
