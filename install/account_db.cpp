// Owner and group names of -o and -g resolved from dir/master.passwd and dir/group instead of the
// system's databases. The files are read line by line on every lookup; nothing is indexed.
#include "install/account_db.h"

#include "install/path_buffer.h"
#include "platform/bounded_stream.h"
#include "platform/err.h"
#include "platform/error_codes.h"
#include "platform/name_cache.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lookups' state, one instance per process, empty until the first use_account_dir. The
// buffers are separate objects, not fields of one record, so that a sanitizer would notice a scan
// that strays from one into the next.
constinit path_buffer group_file_path;             // "<dir>/group"; empty until the first set-up
constinit path_buffer passwd_file_path;            // "<dir>/master.passwd"; empty until then
constinit FILE *group_file;                        // the open group file, or null
constinit FILE *passwd_file;                       // the open master.passwd file, or null
constinit bounded_file group_read = {};            // what the group file's stream reads
constinit bounded_file passwd_read = {};           // what the master.passwd stream reads
constinit char group_line[ACCOUNT_LINE_SIZE];      // the group line being parsed
constinit char *group_members[GROUP_MEMBER_SLOTS]; // gr_mem of a found group record
constinit struct group group_record = {};          // result of the group lookups, reused by each
constinit char passwd_line[ACCOUNT_LINE_SIZE];     // the password line being parsed
constinit struct passwd passwd_record = {};        // result of the user lookups, reused by each

constexpr group_buffers GROUP_BUFFERS = {group_line, group_members, &group_record};
constexpr passwd_buffers PASSWD_BUFFERS = {passwd_line, &passwd_record};

enum line_result { LINE_END = -1, LINE_SKIP = 0, LINE_READ = 1 };

// Reads the next line into line. An over-long line (or a last line without its newline) is
// consumed up to its end and skipped, as is a comment, which starts with '#' in column one.
line_result read_account_line(FILE *stream, char *line)
{
    // A line may hold NUL bytes, which would hide its newline from strchr; on a cleared buffer,
    // a newline anywhere in it is the one that fgets stored last.
    memset(line, 0, ACCOUNT_LINE_SIZE);
    if (fgets(line, static_cast<int>(ACCOUNT_LINE_SIZE), stream) == nullptr)
        return LINE_END;
    if (memchr(line, '\n', ACCOUNT_LINE_SIZE) == nullptr) {
        int c;
        do
            c = getc(stream);
        while (c != EOF && c != '\n');
        return LINE_SKIP;
    }
    return line[0] == '#' ? LINE_SKIP : LINE_READ;
}

