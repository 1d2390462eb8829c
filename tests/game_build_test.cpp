// The root CMake project as the launcher drives it: configure with Ninja,
// compile, and compile again after the lifted sources change.
#include <gtest/gtest.h>

#include <filesystem>

#include "process_util.h"

namespace fs = std::filesystem;
using umbra_test::run_process;

namespace {

// UMBRA_ROOT, like the other UMBRA_ macros used below, comes from the build that compiles this
// test.
const fs::path kRoot = UMBRA_ROOT;
const fs::path kFixtureGenerated = UMBRA_FIXTURE_GENERATED;

// The compiler macros must be string literals, because they are joined to the -D options by
// literal concatenation.
umbra_test::ProcessResult configure(const fs::path& build, const fs::path& generated) {
  return run_process({UMBRA_CMAKE, "-S", kRoot.string(), "-B", build.string(), "-G", "Ninja",
                      "-DCMAKE_C_COMPILER=" UMBRA_C_COMPILER,
                      "-DCMAKE_CXX_COMPILER=" UMBRA_CXX_COMPILER,
                      "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                      "-DUMBRA_GENERATED_DIR=" + generated.string()},
                     {}, kRoot);
}

// Needs a folder that configure has already set up; the generator and options come from the cache
// left there.
umbra_test::ProcessResult build(const fs::path& build) {
  return run_process({UMBRA_CMAKE, "--build", build.string(), "-j", "4"}, {}, kRoot);
}

TEST(GameBuild, MissingLiftedSourcesStopTheConfigureWithAClearMessage) {
  const fs::path dir = umbra_test::temp_dir("nolift");
  // The folder exists but is empty, so it is the missing sources that stop the configure, not a
  // bad path.
  fs::create_directories(dir / "generated");
  auto r = configure(dir / "build", dir / "generated");
  EXPECT_NE(r.exit_code, 0);
  // CMake wraps the message; its words stay in order.
  for (const char* word : {"No lifted sources", "recomp_tables.c", "umbra-lifter"}) {
    EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
  }
}

TEST(GameBuild, ChunkFilesAddedOrRemovedByAReliftAreFollowedAndNothingElseRebuilds) {
  const fs::path dir = umbra_test::temp_dir("relift");
  const fs::path gen = dir / "generated", bld = dir / "build";
  // A private copy of the fixture, so that adding and removing chunks below leaves the original
  // untouched.
  fs::copy(kFixtureGenerated, gen);
  auto r = configure(bld, gen);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = build(bld);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_regular_file(bld / "umbra_recomp"));
#ifdef UMBRA_HAVE_GLSLC
  EXPECT_TRUE(fs::is_regular_file(bld / "shaders" / "umbra.vert.spv"));
#endif

  // This idle build is the baseline: unless it settles here, the later checks could not tell a
  // re-lift from ordinary rebuilding.
  r = build(bld);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("no work to do"), std::string::npos) << r.out;

  // A re-lift that writes one more chunk: compiled without a manual reconfigure.
  umbra_test::write_file(gen / "recomp_chunk_001.c",
                         "#include \"recomp_decls.h\"\n\nint umbra_extra_chunk_marker;\n");
  // Only build is called, so the build itself has to notice the new file in the generated folder.
  r = build(bld);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("recomp_chunk_001.c"), std::string::npos) << r.out;

  // ...and one that removes it again.
  fs::remove(gen / "recomp_chunk_001.c");
  r = build(bld);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // With a chunk gone no source needs compiling, but the program must still be linked again
  // without its object.
  EXPECT_NE(r.out.find("Linking"), std::string::npos) << r.out;
  r = build(bld);
  EXPECT_NE(r.out.find("no work to do"), std::string::npos) << r.out;
}

}  // namespace
