/* A fake command-line tool for the Windows tests: copied under any name (cmake.exe, clang.exe,
 * umbra-lifter.exe, umbra_recomp.exe, ...), it runs the lines of the script file beside it, the
 * same name with ".fake" in place of ".exe". A missing script does nothing and exits with 0.
 *
 *   log FILE            append "NAME cwd=CWD ARG1 ARG2 ..." as one line
 *   args FILE           write the raw command line, then each argument as [ARG], one per line
 *   env FILE            write the environment block, one NAME=VALUE per line
 *   pid FILE            write this process's id (the whole file appears at once)
 *   await FILE          wait until FILE exists
 *   out TEXT / err TEXT print TEXT and a line feed on standard output / standard error
 *   mkfile N NAME       create folder argument N (when given) and an empty file NAME in it
 *   sleep MS            wait MS milliseconds
 *   spawn NAME          start NAME.exe beside this one (it runs NAME.fake) with this one's
 *                       standard streams, and go on
 *   exit CODE           end with CODE
 *   if-arg N TEXT CMD   run CMD (one of the above) only when argument N is TEXT
 *   if-env VAR CMD      run CMD only when the environment variable VAR is set and not empty
 *
 * Texts are UTF-8; FILE and NAME may hold spaces (they run to the end of the line). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static int g_argc;
static wchar_t** g_argv;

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

static FILE* open_text(const char* file, const wchar_t* mode) {
  wchar_t* w = to_wide(file);
  FILE* f = _wfopen(w, mode);
  free(w);
  return f;
}

/* This program's path without its ".exe". */
static wchar_t* own_stem(void) {
  static wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH * 4);
  path[n] = 0;
  wchar_t* dot = wcsrchr(path, L'.');
  if (dot && wcsrchr(path, L'\\') < dot) *dot = 0;
  return path;
}

static void run_line(char* line);

static void write_log(const char* file) {
  FILE* f = open_text(file, L"ab");
  if (!f) return;
  wchar_t* stem = own_stem();
  const wchar_t* base = wcsrchr(stem, L'\\');
  char* name = to_utf8(base ? base + 1 : stem);
  wchar_t cwd[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  char* cwd8 = to_utf8(cwd);
  fprintf(f, "%s cwd=%s", name, cwd8);
  for (int i = 1; i < g_argc; ++i) {
    char* a = to_utf8(g_argv[i]);
    fprintf(f, " %s", a);
    free(a);
  }
  fputc('\n', f);
  fclose(f);
  free(name);
  free(cwd8);
}

static void write_args(const char* file) {
  FILE* f = open_text(file, L"wb");
  if (!f) return;
  char* raw = to_utf8(GetCommandLineW());
  fprintf(f, "%s\n", raw);
  free(raw);
  for (int i = 1; i < g_argc; ++i) {
    char* a = to_utf8(g_argv[i]);
    fprintf(f, "[%s]\n", a);
    free(a);
  }
  fclose(f);
}

static void write_env(const char* file) {
  FILE* f = open_text(file, L"wb");
  if (!f) return;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    char* entry = to_utf8(p);
    fprintf(f, "%s\n", entry);
    free(entry);
  }
  FreeEnvironmentStringsW(block);
  fclose(f);
}

static void make_file(const char* rest) {
  const int n = atoi(rest);
  const char* name = strchr(rest, ' ');
  if (n <= 0 || n >= g_argc || !name) return;
  CreateDirectoryW(g_argv[n], NULL);
  char* dir = to_utf8(g_argv[n]);
  const size_t size = strlen(dir) + strlen(name) + 2;
  char* file = malloc(size);
  snprintf(file, size, "%s\\%s", dir, name + 1);
  FILE* f = open_text(file, L"wb");
  if (f) fclose(f);
  free(file);
  free(dir);
}

static void spawn(const char* name) {
  wchar_t* stem = own_stem();
  wchar_t* slash = wcsrchr(stem, L'\\');
  wchar_t* wname = to_wide(name);
  wchar_t cmd[MAX_PATH * 4];
  _snwprintf(cmd, MAX_PATH * 4, L"\"%.*ls\\%ls.exe\"", (int)(slash - stem), stem, wname);
  cmd[MAX_PATH * 4 - 1] = 0;
  free(wname);
  /* Like a compiler under a build tool: the same standard streams, inherited. */
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  if (CreateProcessW(NULL, cmd, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

/* Written beside FILE, then renamed to it. */
static void write_pid(const char* file) {
  const size_t size = strlen(file) + 6;
  char* part = malloc(size);
  snprintf(part, size, "%s.part", file);
  FILE* f = open_text(part, L"wb");
  if (f) {
    fprintf(f, "%lu\n", (unsigned long)GetCurrentProcessId());
    fclose(f);
    wchar_t* from = to_wide(part);
    wchar_t* to = to_wide(file);
    MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);
    free(from);
    free(to);
  }
  free(part);
}

static void run_line(char* line) {
  char* rest = strchr(line, ' ');
  if (rest) *rest++ = 0;
  const char* arg = rest ? rest : "";
  if (strcmp(line, "log") == 0) {
    write_log(arg);
  } else if (strcmp(line, "args") == 0) {
    write_args(arg);
  } else if (strcmp(line, "env") == 0) {
    write_env(arg);
  } else if (strcmp(line, "pid") == 0) {
    write_pid(arg);
  } else if (strcmp(line, "await") == 0) {
    wchar_t* w = to_wide(arg);
    while (GetFileAttributesW(w) == INVALID_FILE_ATTRIBUTES) Sleep(5);
    free(w);
  } else if (strcmp(line, "out") == 0) {
    printf("%s\n", arg);
    fflush(stdout);
  } else if (strcmp(line, "err") == 0) {
    fprintf(stderr, "%s\n", arg);
    fflush(stderr);
  } else if (strcmp(line, "mkfile") == 0) {
    make_file(arg);
  } else if (strcmp(line, "sleep") == 0) {
    Sleep((DWORD)atol(arg));
  } else if (strcmp(line, "spawn") == 0) {
    spawn(arg);
  } else if (strcmp(line, "exit") == 0) {
    fflush(stdout);
    ExitProcess((UINT)strtoul(arg, NULL, 0));
  } else if (strcmp(line, "if-arg") == 0 && rest) {
    const int n = atoi(rest);
    char* text = strchr(rest, ' ');
    char* cmd = text ? strchr(text + 1, ' ') : NULL;
    if (!cmd || n <= 0 || n >= g_argc) return;
    *cmd++ = 0;
    char* a = to_utf8(g_argv[n]);
    const int match = strcmp(a, text + 1) == 0;
    free(a);
    if (match) run_line(cmd);
  } else if (strcmp(line, "if-env") == 0 && rest) {
    char* cmd = strchr(rest, ' ');
    if (!cmd) return;
    *cmd++ = 0;
    const char* value = getenv(rest);
    if (value && *value) run_line(cmd);
  }
}

int wmain(int argc, wchar_t** argv) {
  g_argc = argc;
  g_argv = argv;
  wchar_t script[MAX_PATH * 4];
  _snwprintf(script, MAX_PATH * 4, L"%ls.fake", own_stem());
  script[MAX_PATH * 4 - 1] = 0;
  FILE* f = _wfopen(script, L"rb");
  if (!f) return 0;
  char line[8192];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0]) run_line(line);
  }
  fclose(f);
  return 0;
}