// An id field is a base-10 number that fits in 32 bits with nothing after it; empty reads as 0.
// 4294967295 (all bits set) is no account's id: the kernel reads it as "leave unchanged", so a
// line holding it would let a name pass for resolved while nothing is changed.
bool parse_id(const char *field, uint32_t *value)
{
    if (field == nullptr)
        return false;
    char *end;
    unsigned long number = strtoul(field, &end, 10);
    if (*end != '\0' || number >= UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// Cuts the member list at rest into members: commas separate (empty members are dropped), a NUL,
// newline or blank ends the list, and at most GROUP_MEMBER_SLOTS - 1 names are kept.
void split_members(char *rest, char **members)
{
    size_t count = 0;
    char *start = nullptr;
    for (char *p = rest; count < GROUP_MEMBER_SLOTS - 1; ++p) {
        char c = *p;
        bool ends_list = c == '\0' || c == '\n' || c == ' ';
        if (ends_list || c == ',') {
            if (start != nullptr) {
                *p = '\0';
                members[count++] = start;
                start = nullptr;
            }
            if (ends_list)
                break;
        } else if (start == nullptr) {
            start = p;
        }
    }
    members[count] = nullptr;
}

// Forms dir/name in path. A name that does not fit is refused, not cut: a cut name could be that
// of another file, which would then be read as the accounts. The path is left empty then.
bool form_account_path(path_buffer &path, const char *dir, const char *name)
{
    if (join_path(path, {dir, "/", name}) == 0)
        return true;
    warn("Can't open `%s/%s'", dir, name);
    return false;
}

// The account file at path as a stream that ends at the size the file has now, its state kept in
// *reading for as long as it is open. The directory may
// be another account's, which can put anything under the files' names: a link is followed only
// under the link rule, so never to another account's file; the open neither waits for a FIFO or a
// device nor takes a terminal; and only a regular file no larger than ACCOUNT_FILE_LIMIT is read,
// never beyond the size its descriptor reports here, so that neither a device nor a file that
// grows nor a sparse one of terabytes can keep the lookups reading. Null with errno set: EISDIR,
// EFTYPE for another type, EFBIG for a file too large.
FILE *open_account_file(const char *path, bounded_file *reading)
{
    unique_fd fd(trusted_open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    struct stat status;
    if (!fd || fstat(fd.get(), &status) != 0)
        return nullptr;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EFTYPE;
        return nullptr;
    }
    if (status.st_size > ACCOUNT_FILE_LIMIT) {
        errno = EFBIG;
        return nullptr;
    }
    FILE *stream = open_bounded_stream(reading, fd.get(), status.st_size);
    if (stream != nullptr)
        fd.release(); // the stream owns it now
    return stream;
}

int rewind_account_file(FILE **stream, bounded_file *reading, const char *path)
{
    if (*stream != nullptr) {
        rewind(*stream);
        return 1;
    }
    if (path[0] == '\0')
        return 0;
    *stream = open_account_file(path, reading);
    if (*stream == nullptr) {
        warn("Can't open `%s'", path);
        return 0;
    }
    return 1;
}

void close_account_file(FILE **stream)
{
    if (*stream != nullptr)
        fclose(*stream);
    *stream = nullptr;
}

int rewind_group_file()
{
    return rewind_account_file(&group_file, &group_read, group_file_path);
}

int rewind_passwd_file()
{
    return rewind_account_file(&passwd_file, &passwd_read, passwd_file_path);
}

} // namespace

bool parse_group_line(const group_buffers &buffers, gid_t gid, const char *name)
{
    struct group &group_record = *buffers.record;
    group_record = {};
    char *rest = buffers.line;
    group_record.gr_name = strsep(&rest, ":\n");
    if (name != nullptr && strcmp(group_record.gr_name, name) != 0)
        return false;
    group_record.gr_passwd = strsep(&rest, ":\n");
    uint32_t id;
    if (!parse_id(strsep(&rest, ":\n"), &id))
        return false;
    group_record.gr_gid = id;
    if (name == nullptr && id != gid)
        return false;
    if (rest == nullptr)
        return false;
    group_record.gr_mem = buffers.members;
    split_members(rest, buffers.members);
    return true;
}

bool parse_passwd_line(const passwd_buffers &buffers, uid_t uid, const char *name)
{
    struct passwd &passwd_record = *buffers.record;
    passwd_record = {};
    char *rest = buffers.line;
    passwd_record.pw_name = strsep(&rest, ":\n");
    if (name != nullptr && strcmp(passwd_record.pw_name, name) != 0)
        return false;
    passwd_record.pw_passwd = strsep(&rest, ":\n");
    uint32_t id;
    if (!parse_id(strsep(&rest, ":\n"), &id))
        return false;
    passwd_record.pw_uid = id;
    if (name == nullptr && id != uid)
        return false;
    if (!parse_id(strsep(&rest, ":\n"), &id))
        return false;
    passwd_record.pw_gid = id;
    // Login class, password change time and expiry time are checked for presence only.
    for (int field = 0; field < 3; ++field)
        if (strsep(&rest, ":") == nullptr)
            return false;
    if ((passwd_record.pw_gecos = strsep(&rest, ":\n")) == nullptr ||
        (passwd_record.pw_dir = strsep(&rest, ":\n")) == nullptr ||
        (passwd_record.pw_shell = strsep(&rest, ":\n")) == nullptr)
        return false;
    // Nine fields leave no remainder; twelve or more leave one with a colon.
    if (rest == nullptr || strchr(rest, ':') != nullptr)
        return false;
    return true;
}

bool scan_group_file(FILE *stream, const group_buffers &buffers, gid_t gid, const char *name)
{
    for (;;) {
        line_result read = read_account_line(stream, buffers.line);
        if (read == LINE_END)
            return false;
        if (read == LINE_READ && parse_group_line(buffers, gid, name))
            return true;
    }
}

bool scan_passwd_file(FILE *stream, const passwd_buffers &buffers, uid_t uid, const char *name)
{
    for (;;) {
        line_result read = read_account_line(stream, buffers.line);
        if (read == LINE_END)
            return false;
        if (read == LINE_READ && parse_passwd_line(buffers, uid, name))
            return true;
    }
}

// The system databases are never opened while these files serve the lookups, so there is nothing
// to close after a lookup made without stay_open.
int group_db_open(int stay_open)
{
    // Without stay_open the file stays open all the same: it is rewound for every lookup.
    (void)stay_open;
    return rewind_group_file();
}

void group_db_close()
{
    close_account_file(&group_file);
}

struct group *group_by_name(const char *name)
{
    if (!rewind_group_file())
        return nullptr;
    return scan_group_file(group_file, GROUP_BUFFERS, 0, name) ? &group_record : nullptr;
}

struct group *group_by_id(gid_t gid)
{
    if (!rewind_group_file())
        return nullptr;
    return scan_group_file(group_file, GROUP_BUFFERS, gid, nullptr) ? &group_record : nullptr;
}

int passwd_db_open(int stay_open)
{
    (void)stay_open;
    return rewind_passwd_file();
}

void passwd_db_close()
{
    close_account_file(&passwd_file);
}

struct passwd *passwd_by_name(const char *name)
{
    if (!rewind_passwd_file())
        return nullptr;
    return scan_passwd_file(passwd_file, PASSWD_BUFFERS, 0, name) ? &passwd_record : nullptr;
}

struct passwd *passwd_by_id(uid_t uid)
{
    if (!rewind_passwd_file())
        return nullptr;
    return scan_passwd_file(passwd_file, PASSWD_BUFFERS, uid, nullptr) ? &passwd_record : nullptr;
}

int use_account_dir(const char *dir)
{
    if (dir == nullptr)
        return 0;
    close_account_file(&group_file);
    close_account_file(&passwd_file);
    if (!form_account_path(group_file_path, dir, "group") ||
        !form_account_path(passwd_file_path, dir, "master.passwd"))
        return 0;
    if (!rewind_group_file() || !rewind_passwd_file())
        return 0;
    if (pwcache_groupdb(group_db_open, group_db_close, group_by_name, group_by_id) == -1)
        return 0;
    return pwcache_userdb(passwd_db_open, passwd_db_close, passwd_by_name, passwd_by_id) != -1;
}

void forget_account_dir()
{
    close_account_file(&group_file);
    close_account_file(&passwd_file);
    group_file_path[0] = passwd_file_path[0] = '\0';
}
