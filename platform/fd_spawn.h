// Starting a program through a descriptor of its file, so that no name is resolved again between
// finding the program (platform/find_program.h) and running it.
#pragma once

#include <sys/types.h>

// Starts the program open as program_fd (O_PATH is enough) in a new process with argv and envp,
// as posix_spawn does without file actions or attributes: the child keeps every descriptor that is
// not close-on-exec, the caller's signal mask and the signals it ignores; caught signals start at
// their default; argv[0] is the caller's. With work_dir_fd >= 0 the child starts in that directory,
// set through the descriptor. A script ("#!") is started as the kernel starts one through a
// descriptor: its interpreter is handed "/dev/fd/N" (N being program_fd) as the script's name, so
// the script's process keeps that descriptor open, and /dev/fd must lead to /proc's descriptors
// there; a compiled program gets no descriptor more than the caller's. Never blocks but for the
// moment the child takes to start. Returns 0 with *pid set, or an error number: that of making
// the process (EAGAIN, ENOMEM), or that of starting the program in it (the child has then been
// waited for).
int fd_spawn(pid_t *pid, int program_fd, int work_dir_fd, char *const argv[], char *const envp[]);
