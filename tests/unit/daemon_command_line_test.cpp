/*
 * Exercises the daemon's option parsing from its parts up to the whole: name lookups, number
 * parsers, then full command lines. The lookups and number parsers return 0 and write a result, or
 * return -1 and leave the output alone, which sentinel values make visible. Full lines go through
 * argv_builder and parse, which yield a supervisor_state to compare field by field. Bad values and
 * the help option end the process, so those cases run as death tests.
 */
#include "daemon/command_line.h"

#include <gtest/gtest.h>

#include <getopt.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// An argument vector that getopt_long may permute and point into, with a fresh parser state.
struct argv_builder {
    // The text lives in words and pointers refers into it, so a copied builder would still point
    // at the original's strings. Keep the builder alive while the parsed state is read.
    std::vector<std::string> words;
    std::vector<char *> pointers;

    explicit argv_builder(std::initializer_list<const char *> list, const char *last = nullptr)
    {
        words.emplace_back("daemon");
        for (const char *word : list)
            words.emplace_back(word);
        if (last != nullptr)
            words.emplace_back(last);
        // Pointers are taken only once words is complete: growing the vector moves the strings,
        // and a short string keeps its characters inside the object, so earlier pointers would
        // dangle.
        for (std::string &word : words)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    int argc() const
    {
        return static_cast<int>(words.size());
    }
    char **argv()
    {
        return pointers.data();
    }
};

// The words of a null-terminated command vector, read no further than its terminator (or a bound
// well past any vector of these tests, for one that has none).
std::vector<std::string> command_words(char *const *command)
{
    std::vector<std::string> words;
    for (int i = 0; command != nullptr && command[i] != nullptr && i < 64; ++i)
        words.emplace_back(command[i]);
    return words;
}

supervisor_state parse(argv_builder &args)
{
    supervisor_state state;
    // Zero rather than one makes glibc's getopt reinitialise fully, dropping the scan position and
    // permutation state left by an earlier parse in this process.
    optind = 0;
    opterr = 1;
    parse_command_line(&state, args.argc(), args.argv());
    return state;
}

} // namespace

// A facility code is its syslog number times eight, which leaves the low three bits for the
// priority: daemon is 3 * 8 = 24, local7 is 23 * 8 = 184.
TEST(FacilityTable, MapsEveryNameToItsCode)
{
    const std::pair<const char *, int> rows[] = {
        {"auth", 32},    {"authpriv", 80}, {"console", 112},  {"cron", 72},    {"daemon", 24},
        {"ftp", 88},     {"kern", 0},      {"lpr", 48},       {"mail", 16},    {"mark", 192},
        {"news", 56},    {"ntp", 96},      {"security", 104}, {"syslog", 40},  {"user", 8},
        {"uucp", 64},    {"local0", 128},  {"local1", 136},   {"local2", 144}, {"local3", 152},
        {"local4", 160}, {"local5", 168},  {"local6", 176},   {"local7", 184},
    };
    for (auto [name, code] : rows) {
        // No row expects -1, so even kern's 0 must have been written by the lookup.
        int value = -1;
        EXPECT_EQ(facility_from_name(name, &value), 0) << name;
        EXPECT_EQ(value, code) << name;
    }
}

// Synonyms share a value, as err and error do with 3. The 16 of none lies outside the range 0 to 7
// of real priorities, so it cannot be mistaken for one.
TEST(PriorityTable, MapsEveryNameToItsValue)
{
    const std::pair<const char *, int> rows[] = {
        {"alert", 1}, {"crit", 2},  {"debug", 7},  {"emerg", 0}, {"err", 3},  {"error", 3},
        {"info", 6},  {"none", 16}, {"notice", 5}, {"panic", 0}, {"warn", 4}, {"warning", 4},
    };
    for (auto [name, expected] : rows) {
        int value = -1;
        EXPECT_EQ(priority_from_name(name, &value), 0) << name;
        EXPECT_EQ(value, expected) << name;
    }
}

