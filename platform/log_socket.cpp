#include "platform/log_socket.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

constexpr const char *LOG_SOCKET_PATH = "/dev/log";
constexpr int LOG_FACILITY_MASK = 0x03f8;

// Appends the decimal digits of value at out; returns the end.
char *put_number(char *out, unsigned value)
{
    char digits[12];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char *put_text(char *out, const char *text, size_t len)
{
    memcpy(out, text, len);
    return out + len;
}

int connect_socket(int type)
{
    unique_fd fd{socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!fd)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, LOG_SOCKET_PATH);
    // The full size of the address, as the C library passes it.
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == -1)
        return -1;
    return fd.release();
}

} // namespace

size_t format_log_message(char *out, int priority, int facility, const char *tag, pid_t pid,
                          time_t when, const char *text, size_t len, bool stream)
{
    if ((priority & LOG_FACILITY_MASK) == 0)
        priority |= facility;
    char *p = out;
    *p++ = '<';
    p = put_number(p, static_cast<unsigned>(priority));
    *p++ = '>';
    struct tm local;
    localtime_r(&when, &local);
    // Month names in the C locale, which the program never leaves.
    p += strftime(p, 17, "%h %e %T ", &local);
    p = put_text(p, tag, strlen(tag));
    *p++ = '[';
    p = put_number(p, static_cast<unsigned>(pid));
    p = put_text(p, "]: ", 3);
    const void *zero = memchr(text, '\0', len);
    p = put_text(p, text,
                 zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - text)
                                 : len);
    if (stream)
        *p++ = '\0';
    return static_cast<size_t>(p - out);
}

int log_socket_connect(bool *stream)
{
    int fd = connect_socket(SOCK_DGRAM);
    *stream = fd == -1 && errno == EPROTOTYPE;
    if (*stream)
        fd = connect_socket(SOCK_STREAM);
    return fd;
}

ssize_t log_socket_send(int fd, const char *bytes, size_t len)
{
    ssize_t n;
    do
        n = send(fd, bytes, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n == -1 && errno == EINTR);
    return n;
}
