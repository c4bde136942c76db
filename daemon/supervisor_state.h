// The one settings-and-state record of the supervisor, and the phases of a supervised run.
#pragma once

#include "platform/keep_errno.h"

#include <sys/types.h>

struct pidfh;

// phase: no supervision asked for; the command replaces the program after detaching.
constexpr int PHASE_DIRECT = 0;
// phase: while parsing, supervision was asked for; during a run, a child runs and is supervised.
constexpr int PHASE_SUPERVISING = 1;
// phase: a termination signal arrived; the child was told to stop and is being waited for.
constexpr int PHASE_STOPPING = 2;
// phase: the child has exited; what a descendant still writes into the pipe is relayed until the
// pipe's end of file.
constexpr int PHASE_CHILD_GONE = 3;
// phase: the run is over (also when its fork failed) and the restart delay runs; no child, no pipe.
constexpr int PHASE_WAITING = 4;

// Exactly one instance lives for the whole process, owned by main and passed by address.
// Text fields point into the argument vector or at constant text; nothing here is ever freed.
struct supervisor_state {
    // Pipe carrying the child's output: [0] read end (supervisor), [1] write end (child);
    // -1 means closed. Made and closed by the supervision loop.
    int pipe_fd[2] = {-1, -1};
    // The operands: command name and its arguments, null-terminated; set at the end of parsing.
    char **command = nullptr;
    // -p: path of the pid file holding the child's pid; null when not asked for.
    const char *child_pidfile = nullptr;
    // -P: path of the pid file holding the supervisor's pid; null when not asked for.
    const char *supervisor_pidfile = nullptr;
    // -o: path of the file the child's output is appended to; null when not asked for.
    const char *output_file = nullptr;
    // -T: identity given to the system log.
    const char *syslog_tag = "daemon";
    // -t: process title of the supervisor; the command name after parsing when not given.
    const char *title = nullptr;
    // -u: account the command runs under; null to keep the caller's.
    const char *user = nullptr;
    // Open, locked pid file of the supervisor, taken at start-up; null when none.
    pidfh *supervisor_pidfile_handle = nullptr;
    // Open, locked pid file of the child, taken at start-up; each child writes it; null when none.
    pidfh *child_pidfile_handle = nullptr;
    // One of the PHASE_ values; set by the supervision options, then by the loop.
    int phase = PHASE_DIRECT;
    // Pid of the current child; 0 before the first, -1 once it has exited.
    pid_t child_pid = 0;
    // First argument of daemon(3): 1 keeps the working directory, 0 (-c) changes to "/".
    int stay_in_cwd = 1;
    // The supervision loop's event queue descriptor; -1 when none.
    int event_queue = -1;
    // -R: seconds between the end of a child and the start of the next one (at least 1).
    int restart_delay_secs = 1;
    // -m: which child streams go into the pipe: bit value 1 standard output, 2 standard error.
    int output_mask = 3;
    // -s: priority of every relayed line in the system log (5, notice, by default).
    int syslog_priority = 5;
    // -l: facility code given when the system log is opened (24, daemon, by default).
    int syslog_facility = 24;
    // Second argument of daemon(3): 1 keeps the standard descriptors, 0 (-f) points them at the
    // null device. Also gates the relay's fallback to standard output.
    int keep_std_fds = 1;
    // Descriptor of output_file; -1 when there is none (not asked for, or a reopen failed).
    int output_file_fd = -1;
    // -r, -R: start the command again after it ends.
    bool restart_enabled = false;
    // -S, -l, -s, -T: relay output to the system log.
    bool use_syslog = false;
    // -H: close and reopen output_file on a hang-up signal.
    bool reopen_on_sighup = false;
    // The supervisor's own connection to the system log (-S, -l, -s, -T), non-blocking; -1 when
    // there is none (not in use, or no log listening for now).
    int syslog_fd = -1;
    // The system log listens on a stream socket, where each message ends with a zero byte.
    bool syslog_stream = false;
    // The destinations whose room the event queue watches while a piece waits for it; -1 for none.
    // Set and cleared by the supervision loop only.
    int watched_for_room[2] = {-1, -1};
    // The pipe's read entry is out of the queue while a destination waits for room, so that the
    // child is not read from meanwhile. Set and cleared by the supervision loop only.
    bool pipe_paused = false;
    // Write end of the status pipe on which the caller of daemon waits until the detached process
    // has reported how its start-up went; close-on-exec. -1 in the caller, in every child, and
    // once the report is sent.
    int startup_status_fd = -1;
};

// Closes the record's descriptor *fd when one is held (errno kept, a failing close unreported) and
// marks it closed, so that no later release closes it again or closes a number reused meanwhile.
// The record's descriptors live for the process: whoever ends one's use releases it here.
inline void release_fd(int *fd)
{
    if (*fd >= 0)
        close_keeping_errno(*fd);
    *fd = -1;
}
