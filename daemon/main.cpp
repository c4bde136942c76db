// daemon: runs a command detached from the terminal, directly or under supervision.
#include "daemon/child_launch.h"
#include "daemon/command_line.h"
#include "daemon/eventloop.h"
#include "daemon/signal_policy.h"
#include "daemon/startup.h"
#include "daemon/supervisor_state.h"
#include "daemon/terminate.h"
#include "platform/pidfile.h"
#include "platform/proctitle.h"

#include <cerrno>

int main(int argc, char *argv[])
{
    // Before anything keeps a pointer into the argument strings, which the title overwrites.
    proctitle_init(argc, argv);
    // getopt names the program by argv[0]; every other report uses the short name.
    argv[0] = program_invocation_short_name;
    supervisor_state state;
    set_startup_signals();
    parse_command_line(&state, argc, argv);
    start_up(&state);
    if (state.phase == PHASE_DIRECT)
        exec_command(&state);
    // Whoever reads the pid file may signal at once: hang-up and termination must wait, pending,
    // for the queue instead of being lost to their "ignore" disposition.
    hold_supervisor_signals();
    // Written only now, so that the file holds the pid of the detached process.
    if (pidfile_write(state.supervisor_pidfile_handle) == -1)
        daemon_fail(&state, 2, "ppidfile ``%s''", state.supervisor_pidfile);
    supervise(&state);
}
