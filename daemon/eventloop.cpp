#include "daemon/eventloop.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/child_launch.h"
#include "daemon/terminate.h"

// Stand-in for the supervision loop: runs the command once as a child, without relaying its
// output, and ends when it has. Keeps the pid files held for the child's life.
void daemon_eventloop(supervisor_state *state)
{
    state->phase = PHASE_SUPERVISING;
    state->child_pid = fork();
    if (state->child_pid == 0)
        exec_command(state);
    if (state->child_pid > 0) {
        int status;
        while (waitpid(state->child_pid, &status, 0) == -1 && errno == EINTR) {
        }
    }
    state->child_pid = -1;
    state->phase = PHASE_CHILD_GONE;
    daemon_terminate(state);
}
