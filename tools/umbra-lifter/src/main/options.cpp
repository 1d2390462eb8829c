/*
 * Turns the argument list into a LifterOptions in one pass from left to right, and holds the usage
 * and version texts. Nothing here reports an error: an unknown word is skipped, and a chunk size
 * that does not parse leaves the earlier value in place. The number parsers return no value for
 * bad input, so the caller decides what that means.
 */
#include "main/options.h"

#include <limits>

#include "common/text.h"

#ifndef UMBRA_LIFTER_VERSION
#error "the build defines UMBRA_LIFTER_VERSION"
#endif

namespace umbra {

std::optional<size_t> parse_decimal_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  size_t value = 0;
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<size_t>(ch - '0');
    // Tests before multiplying, so the value never wraps. With a 64-bit size_t,
    // 1844674407370955161 followed by 5 gives exactly the maximum and passes, while a following 6
    // lowers the limit to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<size_t> parse_chunk_size(std::string_view text) {
  // Only one sign is removed: "+5" gives 5, while "+" alone and "++5" fail in the digit parser.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_decimal_digits(text);
}

LifterOptions parse_options(const std::vector<std::string>& args) {
  LifterOptions opts;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "-i" || arg == "--input") {
      // The value is taken whatever it looks like, so "-o --help" names a folder "--help" and asks
      // for no help.
      opts.input = has_value ? args[++i] : kDefaultInput;
    } else if (arg == "-o" || arg == "--out") {
      opts.out_dir = has_value ? args[++i] : kDefaultOutDir;
    } else if (arg == "--config") {
      opts.config = has_value ? args[++i] : std::string();
    } else if (arg == "--chunk-size") {
      if (!has_value) continue;
      // The argument is consumed even when it does not parse, so it is not then read as an option.
      if (const auto n = parse_chunk_size(args[++i])) opts.chunk_size = *n;
    } else if (opts.info) {
      // The first information word stays. This branch stands after the options with values, which
      // must still consume theirs so that a value is not taken for an option.
      continue;
    } else if (arg == "--annotate") {
      opts.annotate = true;
    } else if (arg == "--no-resume") {
      opts.resume_points = false;
    } else if (arg == "--no-fault-calls") {
      opts.fault_calls = false;
    } else if (arg == "--registers-in-locals") {
      opts.registers_in_locals = true;
    } else if (arg == "-h" || arg == "--help") {
      opts.info = InfoWord::Help;
    } else if (arg == "--version") {
      opts.info = InfoWord::Version;
    }
  }
  return opts;
}

std::string usage_text() {
  return formatf(
      "Usage: umbra-lifter [-i <file>] [-o <folder>] [--chunk-size <n>]\n"
      "Translates a 32-bit Windows executable (PE32, i386) into C sources: recomp_decls.h,\n"
      "recomp_chunk_NNN.c and recomp_tables.c in the output folder.\n"
      "\n"
      "  -i, --input <file>   the executable (default: %s)\n"
      "  -o, --out <folder>   the output folder (default: %s)\n"
      "  --chunk-size <n>     functions per chunk file (default: %zu; 0 counts as 1)\n"
      "  --config <file>      a lift configuration (TOML): entries, extents, data ranges,\n"
      "                       functions left unlifted, replacement bodies, patches, names\n"
      "  --annotate           a comment with address, bytes and Intel text above each\n"
      "                       instruction's C, and recomp_map.txt (function -> chunk:line)\n"
      "  --no-resume          leave out the resumption of longjmps, exceptions and unwinds\n"
      "                       (calls then trust their callee to come back)\n"
      "  --no-fault-calls     leave out the reports of divide errors and reached int3\n"
      "                       instructions (a zero divisor then changes nothing)\n"
      "  --registers-in-locals  the faster form: keep guest registers and flags in host\n"
      "                       locals, stored into the state at calls, stubs and exits\n"
      "  -h, --help           print this text and exit\n"
      "  --version            print the program's name and version and exit\n"
      "\n"
      "A later option replaces an earlier one; other arguments are ignored.\n"
      "Exit status: 0 after a complete run, 1 when the input cannot be read or is not a PE32\n"
      "image or the configuration cannot be read or is bad, 101 when the output folder or a\n"
      "generated file cannot be written.\n",
      kDefaultInput, kDefaultOutDir, kDefaultChunkSize);
}

std::string version_text() { return "umbra-lifter " UMBRA_LIFTER_VERSION "\n"; }

}  // namespace umbra
