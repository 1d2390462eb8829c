// umbra-lifter: reads the game's executable, finds its functions and hands them to the
// generation stage, which writes the C sources.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <new>
#include <system_error>
#include <string>
#include <variant>
#include <vector>

#include "config/lift_config.h"
#include "discover/discover.h"
#include "discover/entry_points.h"
#include "main/generate.h"
#include "main/options.h"
#include "main/host_files.h"
#include "image/pe_image.h"

namespace {

struct ReadResult {
  std::vector<uint8_t> bytes;
  std::string error;  // empty on success
};

// Gathers the file in 64 KiB blocks. A short block ends the loop both at the end of the file and
// on a read error; ferror then tells the two apart. A file of exactly 65,536 bytes takes a second
// fread, which returns 0. An empty file is a success with no bytes.
ReadResult read_whole_file(const std::string& path) {
  ReadResult result;
  // Cleared so that an old code is not reported for a failure that sets none.
  errno = 0;
  bool not_regular = false;
  FILE* f = umbra::open_regular_file(umbra::path_from_utf8(path), &not_regular);
  if (f == nullptr) {
    result.error = not_regular ? "not a regular file" : std::strerror(errno != 0 ? errno : ENOENT);
    return result;
  }
  char buffer[1 << 16];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    result.bytes.insert(result.bytes.end(), buffer, buffer + n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(f)) {
    const int err = errno != 0 ? errno : EIO;
    // Drops the part already read, so an error comes with no bytes.
    result.bytes.clear();
    result.error = std::strerror(err);
  }
  std::fclose(f);
  return result;
}

int run(const std::vector<std::string>& args) {
  const umbra::LifterOptions opts = umbra::parse_options(args);
  if (opts.info) {
    const std::string text = *opts.info == umbra::InfoWord::Help ? umbra::usage_text() : umbra::version_text();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  ReadResult file = read_whole_file(opts.input);
  if (!file.error.empty()) {
    std::fprintf(stderr, "Failed to read %s: %s\n", opts.input.c_str(), file.error.c_str());
    return 1;
  }
  // The image bytes are moved out; `file.bytes` is not to be read after this.
  auto parsed = umbra::parse_pe(std::move(file.bytes));
  if (const auto* err = std::get_if<umbra::ParseError>(&parsed)) {
    std::fprintf(stderr, "PE32 parse error: %s\n", err->message.c_str());
    return 1;
  }
  // Refers into `parsed`, which has to live until generation returns.
  const umbra::PeImage& image = std::get<umbra::PeImage>(parsed);
  std::printf("Parsed %s (%u sections, %u imports, image_base=0x%08x, entry=0x%08x)\n",
              opts.input.c_str(), static_cast<unsigned>(image.sections.size()),
              static_cast<unsigned>(image.imports.size()), image.image_base, image.entry_va);

  // The configuration is read and checked before anything is written.
  std::optional<umbra::LiftConfig> config;
  if (!opts.config.empty()) {
    ReadResult text = read_whole_file(opts.config);
    if (!text.error.empty()) {
      std::fprintf(stderr, "Failed to read %s: %s\n", opts.config.c_str(), text.error.c_str());
      return 1;
    }
    auto read = umbra::parse_lift_config(
        std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()), opts.config, image);
    if (const auto* err = std::get_if<umbra::ConfigError>(&read)) {
      std::fputs(err->message.c_str(), stderr);
      return 1;
    }
    config = std::move(std::get<umbra::LiftConfig>(read));
  }

  // The never-code ranges must be known while functions are searched for; the rest of the
  // configuration works on the finished list, so the count printed next is the one before those
  // changes.
  std::vector<umbra::FunctionRange> functions =
      config ? umbra::discover(image, umbra::never_code_ranges(*config)) : umbra::discover(image);
  std::printf("Discovered %u functions across executable sections\n",
              static_cast<unsigned>(functions.size()));
  if (config) functions = umbra::apply_lift_config(image, functions, *config);
  umbra::EmitOptions emit;
  emit.resume_points = opts.resume_points;
  emit.registers_in_locals = opts.registers_in_locals;
  emit.fault_calls = opts.fault_calls;
  emit.annotate = opts.annotate;
  // Points into the local `config`, which outlives both the planning and the generation below.
  if (config) emit.config = &config->tables;
  const umbra::LiftPlan plan = umbra::plan_entry_points(image, functions, emit);
  if (plan.added != 0) std::printf("Added %u entry points that lifted code transfers to\n", plan.added);
  // Sends the buffered progress lines out now, so they are not lost if the next stage ends the
  // process abruptly.
  std::fflush(stdout);

  return umbra::run_generation(image, plan, opts.out_dir, opts.chunk_size);
}

}  // namespace

// Exit status of a run that ran out of memory (or threads), as for the other fatal
// errors of the generation stage.
constexpr int kOutOfMemoryStatus = 101;

// Turns the two exception types into exit status 101. Stdout is flushed first so that progress
// lines come before the fatal line. The system_error handler also takes
// std::filesystem::filesystem_error, which derives from it.
int main(int argc, char** argv) {
  try {
    return run(umbra::program_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("fatal: out of memory\n", stderr);
    return kOutOfMemoryStatus;
  } catch (const std::system_error& e) {  // a worker thread that could not be started
    std::fflush(stdout);
    std::fprintf(stderr, "fatal: %s\n", e.what());
    return kOutOfMemoryStatus;
  }
}
