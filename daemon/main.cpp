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
#include "platform/std_streams.h"

#include <cerrno>
#include <err.h>

int main(int argc, char *argv[])
{
    // A closed standard stream would be taken by the first file opened: a pid file would receive
    // the command's output, or the output file the supervisor's warnings.
    if (open_closed_std_streams() == -1)
        err(1, "/dev/null");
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
    // Written only now, so that the file holds the pid of the detached process.
    if (pidfile_write(state.supervisor_pidfile_handle) == -1)
        daemon_fail(&state, 2, "ppidfile ``%s''", state.supervisor_pidfile);
    supervise(&state);
}
