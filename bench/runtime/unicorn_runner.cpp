// Runs a VAULTEX.EXE (the sample game, or a third-party test program over its
// kernel32-only C library) under Unicorn's x86-32 emulation, with the handful
// of kernel32 calls these programs make answered by hooks. The benchmark's
// reference for emulation speed.
//
// usage: unicorn_runner <VAULTEX.EXE> [arguments for the guest...]
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Guest address layout. The heap spans 0x10000000 to 0x30000000, the stack 0x7fe00000 to
// 0x7ff00000, and the command line and the thunks take 64 KiB each from 0x7ffd0000 and 0x7ffe0000.
// The image goes to the base its header names, so that must not meet these ranges.
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kStackLo = 0x7fe00000, kStackSize = 0x100000;
constexpr uint32_t kThunks = 0x7ffe0000;
constexpr uint32_t kHeapLo = 0x10000000, kHeapSize = 0x20000000;
constexpr uint32_t kCmdLine = 0x7ffd0000;

// State shared by main and the hook, which gets it as its user pointer. exit_code stays -1 until
// the guest calls ExitProcess.
struct Runner {
  uc_engine* uc = nullptr;
  std::vector<std::string> import_names;  // by thunk index
  uint32_t heap_top = kHeapLo;
  std::map<uint32_t, uint32_t> block_sizes;  // heap blocks by address (never reused)
  int exit_code = -1;
  std::string dir;  // the executable's folder, with a trailing slash
  // A handle is 0x100 + 4 * index into this list. Closed files leave a null entry, so the other
  // handles keep their meaning.
  std::vector<FILE*> files;
};

uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
  uint32_t v;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}

uint32_t reg(uc_engine* uc, int r) {
  uint32_t v = 0;
  uc_reg_read(uc, r, &v);
  return v;
}

// Reads stack argument i while ESP still points at the return address: argument 2 lies at ESP +
// 12. Handlers must read their arguments before finish moves ESP.
uint32_t arg(uc_engine* uc, int i) {
  uint32_t v = 0;
  uc_mem_read(uc, reg(uc, UC_X86_REG_ESP) + 4 + 4 * i, &v, 4);
  return v;
}

// Returns from a stdcall import with `nargs` arguments and EAX = result.
void finish(uc_engine* uc, int nargs, uint32_t result) {
  uint32_t esp = reg(uc, UC_X86_REG_ESP), ret = 0;
  uc_mem_read(uc, esp, &ret, 4);
  // In stdcall the callee removes its arguments: WriteFile with five raises ESP by 24, the return
  // address included.
  esp += 4 + 4 * nargs;
  uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc, UC_X86_REG_EAX, &result);
  uc_reg_write(uc, UC_X86_REG_EIP, &ret);
}

// A fresh (hence zeroed) block from the top of the heap, or 0.
uint32_t heap_alloc(Runner* r, uint32_t size) {
  // Rounds up to 16 bytes, so 20 becomes 32. A size near 2^32 wraps to a small number, which the n
  // < size test catches.
  const uint32_t n = (size + 15u) & ~15u;
  if (n < size || n > kHeapLo + kHeapSize - r->heap_top) return 0;
  const uint32_t p = r->heap_top;
  r->heap_top += n;
  r->block_sizes[p] = size;
  return p;
}

