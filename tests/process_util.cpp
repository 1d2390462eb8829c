/*
 * Runs programs for the tests and keeps their files in one temporary root per process, which is
 * deleted at exit. A run sends the child's output to two files in a scratch folder, waits for it,
 * then reads both back into the result. Building a game is two such runs of cmake, configure and
 * then build. The scratch folder has a fixed name and is emptied at the start of each run, so runs
 * must not overlap within a process.
 */
#include "process_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace umbra_test {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::filesystem::path temp_dir(const std::string& name) {
  static const std::filesystem::path root = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "umbra-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    std::filesystem::path r = tmpl;
    static struct Cleanup {
      std::filesystem::path p;
      ~Cleanup() {
        // With an error code remove_all reports failure without throwing, which a destructor at
        // exit must not do.
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
      }
    } cleanup{r};
    return r;
  }();
  std::filesystem::path p = root / name;
  std::error_code ec;
  // Asking for the same name again empties the folder, so earlier contents are lost.
  std::filesystem::remove_all(p, ec);
  std::filesystem::create_directories(p);
  return p;
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::filesystem::path& cwd) {
  ProcessResult r;
  const std::filesystem::path dir = temp_dir("proc");
  const std::string out_path = (dir / "out").string(), err_path = (dir / "err").string();

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; e++) {
    const char* eq = std::strchr(*e, '=');
    if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) merged.erase(k);
    else merged[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // Pointers are taken only once the strings are all in place, since growing the vector would
  // leave them dangling.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int n = open("/dev/null", O_RDONLY);
    // The child leaves through _exit, which skips static destructors; a normal exit would delete
    // the parent's temporary root. 126 means the setup failed, 127 that execve did.
    if (o < 0 || e < 0 || n < 0) _exit(126);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  // Files, unlike pipes, cannot fill up and block a child whose parent is still waiting.
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

std::filesystem::path build_game(const std::filesystem::path& cmake, const std::filesystem::path& root,
                                 const std::filesystem::path& generated, const std::filesystem::path& build,
                                 const GameBuild& how, std::string& log) {
  // Each flag string is a single argument and no shell is involved, so spaces within c_flags need
  // no quoting.
  auto r = run_process({cmake.string(), "-S", root.string(), "-B", build.string(), "-G", "Ninja",
                        std::string("-DCMAKE_C_COMPILER=") + how.c_compiler,
                        std::string("-DCMAKE_BUILD_TYPE=") + how.build_type,
                        std::string("-DCMAKE_C_FLAGS=") + how.c_flags,
                        std::string("-DCMAKE_EXE_LINKER_FLAGS=") + how.c_flags,
                        "-DUMBRA_GENERATED_DIR=" + generated.string()},
                       {}, root);
  if (r.exit_code == 0) r = run_process({cmake.string(), "--build", build.string(), "-j", "4"}, {}, root);
  if (r.exit_code != 0) {
    log = r.out + r.err;
    return {};
  }
  return build / "umbra_recomp";
}

}  // namespace umbra_test
