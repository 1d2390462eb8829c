/* A fake command-line tool for the launcher's tests on every platform: copied under any name
 * (cmake, clang, umbra-lifter, umbra_recomp, ... with the platform's executable suffix), it runs
 * the lines of the script file beside it, the same path with ".fake" in place of the suffix. A
 * missing script does nothing and exits with 0.
 *
 *   log FILE              append "NAME cwd=CWD ARG1 ARG2 ..." as one line
 *   args FILE             write the raw command line, then each argument as [ARG], one per line
 *   env FILE              write the environment block, one NAME=VALUE per line
 *   pid FILE              write this process's id (the whole file appears at once)
 *   await FILE            wait until FILE exists
 *   out TEXT / err TEXT   print TEXT and a line feed on standard output / standard error
 *   mkfile N NAME         create folder argument N (when given, with its parents) and an empty
 *                         file NAME in it
 *   putfile N NAME TEXT   the same, the file holding TEXT (NAME without spaces)
 *   sleep MS              wait MS milliseconds
 *   spawn NAME            start NAME beside this one (it runs NAME.fake) with this one's
 *                         standard streams, and go on
 *   exit CODE             end with CODE
 *   if-arg N TEXT CMD     run CMD (one of the above) only when argument N is TEXT
 *   if-any-arg TEXT CMD   run CMD only when some argument is TEXT
 *   if-env VAR CMD        run CMD only when the environment variable VAR is set and not empty
 *
 * Texts are UTF-8; FILE and NAME may hold spaces unless said otherwise (they run to the end of
 * the line). The system calls are in fake_tool_posix.c and fake_tool_win32.c. */
#include "fake_tool_host.h"

#include <stdlib.h>
#include <string.h>

static char* joined(const char* a, const char* b, const char* c) {
  const size_t size = strlen(a) + strlen(b) + strlen(c) + 1;
  char* s = malloc(size);
  snprintf(s, size, "%s%s%s", a, b, c);
  return s;
}

static void write_log(const char* file) {
  FILE* f = host_fopen(file, "ab");
  if (!f) return;
  const char* stem = host_own_stem();
  const char* base = strrchr(stem, host_separator);
  fprintf(f, "%s cwd=%s", base ? base + 1 : stem, host_cwd());
  for (int i = 1; i < host_argc(); ++i) fprintf(f, " %s", host_arg(i));
  fputc('\n', f);
  fclose(f);
}

static void write_args(const char* file) {
  FILE* f = host_fopen(file, "wb");
  if (!f) return;
  fprintf(f, "%s\n", host_command_line());
  for (int i = 1; i < host_argc(); ++i) fprintf(f, "[%s]\n", host_arg(i));
  fclose(f);
}

static void env_line(const char* entry, void* data) { fprintf((FILE*)data, "%s\n", entry); }

static void write_env(const char* file) {
  FILE* f = host_fopen(file, "wb");
  if (!f) return;
  host_each_env(env_line, f);
  fclose(f);
}

/* "N NAME" or, with `with_text`, "N NAME TEXT": the file NAME in folder argument N. */
static void make_file(const char* rest, int with_text) {
  const int n = atoi(rest);
  const char* name = strchr(rest, ' ');
  if (n <= 0 || n >= host_argc() || !name) return;
  ++name;
  const char* text = "";
  char* name_only = NULL;
  if (with_text) {
    const char* space = strchr(name, ' ');
    text = space ? space + 1 : "";
    const size_t len = space ? (size_t)(space - name) : strlen(name);
    name_only = malloc(len + 1);
    memcpy(name_only, name, len);
    name_only[len] = 0;
    name = name_only;
  }
  host_make_dirs(host_arg(n));
  const char sep[2] = {host_separator, 0};
  char* file = joined(host_arg(n), sep, name);
  FILE* f = host_fopen(file, "wb");
  if (f) {
    fputs(text, f);
    fclose(f);
  }
  free(file);
  free(name_only);
}

static void spawn(const char* name) {
  const char* stem = host_own_stem();
  const char* slash = strrchr(stem, host_separator);
  const size_t dir_len = slash ? (size_t)(slash - stem + 1) : 0;
  char* dir = malloc(dir_len + 1);
  memcpy(dir, stem, dir_len);
  dir[dir_len] = 0;
  char* base = joined(dir, name, host_exe_suffix);
  host_spawn(base);
  free(base);
  free(dir);
}

/* Written beside FILE, then renamed to it. */
static void write_pid(const char* file) {
  char* part = joined(file, ".part", "");
  FILE* f = host_fopen(part, "wb");
  if (f) {
    fprintf(f, "%lu\n", host_pid());
    fclose(f);
    host_rename(part, file);
  }
  free(part);
}

static void run_line(char* line);

/* "TEXT CMD" after a condition: runs CMD when `matches` says so for TEXT. */
static void run_if(char* rest, int (*matches)(const char* text)) {
  char* cmd = strchr(rest, ' ');
  if (!cmd) return;
  *cmd++ = 0;
  if (matches(rest)) run_line(cmd);
}

static int any_arg_is(const char* text) {
  for (int i = 1; i < host_argc(); ++i) {
    if (strcmp(host_arg(i), text) == 0) return 1;
  }
  return 0;
}

static int env_is_set(const char* name) {
  const char* value = getenv(name);
  return value && *value;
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
    while (!host_exists(arg)) host_sleep_ms(5);
  } else if (strcmp(line, "out") == 0) {
    printf("%s\n", arg);
    fflush(stdout);
  } else if (strcmp(line, "err") == 0) {
    fprintf(stderr, "%s\n", arg);
    fflush(stderr);
  } else if (strcmp(line, "mkfile") == 0) {
    make_file(arg, 0);
  } else if (strcmp(line, "putfile") == 0) {
    make_file(arg, 1);
  } else if (strcmp(line, "sleep") == 0) {
    host_sleep_ms(atol(arg));
  } else if (strcmp(line, "spawn") == 0) {
    spawn(arg);
  } else if (strcmp(line, "exit") == 0) {
    fflush(stdout);
    fflush(stderr);
    host_exit(strtoul(arg, NULL, 0));
  } else if (strcmp(line, "if-arg") == 0 && rest) {
    const int n = atoi(rest);
    char* text = strchr(rest, ' ');
    char* cmd = text ? strchr(text + 1, ' ') : NULL;
    if (!cmd || n <= 0 || n >= host_argc()) return;
    *cmd++ = 0;
    if (strcmp(host_arg(n), text + 1) == 0) run_line(cmd);
  } else if (strcmp(line, "if-any-arg") == 0 && rest) {
    run_if(rest, any_arg_is);
  } else if (strcmp(line, "if-env") == 0 && rest) {
    run_if(rest, env_is_set);
  }
}

int fake_tool_main(void) {
  char* script = joined(host_own_stem(), ".fake", "");
  FILE* f = host_fopen(script, "rb");
  free(script);
  if (!f) return 0;
  char line[8192];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0]) run_line(line);
  }
  fclose(f);
  return 0;
}
