/*
 * Checks who closes a descriptor held by unique_fd, and when, by asking the kernel through fcntl
 * whether the number is still open. The tests compare raw numbers, so nothing else in the process
 * may open or close descriptors while they run.
 */
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// True when fd is an open descriptor of this process.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

int open_null()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesItsDescriptorOnceWhenItsScopeEnds)
{
    int raw = open_null();
    ASSERT_GE(raw, 0);
    {
        unique_fd owner(raw);
        EXPECT_EQ(owner.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
    // Closed once: a descriptor opened afterwards under the same number stays open.
    int again = open_null();
    // POSIX open returns the lowest free number, so the number just closed comes back and a second
    // close of it would show up below.
    ASSERT_EQ(again, raw);
    {
        unique_fd none;
        EXPECT_FALSE(none);
    }
    EXPECT_TRUE(is_open(again));
    close(again);
}

TEST(UniqueFd, OneMovedFromClosesNothing)
{
    int raw = open_null();
    ASSERT_GE(raw, 0);
    unique_fd first(raw);
    {
        unique_fd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        // Ownership goes through construction and then assignment; only third still holds the
        // descriptor when the scope ends.
        unique_fd third;
        third = std::move(second);
        EXPECT_FALSE(second);
    }
    EXPECT_FALSE(is_open(raw));
    first.reset();
}

TEST(UniqueFd, KeepsErrnoWhenItCloses)
{
    {
        unique_fd owner(open_null());
        ASSERT_TRUE(owner);
        errno = EXDEV;
    }
    EXPECT_EQ(errno, EXDEV);
    unique_fd owner(open_null());
    errno = ENOSPC;
    // The argument is opened before reset runs, so the old and new descriptors coexist briefly and
    // have different numbers.
    owner.reset(open_null());
    EXPECT_EQ(errno, ENOSPC);
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverUnclosed)
{
    int raw;
    {
        unique_fd owner(open_null());
        raw = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(is_open(raw));
    close(raw);
}

} // namespace
