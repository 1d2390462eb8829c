/* The fake tool's system calls on Windows: UTF-16 underneath, UTF-8 above. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "fake_tool_host.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

const char host_separator = '\\';
const char* const host_exe_suffix = ".exe";

static int g_argc;
static char** g_argv;

/* The length -1 makes the count include the terminator. The caller frees the result, which is an
   empty string when the conversion fails. */
static char* to_utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* s = malloc(n > 0 ? (size_t)n : 1);
  if (n <= 0) {
    s[0] = 0;
  } else {
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL);
  }
  return s;
}

/* The counterpart of to_utf8, with the same rules: the caller frees, and failure gives an empty
   string. */
static wchar_t* to_wide(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
  wchar_t* w = malloc(sizeof(wchar_t) * (n > 0 ? (size_t)n : 1));
  if (n <= 0) {
    w[0] = 0;
  } else {
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n);
  }
  return w;
}

int host_argc(void) { return g_argc; }
const char* host_arg(int i) { return g_argv[i]; }

const char* host_command_line(void) {
  static char* line;
  if (!line) line = to_utf8(GetCommandLineW());
  return line;
}

const char* host_own_stem(void) {
  static char* stem;
  if (!stem) {
    static wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH * 4);
    path[n] = 0;
    wchar_t* dot = wcsrchr(path, L'.');
    /* Only a dot after the last backslash starts a suffix: C:\t\cmake.exe is cut to C:\t\cmake,
       but C:\a.b\cmake stays whole. */
    if (dot && wcsrchr(path, L'\\') < dot) *dot = 0;
    stem = to_utf8(path);
  }
  return stem;
}

const char* host_cwd(void) {
  static char* cwd;
  wchar_t w[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, w);
  /* Frees the text of the call before, so a returned pointer holds only until the next call. */
  free(cwd);
  cwd = to_utf8(w);
  return cwd;
}

FILE* host_fopen(const char* path, const char* mode) {
  wchar_t* wpath = to_wide(path);
  wchar_t* wmode = to_wide(mode);
  FILE* f = _wfopen(wpath, wmode);
  free(wpath);
  free(wmode);
  return f;
}

void host_each_env(void (*fn)(const char*, void*), void* data) {
  wchar_t* block = GetEnvironmentStringsW();
  /* The block is a run of terminated strings closed by an empty one. From "A=1" the step is 3 + 1
     characters, to the start of the next entry. */
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    char* entry = to_utf8(p);
    fn(entry, data);
    /* The entry is gone after the call, so fn must not keep the pointer. */
    free(entry);
  }
  FreeEnvironmentStringsW(block);
}

unsigned long host_pid(void) { return (unsigned long)GetCurrentProcessId(); }

void host_sleep_ms(long ms) { Sleep((DWORD)ms); }

int host_exists(const char* path) {
  wchar_t* w = to_wide(path);
  const int exists = GetFileAttributesW(w) != INVALID_FILE_ATTRIBUTES;
  free(w);
  return exists;
}

void host_rename(const char* from, const char* to) {
  wchar_t* wfrom = to_wide(from);
  wchar_t* wto = to_wide(to);
  /* Without the flag the move fails when the target exists. */
  MoveFileExW(wfrom, wto, MOVEFILE_REPLACE_EXISTING);
  free(wfrom);
  free(wto);
}

void host_make_dirs(const char* path) {
  wchar_t* w = to_wide(path);
  for (wchar_t* s = w + 1; *s; ++s) {
    if (*s != L'\\' && *s != L'/') continue;
    /* Either separator may stand here, so the one found is put back after the parent is created.
       Failures are ignored, as for parents that exist already. */
    const wchar_t keep = *s;
    *s = 0;
    CreateDirectoryW(w, NULL);
    *s = keep;
  }
  CreateDirectoryW(w, NULL);
  free(w);
}

void host_spawn(const char* program) {
  wchar_t* wprogram = to_wide(program);
  wchar_t cmd[MAX_PATH * 4];
  /* Quoted so that a space in the path does not split it. The buffer is a writable array because
     CreateProcessW may change the command line in place. */
  _snwprintf(cmd, MAX_PATH * 4, L"\"%ls\"", wprogram);
  /* _snwprintf leaves out the terminator when the text fills the buffer. */
  cmd[MAX_PATH * 4 - 1] = 0;
  free(wprogram);
  /* Like a compiler under a build tool: the same standard streams, inherited. */
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  /* TRUE lets the child inherit the handles, which the three standard streams need. */
  if (CreateProcessW(NULL, cmd, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    /* Closing these handles does not end the child; it only gives up this process's hold on it. */
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void host_exit(unsigned long code) { ExitProcess((UINT)code); }

/* The wide entry point receives the arguments in UTF-16, so characters outside the ANSI code page
   survive. The converted copies live until the process ends. */
int wmain(int argc, wchar_t** argv) {
  g_argc = argc;
  g_argv = malloc(sizeof(char*) * (size_t)(argc + 1));
  for (int i = 0; i < argc; ++i) g_argv[i] = to_utf8(argv[i]);
  g_argv[argc] = NULL;
  return fake_tool_main();
}
