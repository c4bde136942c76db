// daemon: runs a command detached from the terminal, directly or under supervision.
#include "daemon/child_launch.h"
#include "daemon/command_line.h"
#include "daemon/eventloop.h"
#include "daemon/startup.h"
#include "daemon/supervisor_state.h"
#include "daemon/terminate.h"
#include "platform/pidfile.h"
#include "platform/proctitle.h"

int main(int argc, char *argv[])
{
    // Before anything keeps a pointer into the argument strings, which the title overwrites.
    proctitle_init(argc, argv);
    supervisor_state state;
    set_startup_signals();
    parse_command_line(&state, argc, argv);
    start_up(&state);
    if (state.phase == PHASE_DIRECT)
        exec_command(&state);
    // Written only now, so that the file holds the pid of the detached process.
    pidfile_write(state.supervisor_pidfile_handle);
    supervise(&state);
}
