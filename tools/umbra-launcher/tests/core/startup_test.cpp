// The start-up change of PATH.
#include "main/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"
#include "support_fs.h"

namespace umbra {
namespace {

using test::TempDir;

#ifndef _WIN32

TEST(Startup, AugmentedPathPutsMissingToolFoldersInFront) {
  TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  test::make_dirs(a);
  test::make_dirs(b);
  const std::string not_folder = (dir / "missing").string();
  struct Case {
    std::string path;
    std::vector<std::string> candidates;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"/usr/bin:/bin", {a, not_folder, b}, a + ":" + b + ":/usr/bin:/bin"},
      {"/usr/bin:" + b, {a, b, a}, a + ":/usr/bin:" + b},
      {a + ":" + b, {a, b}, std::nullopt},
      {"/usr/bin", {not_folder}, std::nullopt},
      {"", {a}, a},
      {"/usr/bin::/bin", {b}, b + ":/usr/bin::/bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(augmented_path(c.path, c.candidates), c.result) << c.path;
  }
  // A folder whose name holds the separator cannot be joined: PATH stays as it was.
  const std::string colon = (dir / "x:y").string();
  test::make_dirs(colon);
  EXPECT_EQ(augmented_path("/usr/bin", {colon}), std::nullopt);
  // None of the MSYS2 folders exists here, so augment_path leaves PATH alone.
  const std::string before = env_text("PATH").value_or("");
  augment_path();
  EXPECT_EQ(env_text("PATH").value_or(""), before);
}

#endif  // !_WIN32

}  // namespace
}  // namespace umbra
