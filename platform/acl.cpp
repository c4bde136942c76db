#include "platform/acl.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <endian.h>
#include <linux/limits.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

constexpr char ACCESS_ACL[] = "system.posix_acl_access";
constexpr char DEFAULT_ACL[] = "system.posix_acl_default";

// True when error says that there is no such ACL: none on the file (ENODATA), or none on its file
// system (EOPNOTSUPP, also the value of ENOTSUP).
bool no_acl(int error)
{
    return error == ENODATA || error == EOPNOTSUPP;
}

int remove_acl(int fd, const char *name)
{
    if (fremovexattr(fd, name) == 0 || no_acl(errno))
        return 0;
    return -1;
}

// One entry as the kernel stores it: tag, permission bits and id, little-endian.
struct acl_entry {
    uint16_t tag;
    uint16_t perm;
};

acl_entry entry_at(std::span<const unsigned char> bytes, size_t offset)
{
    posix_acl_xattr_entry raw;
    memcpy(&raw, bytes.data() + offset, sizeof raw);
    return acl_entry{le16toh(raw.e_tag), le16toh(raw.e_perm)};
}

} // namespace

int remove_acls(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || remove_acl(fd, ACCESS_ACL) != 0)
        return -1;
    return S_ISDIR(status.st_mode) ? remove_acl(fd, DEFAULT_ACL) : 0;
}

int has_default_acl(int fd)
{
    ssize_t size = fgetxattr(fd, DEFAULT_ACL, nullptr, 0);
    if (size >= 0)
        return size > 0 ? 1 : 0;
    return no_acl(errno) ? 0 : -1;
}

int acl_gives_named_write(int fd)
{
    // The most an extended attribute can hold.
    unsigned char bytes[XATTR_SIZE_MAX];
    ssize_t size = fgetxattr(fd, ACCESS_ACL, bytes, sizeof bytes);
    if (size < 0)
        return no_acl(errno) ? 0 : -1;
    return acl_bytes_give_named_write({bytes, static_cast<size_t>(size)});
}

int acl_bytes_give_named_write(std::span<const unsigned char> bytes)
{
    posix_acl_xattr_header header;
    constexpr size_t entry_size = sizeof(posix_acl_xattr_entry);
    if (bytes.size() < sizeof header || (bytes.size() - sizeof header) % entry_size != 0) {
        errno = EINVAL;
        return -1;
    }
    memcpy(&header, bytes.data(), sizeof header);
    if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION) {
        errno = EINVAL;
        return -1;
    }
    // Without a mask (an ACL of the three base entries only) nothing limits the named entries,
    // and there are none.
    uint16_t mask = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    bool named_write = false;
    for (size_t at = sizeof header; at < bytes.size(); at += entry_size) {
        acl_entry entry = entry_at(bytes, at);
        if (entry.tag == ACL_MASK)
            mask = entry.perm;
        else if ((entry.tag == ACL_USER || entry.tag == ACL_GROUP) && (entry.perm & ACL_WRITE) != 0)
            named_write = true;
    }
    return named_write && (mask & ACL_WRITE) != 0 ? 1 : 0;
}
