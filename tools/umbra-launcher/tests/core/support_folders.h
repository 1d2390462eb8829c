// Test support: project folders, game folders and a sandboxed home for the searches.
#pragma once

#include <string>

#include "support_env.h"
#include "support_fs.h"

namespace umbra::test {

// The two files that make a project folder.
inline void make_project(const fs::path& dir) {
  write_file(dir / "CMakeLists.txt", "project(umbra_recomp C)\n");
  write_file(dir / "runtime" / "shaders" / "umbra.vert", "#version 450\n");
}

// A game folder: the executable under `exe_name` and a data folder.
inline void make_game(const fs::path& dir, const std::string& exe_name = "VAULTEX.EXE") {
  write_file(dir / exe_name, "MZ");
  make_dirs(dir / "Data");
}

// A sandbox for the searches: HOME points at an empty `home`, USERPROFILE is unset, and the
// working folder is an empty `cwd` (the Windows-style fixed folders are relative names here).
class Sandbox {
 public:
  Sandbox() {
    make_dirs(home());
    make_dirs(cwd());
    env_.set("HOME", home().string()).set("USERPROFILE", std::nullopt);
    cwd_scope_.emplace(cwd());
  }

  fs::path home() const { return root_ / "home"; }
  fs::path cwd() const { return root_ / "cwd"; }
  const TempDir& root() const { return root_; }
  ScopedEnv& env() { return env_; }

 private:
  TempDir root_;
  ScopedEnv env_;
  std::optional<ScopedCwd> cwd_scope_;
};

}  // namespace umbra::test
