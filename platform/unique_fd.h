// A descriptor with one owner: the record that holds it closes it once, when its scope ends,
// keeping errno, so that a report made after an early return names the failure and not the
// close. Moving hands the descriptor on; the record moved from owns nothing. A raw descriptor
// taken with get() is borrowed and never closed by the borrower.
#pragma once

#include "platform/keep_errno.h"

struct unique_fd {
    int fd = -1;

    unique_fd() = default;
    explicit unique_fd(int descriptor) : fd(descriptor) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    unique_fd(unique_fd &&other) noexcept : fd(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_fd()
    {
        reset();
    }

    // The descriptor, still owned here; -1 for none.
    int get() const
    {
        return fd;
    }
    // True when a descriptor is held.
    explicit operator bool() const
    {
        return fd >= 0;
    }
    // Gives the descriptor up to the caller, who owns it from now on; holds none after.
    int release()
    {
        int held = fd;
        fd = -1;
        return held;
    }
    // Closes the descriptor held, if any (errno kept), and holds descriptor instead.
    void reset(int descriptor = -1)
    {
        if (fd >= 0)
            close_keeping_errno(fd);
        fd = descriptor;
    }
};