void on_thunk(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
  Runner* r = static_cast<Runner*>(user);
  // Thunks lie 16 bytes apart in the order of import_names: 0x7ffe0020 is import 2.
  const uint32_t i = static_cast<uint32_t>(addr - kThunks) / 16;
  if (i >= r->import_names.size()) return;
  const std::string& name = r->import_names[i];
  if (name == "ExitProcess") {
    r->exit_code = static_cast<int>(arg(uc, 0));
    uc_emu_stop(uc);
  } else if (name == "GetCommandLineA") {
    finish(uc, 0, kCmdLine);
  } else if (name == "GetStdHandle") {
    finish(uc, 1, arg(uc, 0) == 0xfffffff5u ? 1 : 2);
  } else if (name == "WriteFile") {
    const uint32_t h = arg(uc, 0), buf = arg(uc, 1), n = arg(uc, 2), done = arg(uc, 3);
    std::string bytes(n, '\0');
    uc_mem_read(uc, buf, bytes.data(), n);
    if (h == 1) std::fwrite(bytes.data(), 1, n, stdout);
    else std::fwrite(bytes.data(), 1, n, stderr);
    if (done) uc_mem_write(uc, done, &n, 4);
    finish(uc, 5, 1);
  } else if (name == "GetTickCount") {
    // The clock stands still for the guest: a loop that waits for ticks to pass would not end.
    finish(uc, 0, 0);
  } else if (name == "GetProcessHeap") {
    finish(uc, 0, 0x150000);
  } else if (name == "HeapAlloc") {
    finish(uc, 3, heap_alloc(r, arg(uc, 2)));
  } else if (name == "HeapReAlloc") {
    const uint32_t old = arg(uc, 2), n = arg(uc, 3);
    const uint32_t p = heap_alloc(r, n);
    if (p && old) {
      // Copies the smaller of both sizes: growing 100 bytes to 200 copies 100. An address not on
      // record counts as size 0, and a failed allocation leaves the old block as it was.
      std::vector<uint8_t> bytes(std::min(n, r->block_sizes[old]));
      uc_mem_read(uc, old, bytes.data(), bytes.size());
      uc_mem_write(uc, p, bytes.data(), bytes.size());
    }
    finish(uc, 4, p);
  } else if (name == "HeapFree") {
    // Freed memory is not given out again; heap_alloc relies on this for its zeroed blocks.
    finish(uc, 3, 1);
  } else if (name == "CreateFileA") {
    // Relative paths below the executable's folder, read-only.
    char path[260] = {};
    uc_mem_read(uc, arg(uc, 0), path, sizeof path - 1);
    std::string p = path;
    for (char& ch : p) ch = ch == '\\' ? '/' : ch;
    // Backslashes are already slashes here, so a leading one of either kind, or a ".." in the
    // path, makes the open fail with 0xffffffff.
    FILE* f = p.find("..") == std::string::npos && p[0] != '/' ? std::fopen((r->dir + p).c_str(), "rb") : nullptr;
    if (f) r->files.push_back(f);
    finish(uc, 7, f ? 0x100u + 4u * static_cast<uint32_t>(r->files.size() - 1) : 0xffffffffu);
  } else if (name == "ReadFile") {
    const uint32_t h = arg(uc, 0), buf = arg(uc, 1), n = arg(uc, 2), done = arg(uc, 3);
    const uint32_t i = (h - 0x100u) / 4u;
    if (h < 0x100u || i >= r->files.size() || !r->files[i]) {
      finish(uc, 5, 0);
      return;
    }
    std::vector<uint8_t> bytes(n);
    const uint32_t got = static_cast<uint32_t>(std::fread(bytes.data(), 1, n, r->files[i]));
    uc_mem_write(uc, buf, bytes.data(), got);
    if (done) uc_mem_write(uc, done, &got, 4);
    finish(uc, 5, 1);
  } else if (name == "CloseHandle") {
    const uint32_t i = (arg(uc, 0) - 0x100u) / 4u;
    if (i < r->files.size() && r->files[i]) {
      std::fclose(r->files[i]);
      r->files[i] = nullptr;
    }
    finish(uc, 1, 1);
  } else {
    std::fprintf(stderr, "unicorn_runner: no emulation of %s\n", name.c_str());
    uc_emu_stop(uc);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <VAULTEX.EXE> [args...]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), {});
  if (exe.size() < 0x200) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const uint32_t pe = rd32(exe, 0x3C);
  const uint32_t nsect = exe[pe + 6] | (exe[pe + 7] << 8);
  const uint32_t opt = pe + 24, opt_size = exe[pe + 20] | (exe[pe + 21] << 8);
  const uint32_t entry = rd32(exe, opt + 16), base = rd32(exe, opt + 28);
  const uint32_t image_size = rd32(exe, opt + 56), headers = rd32(exe, opt + 60);
  const uint32_t import_rva = rd32(exe, opt + 104);

  Runner r;
  const std::string exe_path = argv[1];
  r.dir = exe_path.find('/') == std::string::npos ? "" : exe_path.substr(0, exe_path.rfind('/') + 1);
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &r.uc) != UC_ERR_OK) return 2;
  uc_engine* uc = r.uc;
  uc_mem_map(uc, base, (image_size + kPage - 1) & ~(kPage - 1), UC_PROT_ALL);
  uc_mem_write(uc, base, exe.data(), std::min<size_t>(headers, exe.size()));
  std::vector<uint8_t> image(image_size, 0);
  for (uint32_t i = 0; i < nsect; i++) {
    const size_t s = opt + opt_size + 40 * i;
    const uint32_t vsize = rd32(exe, s + 8), rva = rd32(exe, s + 12);
    const uint32_t raw_size = rd32(exe, s + 16), raw_off = rd32(exe, s + 20);
    // Copies no more than the raw size, the virtual size if there is one, and the room left in the
    // image; the rest of the section stays zero. With a virtual size of 0x1800 and 0x1000 raw
    // bytes, 0x1000 are copied.
    const uint32_t n = std::min(vsize ? std::min(vsize, raw_size) : raw_size, image_size - rva);
    std::memcpy(image.data() + rva, exe.data() + raw_off, n);
  }
  std::memcpy(image.data(), exe.data(), std::min<size_t>(headers, exe.size()));
  // Imports: every IAT slot points at a thunk whose execution the hook answers.
  uc_mem_map(uc, kThunks, 0x10000, UC_PROT_ALL);
  for (uint32_t d = import_rva; d && rd32(image, d + 12); d += 20) {
    const uint32_t ilt = rd32(image, d) ? rd32(image, d) : rd32(image, d + 16), iat = rd32(image, d + 16);
    for (uint32_t k = 0;; k++) {
      // The entry is read before the slot is overwritten, because without a lookup table both are
      // the same memory.
      const uint32_t v = rd32(image, ilt + 4 * k);
      if (!v) break;
      // The top bit marks an import by ordinal; its placeholder name matches no handler, so a call
      // to it ends the run. For a named one, + 2 skips the hint.
      const std::string name = (v & 0x80000000u) ? "ord" : reinterpret_cast<const char*>(&image[v + 2]);
      const uint32_t thunk = kThunks + 16 * static_cast<uint32_t>(r.import_names.size());
      r.import_names.push_back(name);
      std::memcpy(&image[iat + 4 * k], &thunk, 4);
    }
  }
  // Comes after the import loop, so that the guest sees the thunk addresses in its table.
  uc_mem_write(uc, base, image.data(), image.size());
  std::vector<uint8_t> cc(0x10000, 0xc3);
  uc_mem_write(uc, kThunks, cc.data(), cc.size());

  std::string cmd = "VAULTEX.EXE";
  for (int i = 2; i < argc; i++) cmd += std::string(" ") + argv[i];
  uc_mem_map(uc, kCmdLine, 0x10000, UC_PROT_ALL);
  uc_mem_write(uc, kCmdLine, cmd.c_str(), cmd.size() + 1);
  uc_mem_map(uc, kStackLo, kStackSize, UC_PROT_ALL);
  uc_mem_map(uc, kHeapLo, kHeapSize, UC_PROT_ALL);

  // The zero stored as return address equals the stop address passed to uc_emu_start, so an entry
  // point that returns ends the run.
  uint32_t esp = kStackLo + kStackSize - 64, zero = 0;
  uc_mem_write(uc, esp, &zero, 4);  // return address of the entry point
  uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  uint16_t cw = 0x027f;
  uc_reg_write(uc, UC_X86_REG_FPCW, &cw);
  uc_hook h;
  // The range limits the callback to the thunks; the guest's own code runs without a hook call per
  // instruction.
  uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_thunk), &r, kThunks, kThunks + 0xffff);
  const uc_err err = uc_emu_start(uc, base + entry, 0, 0, 0);
  std::fflush(stdout);
  if (err != UC_ERR_OK && r.exit_code < 0) {
    std::fprintf(stderr, "unicorn_runner: %s at 0x%08x\n", uc_strerror(err), reg(uc, UC_X86_REG_EIP));
    return 3;
  }
  uc_close(uc);
  return r.exit_code < 0 ? 0 : r.exit_code;
}
