/* Test helper: sends each MESSAGE as one message through the C library's syslog(3), the way the
 * supervisor's relay did before it had a socket of its own: openlog(TAG, LOG_PID | LOG_NDELAY,
 * FACILITY), then syslog(PRIORITY, "%.*s", length, MESSAGE) for each.
 * Usage: log_reference TAG FACILITY PRIORITY MESSAGE...  (FACILITY and PRIORITY as numbers) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

int main(int argc, char *argv[])
{
    if (argc < 5) {
        fprintf(stderr, "usage: log_reference TAG FACILITY PRIORITY MESSAGE...\n");
        return 2;
    }
    openlog(argv[1], LOG_PID | LOG_NDELAY, atoi(argv[2]));
    for (int i = 4; i < argc; i++)
        syslog(atoi(argv[3]), "%.*s", (int)strlen(argv[i]), argv[i]);
    closelog();
    return 0;
}
