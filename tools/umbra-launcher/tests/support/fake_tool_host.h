/* What the fake tool (fake_tool.c) asks of the system, in UTF-8 text: fake_tool_posix.c and
 * fake_tool_win32.c. */
#ifndef UMBRA_FAKE_TOOL_HOST_H
#define UMBRA_FAKE_TOOL_HOST_H

#include <stdio.h>

/* The arguments (0 is the program), as UTF-8. */
int host_argc(void);
const char* host_arg(int i);
/* The command line as the program received it: the system's on Windows, the arguments joined
 * with spaces elsewhere. */
const char* host_command_line(void);
/* This program's path without the executable suffix; its script is that with ".fake". */
const char* host_own_stem(void);
const char* host_cwd(void);
FILE* host_fopen(const char* path, const char* mode);
/* Calls `fn` for each NAME=VALUE entry of the environment, in the system's order. */
void host_each_env(void (*fn)(const char* entry, void* data), void* data);
unsigned long host_pid(void);
void host_sleep_ms(long ms);
int host_exists(const char* path);
/* Renames over an existing file. */
void host_rename(const char* from, const char* to);
/* Creates the folder with its missing parents. */
void host_make_dirs(const char* path);
/* Starts the program with this one's standard streams, without waiting for it. */
void host_spawn(const char* program);
/* Ends the process with the code (on POSIX its low 8 bits). */
void host_exit(unsigned long code);
/* The folder separator and the executable suffix. */
extern const char host_separator;
extern const char* const host_exe_suffix;

/* The tool itself: runs the script and gives the exit code. */
int fake_tool_main(void);

#endif
