// Protection of the supervisor from the kernel's out-of-memory killer, through
// /proc/self/oom_score_adj, and hand-back of the original setting to the programs it starts.
#pragma once

// Remembers the process's adjustment the first time it is called, then sets it to -1000 (never
// chosen by the out-of-memory killer). Needs privilege to lower the value; returns 0, or -1 with
// errno set when the setting could not be read or written.
int oom_protect_self();

// Puts back the adjustment remembered by oom_protect_self, for a forked child about to run a
// program that must not keep the supervisor's protection. Returns 0 (also when nothing was
// remembered), or -1 with errno set.
int oom_restore_adjustment();
