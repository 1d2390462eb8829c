// Child processes on Windows: CreateProcessW with an explicit handle list, anonymous pipes,
// WaitForSingleObject; each child's tree is a job object, ended by TerminateJobObject.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <new>

#include "child_process.h"
#include "child_process_shared.h"
#include "platform.h"

namespace umbra {

namespace fs = std::filesystem;

namespace {

bool is_file_w(const fs::path& p) {
  DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool iequals_w(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool iends_with(std::wstring_view s, std::wstring_view suffix) {
  return s.size() >= suffix.size() && iequals_w(s.substr(s.size() - suffix.size()), suffix);
}

bool has_separator(std::string_view name) {
  return name.find_first_of("/\\:") != std::string_view::npos;
}

int last_error() { return static_cast<int>(GetLastError()); }

}  // namespace

PipeEnd::PipeEnd() noexcept : handle(nullptr) {}
PipeEnd::PipeEnd(PipeEnd&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close_pipe(*this);
    handle = other.handle;
    other.handle = nullptr;
  }
  return *this;
}
PipeEnd::~PipeEnd() { close_pipe(*this); }

bool is_open(const PipeEnd& pipe) { return pipe.handle != nullptr; }

void close_pipe(PipeEnd& pipe) {
  if (pipe.handle) {
    CloseHandle(pipe.handle);
    pipe.handle = nullptr;
  }
}

std::optional<std::size_t> read_pipe(PipeEnd& pipe, char* buffer, std::size_t size) {
  if (!pipe.handle) return std::nullopt;
  DWORD got = 0;
  DWORD want = size > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(size);
  if (!ReadFile(pipe.handle, buffer, want, &got, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer closed its end
    return std::nullopt;
  }
  return got;
}

bool write_pipe(PipeEnd& pipe, std::string_view bytes) {
  if (!pipe.handle) return false;
  while (!bytes.empty()) {
    DWORD put = 0;
    DWORD want = bytes.size() > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(bytes.size());
    if (!WriteFile(pipe.handle, bytes.data(), want, &put, nullptr)) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

std::string system_error_text(int code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n && text) {
    std::wstring_view w(text, n);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) {
      w.remove_suffix(1);
    }
    message = wide_to_utf8(w);
  } else {
    message = "unknown error";
  }
  if (text) LocalFree(text);
  return message + " (os error " + std::to_string(code) + ")";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process(other.process),
      pid(other.pid),
      job(other.job),
      exit_watch(other.exit_watch),
      reaped(other.reaped.load()),
      stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)) {
  other.process = nullptr;
  other.job = nullptr;
  other.exit_watch = nullptr;
  other.reaped = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    new (this) ChildProcess(std::move(other));
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_pipe(stdin_pipe);
  close_pipe(stdout_pipe);
  close_pipe(stderr_pipe);
  if (process && !reaped) {
    kill_process(*this);
    WaitForSingleObject(process, INFINITE);
  }
  // Waits for a running exit callback to finish before the job it uses is closed.
  if (exit_watch) UnregisterWaitEx(exit_watch, INVALID_HANDLE_VALUE);
  if (job) CloseHandle(job);
  if (process) CloseHandle(process);
}

namespace {

// A folder the system names, such as GetSystemDirectoryW's.
template <class Query>
std::wstring system_folder(Query query) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = query(buffer, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || has_separator(name)) return std::nullopt;
  const std::wstring wname = utf8_to_wide(name);
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path;
  if (n > 0) {
    path.resize(n);
    n = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
  }
  if (path.empty()) {
    // No PATH: the system's own folders, never the working folder.
    path = system_folder(GetSystemDirectoryW) + L";" + system_folder(GetWindowsDirectoryW);
  }
  std::wstring_view entries = path;
  while (true) {
    std::size_t semi = entries.find(L';');
    std::wstring_view entry = entries.substr(0, semi);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (!entry.empty()) {
      fs::path dir{std::wstring(entry)};
      if (!iends_with(wname, L".exe") && is_file_w(dir / (wname + L".exe"))) {
        return dir / (wname + L".exe");
      }
      if (is_file_w(dir / wname)) return dir / wname;
    }
    if (semi == std::wstring_view::npos) break;
    entries.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

namespace {

// The program's path, or the error code for why there is none. A path without a suffix also
// names the ".exe" beside it.
struct ResolvedProgram {
  fs::path path;
  int error = 0;
};

ResolvedProgram resolve_program(const std::string& name) {
  if (name.empty()) return {{}, ERROR_FILE_NOT_FOUND};
  fs::path program;
  if (has_separator(name)) {
    program = fs::path(utf8_to_wide(name));
    if (!is_file_w(program) && !iends_with(program.native(), L".exe")) {
      fs::path with_exe = program;
      with_exe += L".exe";
      if (is_file_w(with_exe)) program = with_exe;
    }
  } else {
    auto found = find_on_path(name);
    if (!found) return {{}, ERROR_FILE_NOT_FOUND};
    program = *found;
  }
  // Batch files would run through cmd.exe, whose own parsing of the command line no quoting
  // can make safe.
  if (iends_with(program.native(), L".bat") || iends_with(program.native(), L".cmd")) {
    return {{}, ERROR_BAD_EXE_FORMAT};
  }
  return {program, 0};
}

// The environment block for CreateProcessW: the launcher's variables with the ProcessSpec's on top
// (names compared without letter case, as Windows does); empty when the child simply
// inherits the launcher's.
std::wstring environment_block(const ProcessSpec& spec) {
  if (spec.env.empty()) return {};
  std::vector<std::wstring> inherited;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1) inherited.emplace_back(e);
  if (block) FreeEnvironmentStringsW(block);
  std::vector<std::pair<std::wstring, std::wstring>> overrides;
  for (const auto& [name, value] : spec.env) {
    overrides.emplace_back(utf8_to_wide(name), utf8_to_wide(value));
  }
  std::wstring env_block;
  for (const std::wstring& entry : process_detail::merged_environment(inherited, overrides, iequals_w)) {
    env_block += entry;
    env_block += L'\0';
  }
  env_block += L'\0';
  return env_block;
}

// The child's standard handles and the launcher's ends of the pipes.
struct Streams {
  PipeEnd parent_end[3];
  PipeEnd child_end[3];
  HANDLE child_handle[3] = {nullptr, nullptr, nullptr};
};

// Opens the pipes and the null device the ProcessSpec's stdio modes ask for; the error code
// when one fails.
int open_streams(const ProcessSpec& spec, Streams& streams) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const StdioMode modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == StdioMode::Pipe) {
      HANDLE r = nullptr, w = nullptr;
      if (!CreatePipe(&r, &w, &inherit, 0)) return last_error();
      PipeEnd read_end(r), write_end(w);
      if (i == 0) {
        streams.child_end[i] = std::move(read_end);
        streams.parent_end[i] = std::move(write_end);
      } else {
        streams.child_end[i] = std::move(write_end);
        streams.parent_end[i] = std::move(read_end);
      }
      SetHandleInformation(streams.parent_end[i].handle, HANDLE_FLAG_INHERIT, 0);
      streams.child_handle[i] = streams.child_end[i].handle;
    } else if (modes[i] == StdioMode::Null) {
      HANDLE h = CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
      if (h == INVALID_HANDLE_VALUE) return last_error();
      streams.child_end[i] = PipeEnd(h);
      streams.child_handle[i] = h;
    } else {
      streams.child_handle[i] = GetStdHandle(std_ids[i]);
    }
  }
  return 0;
}

// CreateProcessW with only the three standard handles inherited, not every inheritable handle
// that another thread of the launcher happens to hold open.
struct Spawned {
  PROCESS_INFORMATION info{};
  int error = 0;
};

Spawned spawn(const fs::path& program, std::wstring command_line, std::wstring& env_block,
              const fs::path& cwd, const Streams& streams) {
  HANDLE list[3];
  DWORD list_count = 0;
  for (HANDLE h : streams.child_handle) {
    if (!h || h == INVALID_HANDLE_VALUE) continue;
    bool seen = false;
    for (DWORD k = 0; k < list_count; ++k) seen = seen || list[k] == h;
    if (!seen && (GetFileType(h) != FILE_TYPE_UNKNOWN)) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      list[list_count++] = h;
    }
  }
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_storage(attr_size);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
  bool have_list = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                   (list_count == 0 ||
                    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                              list_count * sizeof(HANDLE), nullptr, nullptr));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = streams.child_handle[0];
  si.StartupInfo.hStdOutput = streams.child_handle[1];
  si.StartupInfo.hStdError = streams.child_handle[2];
  if (have_list) si.lpAttributeList = attrs;

  Spawned spawned;
  const std::wstring cwd_text = cwd.empty() ? std::wstring() : cwd.native();
  // Suspended until it is in its job, so that nothing it starts escapes the job.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL ok = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                           list_count > 0 ? TRUE : FALSE, flags,
                           env_block.empty() ? nullptr : env_block.data(),
                           cwd_text.empty() ? nullptr : cwd_text.c_str(), &si.StartupInfo,
                           &spawned.info);
  if (!ok) spawned.error = last_error();
  if (have_list) DeleteProcThreadAttributeList(attrs);
  return spawned;
}

