// umbra-lifter: reads the game's executable, finds its functions and hands them to the
// generation stage, which writes the C sources.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "discover/discover.h"
#include "main/generate.h"
#include "main/options.h"
#include "image/pe_image.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct ReadResult {
  std::vector<uint8_t> bytes;
  std::string error;  // empty on success
};

FILE* open_for_reading(const std::string& path) {
#ifdef _WIN32
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  FILE* f = _wfopen(wide.c_str(), L"rb");
  // Windows refuses to open a folder with "access denied"; say what it is, as POSIX does.
  const DWORD attributes = f ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
  return f;
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

ReadResult read_whole_file(const std::string& path) {
  ReadResult result;
  errno = 0;
  FILE* f = open_for_reading(path);
  if (f == nullptr) {
    result.error = std::strerror(errno != 0 ? errno : ENOENT);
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
  auto parsed = umbra::parse_pe(std::move(file.bytes));
  if (const auto* err = std::get_if<umbra::ParseError>(&parsed)) {
    std::fprintf(stderr, "PE32 parse error: %s\n", err->message.c_str());
    return 1;
  }
  const umbra::PeImage& image = std::get<umbra::PeImage>(parsed);
  std::printf("Parsed %s (%u sections, %u imports, image_base=0x%08x, entry=0x%08x)\n",
              opts.input.c_str(), static_cast<unsigned>(image.sections.size()),
              static_cast<unsigned>(image.imports.size()), image.image_base, image.entry_va);

  const std::vector<umbra::FunctionRange> functions = umbra::discover(image);
  std::printf("Discovered %u functions across executable sections\n",
              static_cast<unsigned>(functions.size()));
  std::fflush(stdout);

  return umbra::run_generation(image, functions, opts.out_dir, opts.chunk_size);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    arg.resize(arg.size() - 1);
    args.push_back(std::move(arg));
  }
  return run(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(args);
}
#endif
