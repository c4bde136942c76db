#include "daemon/command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <getopt.h>
#include <string_view>
#include <unistd.h>

namespace {

struct name_value {
    std::string_view name;
    int value;
};

// Searched from the top; the first equal name wins. Values are openlog's facility codes.
constexpr name_value facility_table[] = {
    {"auth", 32},    {"authpriv", 80}, {"console", 112},  {"cron", 72},    {"daemon", 24},
    {"ftp", 88},     {"kern", 0},      {"lpr", 48},       {"mail", 16},    {"mark", 192},
    {"news", 56},    {"ntp", 96},      {"security", 104}, {"syslog", 40},  {"user", 8},
    {"uucp", 64},    {"local0", 128},  {"local1", 136},   {"local2", 144}, {"local3", 152},
    {"local4", 160}, {"local5", 168},  {"local6", 176},   {"local7", 184},
};

constexpr name_value priority_table[] = {
    {"alert", 1}, {"crit", 2},  {"debug", 7},  {"emerg", 0}, {"err", 3},  {"error", 3},
    {"info", 6},  {"none", 16}, {"notice", 5}, {"panic", 0}, {"warn", 4}, {"warning", 4},
};

template <std::size_t N>
int lookup(const name_value (&table)[N], const char *name, int *value)
{
    for (const name_value &entry : table) {
        if (entry.name == name) {
            *value = entry.value;
            return 0;
        }
    }
    return -1;
}

// The options that switch restart on, that send the output to the system log, and that keep
// daemon as a supervisor (without any of these, the command runs in place of daemon).
constexpr std::string_view restart_options = "rR";
constexpr std::string_view syslog_options = "SslT";
constexpr std::string_view supervision_options = "opPrRSslT";

// True when option `letter` is one of `options`.
bool implies(std::string_view options, int letter)
{
    return options.find(static_cast<char>(letter)) != std::string_view::npos;
}

constexpr char short_options[] = "+cfHSp:P:ru:o:s:l:t:m:R:T:h";

// Every long option returns its short letter, so both spellings take the same path.
constexpr option long_options[] = {
    {"change-dir", no_argument, nullptr, 'c'},
    {"close-fds", no_argument, nullptr, 'f'},
    {"sighup", no_argument, nullptr, 'H'},
    {"syslog", no_argument, nullptr, 'S'},
    {"output-file", required_argument, nullptr, 'o'},
    {"output-mask", required_argument, nullptr, 'm'},
    {"child-pidfile", required_argument, nullptr, 'p'},
    {"supervisor-pidfile", required_argument, nullptr, 'P'},
    {"restart", no_argument, nullptr, 'r'},
    {"restart-delay", required_argument, nullptr, 'R'},
    {"title", required_argument, nullptr, 't'},
    {"user", required_argument, nullptr, 'u'},
    {"syslog-priority", required_argument, nullptr, 's'},
    {"syslog-facility", required_argument, nullptr, 'l'},
    {"syslog-tag", required_argument, nullptr, 'T'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

constexpr char usage_synopsis[] =
    "usage: daemon [-cfHrS] [-p child_pidfile] [-P supervisor_pidfile]\n"
    "              [-u user] [-o output_file] [-t title]\n"
    "              [-l syslog_facility] [-s syslog_priority]\n"
    "              [-T syslog_tag] [-m output_mask] [-R restart_delay_secs]\n"
    "command arguments ...\n";

constexpr char usage_options[] =
    "  --change-dir         -c         Change the current working directory to root\n"
    "  --close-fds          -f         Set stdin, stdout, stderr to /dev/null\n"
    "  --sighup             -H         Close and re-open output file on SIGHUP\n"
    "  --syslog             -S         Send output to syslog\n"
    "  --output-file        -o <file>  Append output of the child process to file\n"
    "  --output-mask        -m <mask>  What to send to syslog/file\n"
    "                                  1=stdout, 2=stderr, 3=both\n"
    "  --child-pidfile      -p <file>  Write PID of the child process to file\n"
    "  --supervisor-pidfile -P <file>  Write PID of the supervisor process to file\n"
    "  --restart            -r         Restart child if it terminates (1 sec delay)\n"
    "  --restart-delay      -R <N>     Restart child if it terminates after N sec\n"
    "  --title              -t <title> Set the title of the supervisor process\n"
    "  --user               -u <user>  Drop privileges, run as given user\n"
    "  --syslog-priority    -s <prio>  Set syslog priority\n"
    "  --syslog-facility    -l <flty>  Set syslog facility\n"
    "  --syslog-tag         -T <tag>   Set syslog tag\n"
    "  --help               -h         Show this help\n";

// Reads a whole long number from text in base; -1 when no character could be converted.
int parse_long(const char *text, int base, long *value)
{
    char *end;
    *value = strtol(text, &end, base);
    if (end == text)
        return -1;
    // An out-of-range text saturates; the range checks of the callers reject it.
    return 0;
}

// Stores the value of one option letter in its field; ends the process on a bad value.
void set_option_value(supervisor_state *state, int letter, char *arg)
{
    switch (letter) {
    case 'c':
        state->stay_in_cwd = 0;
        break;
    case 'f':
        state->keep_std_fds = 0;
        break;
    case 'H':
        state->reopen_on_sighup = true;
        break;
    case 'o':
        state->output_file = arg;
        break;
    case 'm':
        if (parse_output_mask(arg, &state->output_mask) != 0)
            errx(6, "unrecognized listening mask");
        break;
    case 'p':
        state->child_pidfile = arg;
        break;
    case 'P':
        state->supervisor_pidfile = arg;
        break;
    case 'S':
    case 'r':
        // Nothing beyond what they imply.
        break;
    case 'R':
        if (parse_restart_delay(arg, &state->restart_delay_secs) != 0)
            errx(6, "invalid restart delay");
        break;
    case 't':
        state->title = arg;
        break;
    case 'u':
        state->user = arg;
        break;
    case 's':
        if (priority_from_name(arg, &state->syslog_priority) != 0)
            errx(4, "unrecognized syslog priority");
        break;
    case 'l':
        if (facility_from_name(arg, &state->syslog_facility) != 0)
            errx(5, "unrecognized syslog facility");
        break;
    case 'T':
        state->syslog_tag = arg;
        break;
    case 'h':
        print_usage(0);
    default:
        // getopt_long has printed its diagnostic.
        print_usage(1);
    }
}

// Acts on one option letter: its own value, then what it implies.
void apply_option(supervisor_state *state, int letter, char *arg)
{
    set_option_value(state, letter, arg);
    if (implies(restart_options, letter))
        state->restart_enabled = true;
    if (implies(syslog_options, letter))
        state->use_syslog = true;
    if (implies(supervision_options, letter))
        state->phase = PHASE_SUPERVISING;
}

} // namespace

int facility_from_name(const char *name, int *value)
{
    return lookup(facility_table, name, value);
}

int priority_from_name(const char *name, int *value)
{
    return lookup(priority_table, name, value);
}

int parse_restart_delay(const char *text, int *secs)
{
    long value;
    // The delay goes to a 32-bit field: a value that does not fit is refused, not wrapped.
    if (parse_long(text, 0, &value) != 0 || value < 1 || value > INT_MAX)
        return -1;
    *secs = static_cast<int>(value);
    return 0;
}

int parse_output_mask(const char *text, int *mask)
{
    long value;
    if (parse_long(text, 10, &value) != 0 || value < 0 || value > 3)
        return -1;
    *mask = static_cast<int>(value);
    return 0;
}

void print_usage(int status)
{
    // Two writes of the exact bytes; a short or failed write to standard error has no remedy.
    if (write(STDERR_FILENO, usage_synopsis, sizeof usage_synopsis - 1) < 0) {
    }
    if (write(STDERR_FILENO, usage_options, sizeof usage_options - 1) < 0) {
    }
    exit(status);
}

void parse_command_line(supervisor_state *state, int argc, char *argv[])
{
    int letter;
    while ((letter = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1)
        apply_option(state, letter, optarg);
    if (optind >= argc)
        print_usage(1);
    state->command = &argv[optind];
    if (state->title == nullptr)
        state->title = argv[optind];
}
