/*
 * Decides whether generated sources still match their inputs, using small text files kept beside
 * them. A lift takes its arguments from lift_extra_args, and after it succeeds
 * record_input_or_none notes what it used. Later checks compute a fresh record and compare it with
 * the stored one, so the record format must stay identical between writing and checking.
 */
#include "lift_state.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "text.h"

namespace umbra {

namespace {

struct FormName {
  LiftForm form;
  const char* name;
};
// Read in both directions, form to name and stamp to form; the first entry is also the fallback
// name.
constexpr FormName form_names[] = {
    {LiftForm::specified, "specified"},
    {LiftForm::registers_in_locals, "registers-in-locals"},
};

}  // namespace

fs::path lift_config_path(const fs::path& repo_dir) { return repo_dir / "lift.toml"; }

const char* lift_form_name(LiftForm form) {
  for (const FormName& f : form_names) {
    if (f.form == form) return f.name;
  }
  return form_names[0].name;
}

std::optional<LiftForm> lifted_form(const fs::path& generated_dir) {
  const fs::path stamp = generated_dir / "recomp_form.txt";
  std::error_code ec;
  // Only a stamp known to be absent means the specified form. If the lookup itself fails, the read
  // below decides.
  if (!fs::exists(stamp, ec) && !ec) return LiftForm::specified;
  const auto text = read_file(stamp);
  if (!text) return std::nullopt;
  const std::string name = trim_space(*text);
  for (const FormName& f : form_names) {
    if (name == f.name) return f.form;
  }
  return std::nullopt;
}

std::vector<std::string> lift_extra_args(const fs::path& repo_dir, LiftForm form) {
  std::vector<std::string> args;
  const fs::path config = lift_config_path(repo_dir);
  if (is_file(config)) {
    args.emplace_back("--config");
    args.push_back(path_text(absolute_path(config)));
  }
  if (form == LiftForm::registers_in_locals) args.emplace_back("--registers-in-locals");
  return args;
}

bool lift_config_changed(const fs::path& repo_dir, const fs::path& generated_dir) {
  const fs::path config = lift_config_path(repo_dir);
  const fs::path record = generated_dir / lifted_config_name;
  // With no configuration now, a leftover record means the last lift had one.
  if (!is_file(config)) return is_file(record);
  std::error_code e1, e2;
  const auto config_time = fs::last_write_time(config, e1);
  const auto tables_time = fs::last_write_time(generated_dir / "recomp_tables.c", e2);
  // A time that cannot be read counts as newer, so without recomp_tables.c the stored record
  // decides.
  const bool newer = e1 || e2 || config_time > tables_time;
  return newer && !same_input(config, record);
}

std::optional<std::string> input_record(const fs::path& input) {
  const auto bytes = read_file(input);
  std::error_code ec;
  const auto mtime = fs::last_write_time(input, ec);
  if (!bytes || ec) return std::nullopt;
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (unsigned char b : *bytes) hash = (hash ^ b) * 0x100000001b3u;
  // Sixteen hex digits for 64 bits, plus the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return "size " + std::to_string(bytes->size()) + "\nmtime " +
         std::to_string(mtime.time_since_epoch().count()) + "\nfnv1a64 " + hex + "\n";
}

bool same_input(const fs::path& input, const fs::path& record_file) {
  const auto now = input_record(input);
  // The first test matters: an unreadable input and a missing record are both empty optionals and
  // would otherwise compare equal.
  return now && read_file(record_file) == now;
}

void write_input_record(const fs::path& input, const fs::path& record_file) {
  if (const auto now = input_record(input)) write_file(record_file, *now);
}

void record_input_or_none(const fs::path& input, const fs::path& record_file) {
  std::error_code ec;
  if (fs::exists(input, ec)) {
    write_input_record(input, record_file);
  } else {
    // Removing the old record keeps lift_config_changed from reporting a configuration that this
    // lift no longer used.
    fs::remove(record_file, ec);
  }
}

}  // namespace umbra