// A job for the child's tree; with `end_with_starter` the system ends the tree when the last
// handle to the job closes, which the launcher's end does however it ends. Null when the
// system refuses a job (the child is then ended alone).
HANDLE make_job(bool end_with_starter) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job || !end_with_starter) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Ends what the child left running in its job once the child itself has exited.
void CALLBACK end_job_on_exit(void* job, BOOLEAN) { TerminateJobObject(job, 1); }

}  // namespace

StartResult start_process(const ProcessSpec& spec) {
  StartResult result;
  const ResolvedProgram program = resolve_program(spec.program);
  if (program.error) {
    result.error = system_error_text(program.error);
    return result;
  }
  std::vector<std::string> words;
  words.reserve(spec.args.size() + 1);
  words.push_back(spec.program);
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  std::wstring env_block = environment_block(spec);

  Streams streams;
  if (int err = open_streams(spec, streams)) {
    result.error = system_error_text(err);
    return result;
  }
  Spawned spawned = spawn(program.path, utf8_to_wide(windows_command_line(words)), env_block,
                          spec.cwd, streams);
  if (spawned.error) {
    result.error = system_error_text(spawned.error);
    return result;
  }
  for (auto& end : streams.child_end) close_pipe(end);
  ChildProcess child;
  child.process = spawned.info.hProcess;
  child.pid = spawned.info.dwProcessId;
  child.job = make_job(spec.end_with_starter);
  if (child.job && !AssignProcessToJobObject(child.job, child.process)) {
    CloseHandle(child.job);
    child.job = nullptr;
  }
  if (child.job &&
      !RegisterWaitForSingleObject(&child.exit_watch, child.process, end_job_on_exit, child.job,
                                   INFINITE, WT_EXECUTEONLYONCE)) {
    child.exit_watch = nullptr;
  }
  ResumeThread(spawned.info.hThread);
  CloseHandle(spawned.info.hThread);

  child.stdin_pipe = std::move(streams.parent_end[0]);
  child.stdout_pipe = std::move(streams.parent_end[1]);
  child.stderr_pipe = std::move(streams.parent_end[2]);
  result.child = std::move(child);
  return result;
}

WaitResult wait_process(ChildProcess& child) {
  WaitResult result;
  if (!child.process || child.reaped) {
    result.error = system_error_text(ERROR_INVALID_HANDLE);
    return result;
  }
  close_pipe(child.stdin_pipe);
  if (WaitForSingleObject(child.process, INFINITE) != WAIT_OBJECT_0) {
    result.error = system_error_text(last_error());
    return result;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process, &code)) {
    result.error = system_error_text(last_error());
    return result;
  }
  child.reaped = true;
  ExitStatus exit;
  exit.code = code;
  result.status = exit;
  return result;
}

bool kill_process(ChildProcess& child) {
  if (!child.process || child.reaped) return false;
  if (child.job) return TerminateJobObject(child.job, 1) != 0;
  return TerminateProcess(child.process, 1) != 0;
}

}  // namespace umbra
