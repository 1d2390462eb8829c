// What the generated sources were lifted from and how: the lift configuration file of the
// project (lift.toml, given to the lifter with --config), the form of the generated code that
// the lifter records in generated/recomp_form.txt, and the record of the input executable the
// launcher keeps beside them. Every lift (the window's and the headless mode's) asks here for
// its extra arguments and for whether the sources must be lifted again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "paths.h"

namespace umbra {

// The project's lift configuration: lift.toml in the project folder.
fs::path lift_config_path(const fs::path& repo_dir);

// The two forms of the generated code, as the lifter's stamp names them.
enum class LiftForm { specified, registers_in_locals };
const char* lift_form_name(LiftForm form);

// The form the sources in `generated_dir` are in: its recomp_form.txt, a missing stamp meaning
// the specified form; none for a stamp that names no form.
std::optional<LiftForm> lifted_form(const fs::path& generated_dir);

// The arguments a lift adds after "--input <exe> --out <folder>": "--config <lift.toml>" when
// the project has one, and "--registers-in-locals" for that form.
std::vector<std::string> lift_extra_args(const fs::path& repo_dir, LiftForm form);

// True when the project's lift configuration differs from the one the sources in
// `generated_dir` were lifted with: a lift.toml changed after the generated tables were
// written (unless its record in the generated folder shows the same content: touched, not
// edited), or a lift.toml that was used and is gone.
bool lift_config_changed(const fs::path& repo_dir, const fs::path& generated_dir);

// The record of an input executable: its size, modification time and a hash of its bytes; none
// when it cannot be read.
std::optional<std::string> input_record(const fs::path& input);

// True when `record_file` holds the record of `input` as it is now.
bool same_input(const fs::path& input, const fs::path& record_file);

// Writes the record of `input` to `record_file` (errors ignored: a missing record only means
// one more lift or build).
void write_input_record(const fs::path& input, const fs::path& record_file);

// The records in the generated folder of what its sources were lifted from: the executable,
// and the lift configuration (absent when none was used).
inline constexpr const char* lifted_input_name = "lifted-input.stamp";
inline constexpr const char* lifted_config_name = "lifted-config.stamp";

// Once a lift has succeeded: the record of `input` into `record_file`, or, for an input that
// does not exist, no record.
void record_input_or_none(const fs::path& input, const fs::path& record_file);

}  // namespace umbra