// Near misses cover wrong case, a missing or extra letter, a leading blank and a bare number: 7 is
// refused although debug has that value.
TEST(NameTables, CompareWholeNamesCaseSensitively)
{
    for (const char *name : {"Daemon", "daemo", "daemonx", "", "local8", "LOCAL0", " user"}) {
        int value = 99;
        EXPECT_EQ(facility_from_name(name, &value), -1) << name;
        EXPECT_EQ(value, 99) << name;
    }
    for (const char *name : {"Info", "inf", "information", "", "warnings", "7"}) {
        int value = 99;
        EXPECT_EQ(priority_from_name(name, &value), -1) << name;
        EXPECT_EQ(value, 99) << name;
    }
}

// The prefix picks the base: 0x10 is 16 and 010 is octal 8, while 5s stops at the s and gives 5.
// 2147483647 is the largest 32-bit int.
TEST(RestartDelay, TakesTheBaseFromTheTextAndIgnoresTrailingCharacters)
{
    const std::pair<const char *, int> rows[] = {
        {"1", 1},     {"0x10", 16}, {"010", 8}, {"5s", 5},
        {"0X1f", 31}, {" 7", 7},    {"+3", 3},  {"2147483647", 2147483647},
    };
    for (auto [text, secs] : rows) {
        int value = -1;
        EXPECT_EQ(parse_restart_delay(text, &value), 0) << text;
        EXPECT_EQ(value, secs) << text;
    }
}

// In 09 the leading zero selects octal, the 9 ends the number, and the resulting 0 is below one.
// 4294967297 is 2^32 + 1, so narrowing it to 32 bits before the range check would let it pass as
// 1.
TEST(RestartDelay, RefusesTextsWithoutANumberAndValuesBelowOneOrBeyond32Bits)
{
    for (const char *text : {"0", "-3", "s", "", "0x", "09", "-0x10", "2147483648", "4294967297",
                             "99999999999999999999"}) {
        int value = 42;
        EXPECT_EQ(parse_restart_delay(text, &value), -1) << text;
        EXPECT_EQ(value, 42) << text;
    }
}

// Unlike in a restart delay, a leading 0 or 0x does not change the base: 03 is 3, and 0x3 ends at
// the x and gives 0.
TEST(OutputMask, AcceptsZeroToThreeInDecimal)
{
    const std::pair<const char *, int> rows[] = {
        {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"3x", 3}, {"03", 3}, {"0x3", 0},
    };
    for (auto [text, mask] : rows) {
        int value = -1;
        EXPECT_EQ(parse_output_mask(text, &value), 0) << text;
        EXPECT_EQ(value, mask) << text;
    }
}

// Narrowed to 32 bits, 4294967297 would become 1 and -4294967293 would become 3, both valid masks,
// so the range has to be checked on the wider value.
TEST(OutputMask, RefusesOtherValuesAndTextsWithoutDigits)
{
    for (const char *text : {"4", "-1", "x", "", "4294967297", "-4294967293"}) {
        int value = 42;
        EXPECT_EQ(parse_output_mask(text, &value), -1) << text;
        EXPECT_EQ(value, 42) << text;
    }
}

// A lone command shows the defaults. stay_in_cwd and keep_std_fds begin at 1 because -c and -f
// clear them; priority 5 is notice and facility 24 is daemon in the tables above.
TEST(CommandLine, StartsFromTheInitialValues)
{
    argv_builder args{"cmd"};
    supervisor_state state = parse(args);
    EXPECT_EQ(state.pipe_fd[0], -1);
    EXPECT_EQ(state.pipe_fd[1], -1);
    EXPECT_EQ(state.child_pidfile, nullptr);
    EXPECT_EQ(state.supervisor_pidfile, nullptr);
    EXPECT_EQ(state.output_file, nullptr);
    EXPECT_STREQ(state.syslog_tag, "daemon");
    EXPECT_EQ(state.user, nullptr);
    EXPECT_EQ(state.supervisor_pidfile_handle, nullptr);
    EXPECT_EQ(state.child_pidfile_handle, nullptr);
    EXPECT_EQ(state.phase, PHASE_DIRECT);
    EXPECT_EQ(state.child_pid, 0);
    EXPECT_EQ(state.stay_in_cwd, 1);
    EXPECT_EQ(state.event_queue, -1);
    EXPECT_EQ(state.restart_delay_secs, 1);
    EXPECT_EQ(state.output_mask, 3);
    EXPECT_EQ(state.syslog_priority, 5);
    EXPECT_EQ(state.syslog_facility, 24);
    EXPECT_EQ(state.keep_std_fds, 1);
    EXPECT_EQ(state.output_file_fd, -1);
    EXPECT_FALSE(state.restart_enabled);
    EXPECT_FALSE(state.use_syslog);
    EXPECT_FALSE(state.reopen_on_sighup);
}

