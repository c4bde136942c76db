#include "platform/bounded_stream.h"

#include <cerrno>
#include <unistd.h>

namespace {

ssize_t read_bounded(void *cookie, char *buffer, size_t count)
{
    auto *file = static_cast<bounded_file *>(cookie);
    if (file->position >= file->size)
        return 0;
    off_t left = file->size - file->position;
    size_t asked = static_cast<off_t>(count) < left ? count : static_cast<size_t>(left);
    ssize_t got;
    do
        got = pread(file->fd, buffer, asked, file->position);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        file->position += got;
    return got;
}

int seek_bounded(void *cookie, off64_t *offset, int whence)
{
    auto *file = static_cast<bounded_file *>(cookie);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : file->size;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    file->position = base + *offset;
    *offset = file->position;
    return 0;
}

int close_bounded(void *cookie)
{
    auto *file = static_cast<bounded_file *>(cookie);
    int result = close(file->fd);
    file->fd = -1;
    return result;
}

} // namespace

FILE *open_bounded_stream(bounded_file *file, int fd, off_t size)
{
    *file = {fd, size, 0};
    cookie_io_functions_t functions = {read_bounded, nullptr, seek_bounded, close_bounded};
    return fopencookie(file, "r", functions);
}
