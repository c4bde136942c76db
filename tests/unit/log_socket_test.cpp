#include "platform/log_socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The time stamps below are read in UTC.
struct in_utc {
    in_utc()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~in_utc()
    {
        unsetenv("TZ");
        tzset();
    }
};

std::string formatted(int priority, int facility, const char *tag, time_t when,
                      const std::string &text, bool stream)
{
    std::vector<char> out(LOG_MESSAGE_OVERHEAD + strlen(tag) + text.size());
    size_t len = format_log_message(out.data(), priority, facility, tag, 4711, when, text.data(),
                                    text.size(), stream);
    return std::string(out.data(), len);
}

} // namespace

TEST(LogMessage, IsFormattedAsTheCLibrarySendsIt)
{
    in_utc utc;
    const time_t march_3 = 1772515845;     // 2026-03-03 05:30:45
    const time_t december_23 = 1798000000; // 2026-12-23 04:26:40
    const struct {
        int priority, facility;
        const char *tag;
        time_t when;
        std::string text;
        bool stream;
        std::string message;
    } rows[] = {
        {5, 24, "daemon", march_3, "line\n", false, "<29>Mar  3 05:30:45 daemon[4711]: line\n"},
        {6, 0, "svc", december_23, "x", false, "<6>Dec 23 04:26:40 svc[4711]: x"},
        // A priority that carries a facility of its own keeps it.
        {16, 24, "t", december_23, "y", false, "<16>Dec 23 04:26:40 t[4711]: y"},
        {7, 192, "t", december_23, "z", false, "<199>Dec 23 04:26:40 t[4711]: z"},
        {5, 24, "", december_23, "no tag", false, "<29>Dec 23 04:26:40 [4711]: no tag"},
        // The text ends at a zero byte; on a stream socket the message ends with one.
        {5, 24, "d", december_23, std::string("a\0b\n", 4), false,
         "<29>Dec 23 04:26:40 d[4711]: a"},
        {5, 24, "d", december_23, "s\n", true,
         std::string("<29>Dec 23 04:26:40 d[4711]: s\n\0", 32)},
        {5, 24, "d", december_23, "", false, "<29>Dec 23 04:26:40 d[4711]: "},
    };
    for (const auto &row : rows)
        EXPECT_EQ(formatted(row.priority, row.facility, row.tag, row.when, row.text, row.stream),
                  row.message);
}