// Parsing has to stop at the first operand: getopt_long's usual permutation would pick -r and
// --restart out of the command's own arguments and enable restarting.
TEST(CommandLine, OperandsStartAtTheCommandAndTheTitleDefaultsToItsName)
{
    argv_builder args{"-c", "./bin/cmd", "-r", "--restart", "x"};
    supervisor_state state = parse(args);
    ASSERT_NE(state.command, nullptr);
    EXPECT_EQ(command_words(state.command),
              (std::vector<std::string>{"./bin/cmd", "-r", "--restart", "x"}));
    EXPECT_STREQ(state.title, "./bin/cmd");
    // The words after the command belong to it: its -r switched nothing on.
    EXPECT_FALSE(state.restart_enabled);
    EXPECT_EQ(state.phase, PHASE_DIRECT);
}

TEST(CommandLine, OnlyTheSupervisionOptionsTurnSupervisionOn)
{
    struct row {
        // The list does not own its elements; the array behind it lives only as long as rows.
        std::initializer_list<const char *> options;
        int phase;
    };
    const row rows[] = {
        {{"-c"}, PHASE_DIRECT},
        {{"-f"}, PHASE_DIRECT},
        {{"-H"}, PHASE_DIRECT},
        {{"-m", "1"}, PHASE_DIRECT},
        {{"-t", "t"}, PHASE_DIRECT},
        {{"-u", "nobody"}, PHASE_DIRECT},
        {{"-c", "-f", "-H", "-m0", "-tt", "-unobody"}, PHASE_DIRECT},
        {{"-S"}, PHASE_SUPERVISING},
        {{"-o", "out"}, PHASE_SUPERVISING},
        {{"-p", "c.pid"}, PHASE_SUPERVISING},
        {{"-P", "s.pid"}, PHASE_SUPERVISING},
        {{"-r"}, PHASE_SUPERVISING},
        {{"-R", "2"}, PHASE_SUPERVISING},
        {{"-s", "info"}, PHASE_SUPERVISING},
        {{"-l", "user"}, PHASE_SUPERVISING},
        {{"-T", "tag"}, PHASE_SUPERVISING},
    };
    for (const row &r : rows) {
        argv_builder args(r.options, "cmd");
        supervisor_state state = parse(args);
        // getopt may reorder pointers but not words, so words[1] is still the row's first option.
        EXPECT_EQ(state.phase, r.phase) << args.words[1];
    }
}

// No -r is given, so restarting must come from -R, whose 0x10 also sets the delay to 16. The
// expected values differ from the defaults, so a field left unset would show.
TEST(CommandLine, StoresEveryOptionInItsField)
{
    argv_builder args{"-c",    "-f",   "-H",    "-S",   "-o",   "out", "-m",    "2",  "-p",
                      "c.pid", "-P",   "s.pid", "-R",   "0x10", "-t",  "title", "-u", "nobody",
                      "-s",    "none", "-l",    "mark", "-T",   "tag", "cmd"};
    supervisor_state state = parse(args);
    EXPECT_EQ(state.stay_in_cwd, 0);
    EXPECT_EQ(state.keep_std_fds, 0);
    EXPECT_TRUE(state.reopen_on_sighup);
    EXPECT_TRUE(state.use_syslog);
    EXPECT_STREQ(state.output_file, "out");
    EXPECT_EQ(state.output_mask, 2);
    EXPECT_STREQ(state.child_pidfile, "c.pid");
    EXPECT_STREQ(state.supervisor_pidfile, "s.pid");
    EXPECT_TRUE(state.restart_enabled);
    EXPECT_EQ(state.restart_delay_secs, 16);
    EXPECT_STREQ(state.title, "title");
    EXPECT_STREQ(state.user, "nobody");
    EXPECT_EQ(state.syslog_priority, 16);
    EXPECT_EQ(state.syslog_facility, 192);
    EXPECT_STREQ(state.syslog_tag, "tag");
    EXPECT_EQ(command_words(state.command), std::vector<std::string>{"cmd"});
}

