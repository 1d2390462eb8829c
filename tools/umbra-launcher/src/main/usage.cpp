/*
 * Finds a help or version word among the arguments, prints the matching text and gives the exit
 * code. run_info_word ties the parts together: find_info_word chooses the word, and usage_text or
 * version_text supplies the text. Without such a word it yields none, so that start-up carries on.
 */
#include "main/usage.h"

#include <cstdio>
#include <string_view>

#ifndef UMBRA_LAUNCHER_VERSION
#error "the build defines UMBRA_LAUNCHER_VERSION"
#endif

namespace umbra {

namespace {

// Written by hand, apart from the table that acts on the flags: a change to game_flags in
// headless.cpp needs one here too.
constexpr std::string_view kUsage =
    "Usage: umbra-launcher [--prepare <game folder> [--force] | --play <game folder> [flags]]\n"
    "Without --prepare or --play it opens the window.\n"
    "\n"
    "  --prepare <folder>, --prepare=<folder>\n"
    "                       lift, configure and compile for the game installed in the folder\n"
    "  --force              with --prepare: build even when the build is up to date\n"
    "  --play <folder>, --play=<folder>\n"
    "                       run the built game with this game folder and these flags\n"
    "                       (of two flags for one setting the later counts):\n"
    "  --vulkan, --opengl   the renderer (default Vulkan)\n"
    "  --rt, --no-rt        ray tracing on or off (UMBRA_RT)\n"
    "  --pt, --no-pt        path tracing on or off (UMBRA_PT)\n"
    "  --ssao, --no-ssao    ambient occlusion on or off (UMBRA_SSAO)\n"
    "  --bloom, --no-bloom  bloom on or off (UMBRA_BLOOM)\n"
    "  --enhancements, --no-enhancements\n"
    "                       the enhancements on or off (UMBRA_ENHANCEMENTS)\n"
    "  --fullscreen, --windowed\n"
    "                       full screen or a window (UMBRA_FULLSCREEN)\n"
    "  --fps-hud            show the frame rate (UMBRA_FPS_HUD)\n"
    "  --fe2d               the 2D front-end menu (UMBRA_FE2D)\n"
    "  --nomovies           skip the movies (UMBRA_NOMOVIES)\n"
    "  -h, --help           print this text and exit\n"
    "  --version            print the program's name and version and exit\n"
    "\n"
    "Headless, standard output carries \"progress <fraction> <text>\" lines and\n"
    "\"wrong-input game <text>\" for an unusable game folder; errors go to standard error.\n"
    "Exit code: 0 on success, 1 on any failure of the launcher, the game's own after --play.\n";

}  // namespace

std::optional<InfoWord> find_info_word(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Matches the bare options only: "--play --help" has a folder named "--help", while "--play=x
    // --help" asks for the usage.
    if (i > 0 && (args[i - 1] == "--prepare" || args[i - 1] == "--play")) continue;
    if (args[i] == "-h" || args[i] == "--help") return InfoWord::Help;
    if (args[i] == "--version") return InfoWord::Version;
  }
  return std::nullopt;
}

std::string usage_text() { return std::string(kUsage); }

// The literals are joined at compile time, so the macro must expand to a string literal.
std::string version_text() { return "umbra-launcher " UMBRA_LAUNCHER_VERSION "\n"; }

std::optional<int> run_info_word(const std::vector<std::string>& args) {
  const auto word = find_info_word(args);
  if (!word) return std::nullopt;
  const std::string text = *word == InfoWord::Help ? usage_text() : version_text();
  std::fputs(text.c_str(), stdout);
  // Output is buffered, so a failed write may show only at the flush; it then gives exit code 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace umbra
