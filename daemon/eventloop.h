// The supervision of the command, entered once start-up has detached and written the
// supervisor's pid file.
#pragma once

#include "daemon/supervisor_state.h"

// Supervises the command from the hand-over on: starts children, relays their output, restarts
// and stops as the settings and signals say. Ends the process through daemon_terminate; should it
// return, the caller ends through daemon_terminate. Entered with SIGHUP and SIGTERM ignored and
// SIGCHLD at its default disposition.
void daemon_eventloop(supervisor_state *state);
