// Test support: fake command-line tools (small shell scripts) in a folder put on PATH.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support_env.h"
#include "support_fs.h"

namespace umbra::test {

// An executable script at `file` running `body` under /bin/sh.
inline void write_script(const fs::path& file, std::string_view body) {
  write_file(file, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A folder of fake tools. While `only_on_path` is in effect, PATH holds this folder alone, so
// every real tool is missing unless faked here.
class FakeTools {
 public:
  const fs::path& dir() const { return dir_.path(); }

  // An executable script `name` running `body` under /bin/sh.
  fs::path add(const std::string& name, std::string_view body) {
    const fs::path file = dir_ / name;
    write_script(file, body);
    return file;
  }

  // A tool that prints `line` (and a second line) and exits with 0, like `--version`.
  fs::path add_version(const std::string& name, const std::string& line) {
    return add(name, "printf '%s\\n' '" + line + "' 'second line'");
  }

  void only_on_path(ScopedEnv& env) const { env.set("PATH", dir().string()); }

 private:
  TempDir dir_;
};

}  // namespace umbra::test