// An abbreviation must be unique: --output-m works because --output-file does not match it.
// --syslog is a prefix of longer options, yet getopt_long accepts it because an exact match wins.
// --restart-d=010 is read as octal, hence the 8.
TEST(CommandLine, LongOptionsPrefixesAndEqualsFormsActLikeTheShortOnes)
{
    argv_builder args{"--change-dir",
                      "--close",
                      "--sighup",
                      "--output-file=out",
                      "--output-m",
                      "1",
                      "--child-pidfile",
                      "c.pid",
                      "--supervisor-pidfile=s.pid",
                      "--restart-d=010",
                      "--title=t",
                      "--user",
                      "nobody",
                      "--syslog-p=info",
                      "--syslog-facility",
                      "local7",
                      "--syslog-tag=tag",
                      "--syslog",
                      "cmd"};
    supervisor_state state = parse(args);
    EXPECT_EQ(state.stay_in_cwd, 0);
    EXPECT_EQ(state.keep_std_fds, 0);
    EXPECT_TRUE(state.reopen_on_sighup);
    EXPECT_STREQ(state.output_file, "out");
    EXPECT_EQ(state.output_mask, 1);
    EXPECT_STREQ(state.child_pidfile, "c.pid");
    EXPECT_STREQ(state.supervisor_pidfile, "s.pid");
    EXPECT_TRUE(state.restart_enabled);
    EXPECT_EQ(state.restart_delay_secs, 8);
    EXPECT_STREQ(state.title, "t");
    EXPECT_STREQ(state.user, "nobody");
    EXPECT_EQ(state.syslog_priority, 6);
    EXPECT_EQ(state.syslog_facility, 184);
    EXPECT_STREQ(state.syslog_tag, "tag");
    EXPECT_TRUE(state.use_syslog);
    EXPECT_EQ(state.phase, PHASE_SUPERVISING);
}

// Looked-up values are replaced just as strings are: err sets 3, then debug makes it 7.
TEST(CommandLine, LaterOccurrencesOverwriteEarlierOnes)
{
    argv_builder args{"-o", "first", "-o",  "second", "-R",    "5",
                      "-r", "-s",    "err", "-s",     "debug", "cmd"};
    supervisor_state state = parse(args);
    EXPECT_STREQ(state.output_file, "second");
    // -r leaves the delay of an earlier -R alone.
    EXPECT_EQ(state.restart_delay_secs, 5);
    EXPECT_EQ(state.syslog_priority, 7);
}

TEST(CommandLine, ASyslogPriorityAloneUsesTheDefaultFacilityAndTag)
{
    argv_builder args{"-s", "info", "cmd"};
    supervisor_state state = parse(args);
    EXPECT_TRUE(state.use_syslog);
    EXPECT_EQ(state.syslog_priority, 6);
    EXPECT_EQ(state.syslog_facility, 24);
    EXPECT_STREQ(state.syslog_tag, "daemon");
}

// Options are acted on in order, so swapping the two bad ones changes both the message and the
// exit status, and -h exits with 0 before the bad facility is looked up. EXPECT_EXIT runs each
// parse in a child, which keeps the test process alive.
TEST(CommandLine, TheFirstBadOptionDecides)
{
    argv_builder mask_first{"-m", "4", "-s", "bogus", "cmd"};
    EXPECT_EXIT(parse(mask_first), testing::ExitedWithCode(6),
                "^unit_tests: unrecognized listening mask\n$");
    argv_builder priority_first{"-s", "bogus", "-m", "4", "cmd"};
    EXPECT_EXIT(parse(priority_first), testing::ExitedWithCode(4),
                "^unit_tests: unrecognized syslog priority\n$");
    argv_builder help_first{"-h", "-l", "bogus", "cmd"};
    EXPECT_EXIT(parse(help_first), testing::ExitedWithCode(0), "^usage: daemon ");
}
