// Start-up of umbra-launcher: -h/--help or --version answered first, then the MSYS2 tool
// folders go in front of PATH, then either the headless mode (--prepare / --play) or the window.
#include <cstdio>
#include <string>
#include <vector>

#include "main/headless.h"
#include "main/startup.h"
#include "main/usage.h"
#include "platform.h"

#if defined(UMBRA_LAUNCHER_GUI) && __has_include("ui/window.h")
#include "ui/window.h"
#define UMBRA_LAUNCHER_HAS_WINDOW 1
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args = umbra::program_args(argc, argv);
  if (auto code = umbra::run_info_word(args)) return *code;
  umbra::augment_path();
  if (auto code = umbra::run_headless(args)) return *code;
#ifdef UMBRA_LAUNCHER_HAS_WINDOW
  return umbra::run_window(argc, argv);
#else
  std::fputs("umbra-launcher: this build has no window; use --prepare <folder> or --play <folder>.\n",
             stderr);
  return 1;
#endif
}
