#include "support/families_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace umbra::families {

Instruction decode(std::initializer_list<uint8_t> bytes, uint32_t address) {
  const std::vector<uint8_t> buffer(bytes);
  return decode_one(buffer.data(), buffer.size(), address);
}

TranslateContext Scope::context(uint8_t live_flags) const {
  TranslateContext ctx;
  ctx.entry_va = entry_va;
  ctx.end_va = end_va;
  ctx.insn_addrs = &insn_addrs;
  ctx.known_functions = &known_functions;
  ctx.jump_tables = &jump_tables;
  ctx.live_flags = live_flags;
  ctx.fault_calls = fault_calls;
  return ctx;
}

std::optional<std::string> translate(const Instruction& insn, uint8_t live_flags,
                                     const Scope& scope) {
  std::string out;
  if (!translate_instruction(out, insn, scope.context(live_flags))) {
    // A refusal has to leave the output untouched. Text appended before refusing is returned as a
    // marker string, so a case that expects no translation fails and shows it.
    if (!out.empty()) return "<unsupported but appended: " + out + ">";
    return std::nullopt;
  }
  return out;
}

void expect_texts_whatever_the_mask(std::span<const TextCase> cases, const Scope& scope) {
  for (const TextCase& k : cases) {
    const auto got = translate(k.insn, kFlagAll, scope);
    if (k.text == nullptr) {
      EXPECT_EQ(got, std::nullopt) << k.what;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(k.text)) << k.what;
    }
    EXPECT_EQ(translate(k.insn, 0, scope), got) << k.what;
  }
}

std::string runtime_prologue() {
  return R"(#include "recomp_cpu.h"
static unsigned g_hook_calls;
static uint32_t g_last_camera;
void recomp_call_indirect(CpuState *c, uint32_t target) {
    (void)c;
    printf("call_indirect 0x%08x\n", (unsigned)target);
    exit(3);
}
void recomp_divide_error(CpuState *c, uint32_t addr, uint32_t divisor) {
    (void)c;
    printf("divide error 0x%08x %u\n", (unsigned)addr, (unsigned)divisor);
    exit(3);
}
void recomp_breakpoint(CpuState *c, uint32_t addr) {
    (void)c;
    printf("breakpoint 0x%08x\n", (unsigned)addr);
    exit(3);
}
void recomp_unimplemented(CpuState *c, uint32_t addr, const char *text) {
    (void)c;
    printf("unimplemented 0x%08x %s\n", (unsigned)addr, text);
    exit(3);
}
bool recomp_cfg_hor_plus_fov(void) { g_hook_calls++; return true; }
bool recomp_cfg_disable_border_scroll(void) { g_hook_calls++; return false; }
int32_t recomp_scale_key_pan_vel(int32_t v) { g_hook_calls++; return v; }
uint32_t recomp_scale_key_pan_dt(uint32_t dt) { g_hook_calls++; return dt; }
void win32_play_movie(CpuState *c, uint32_t path_address) { (void)c; (void)path_address; g_hook_calls++; }
void win32_input_register_camera(uint32_t cam_va) { g_hook_calls++; g_last_camera = cam_va; }
int32_t win32_cursor_ref_dim(int32_t width, int32_t height, bool height_axis) {
    g_hook_calls++;
    return height_axis ? height : width;
}
)";
}

RunResult compile_and_run(const std::string& name, const std::string& source,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const std::vector<std::string>& libraries) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(UMBRA_TEST_BINARY_DIR) / "families";
  fs::create_directories(dir);
  const fs::path c_file = dir / (name + ".c");
  const fs::path exe = dir / name;
  {
    std::ofstream c(c_file, std::ios::binary);
    c << source;
  }
  std::vector<std::string> compile = {"cc", "-std=c11", "-O1", "-Wall", "-Werror=implicit-function-declaration",
                                      std::string("-I") + UMBRA_TEST_RUNTIME_DIR, "-o", exe.string(),
                                      c_file.string()};
  compile.insert(compile.end(), libraries.begin(), libraries.end());
  compile.push_back("-lm");
  const RunResult built = test::run_process(compile);
  if (built.status != 0) return RunResult{-1, "", built.err};
  return test::run_process({exe.string()}, {}, env);
}

}  // namespace umbra::families
