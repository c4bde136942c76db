// Account databases read from a directory (-N): the pure parsers of their lines and the lookups
// that the name caches call. The lookups keep their streams, their line buffers and the record
// they fill privately; the parsers and scans work on whatever buffers their caller gives them, so
// that the unit tests and the fuzzer drive them on plain data.
#pragma once

#include <cstddef>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

// Bytes of one account line, its newline and terminator included: lines of 1023 bytes or more
// (newline counted) are skipped.
inline constexpr size_t ACCOUNT_LINE_SIZE = 1024;

// The largest account file read, far above any real one (at 60 to 100 bytes a line, hundreds of
// thousands of accounts): a larger file is refused as too large, so that a sparse file of
// terabytes in a directory another account owns cannot keep the lookups reading for hours.
inline constexpr off_t ACCOUNT_FILE_LIMIT = 64 * 1024 * 1024;

// Slots for the members of a found group: at most 199 names, then a null.
inline constexpr size_t GROUP_MEMBER_SLOTS = 200;

// Where a group line is read and parsed: the line (ACCOUNT_LINE_SIZE bytes), the member slots
// (GROUP_MEMBER_SLOTS) and the record, whose texts point into the other two. Three objects, not
// fields of one record, so that a sanitizer notices a parse that strays from one into the next.
struct group_buffers {
    char *line;
    char **members;
    struct group *record;
};

// The same for a master.passwd line: the line (ACCOUNT_LINE_SIZE bytes) and the record.
struct passwd_buffers {
    char *line;
    struct passwd *record;
};

// Parses the group line in buffers.line (cut up in place) into buffers.record when it is valid
// and its name equals name, or, when name is null, its group id equals gid. Returns true when it
// does; reads and writes nothing but the three buffers, whatever the line holds.
bool parse_group_line(const group_buffers &buffers, gid_t gid, const char *name);
// The same for a ten-field master.passwd line, by user name or user id.
bool parse_passwd_line(const passwd_buffers &buffers, uid_t uid, const char *name);

// Reads stream from its current position to the first valid line that parse_group_line accepts,
// skipping comments (a '#' in column one), lines of ACCOUNT_LINE_SIZE - 1 bytes or more and a last
// line without its newline. Returns true with buffers.record filled from that line, or false when
// the stream ends first.
bool scan_group_file(FILE *stream, const group_buffers &buffers, gid_t gid, const char *name);
// The same for a master.passwd stream.
bool scan_passwd_file(FILE *stream, const passwd_buffers &buffers, uid_t uid, const char *name);

// Makes the owner and group name lookups read dir/master.passwd and dir/group; nonzero on success.
// Each file is opened under the link rule, without waiting, and taken only as a regular file of at
// most ACCOUNT_FILE_LIMIT bytes, read no further than the size it has when it is opened (EISDIR,
// EFTYPE or EFBIG in the warning otherwise).
int use_account_dir(const char *dir);

// Closes the account files and forgets the directory: the lookups then find nothing, silently, as
// before the first use_account_dir. For a process that sets the lookups up afresh (the tests).
void forget_account_dir();

// The four group operations registered with pwcache_groupdb. Open returns 1 ready, 0 failure (no
// set-up, silently, or a file that cannot be opened, with a warning); the lookups return the one
// group record of the lookups, valid until the next group lookup, or null when not found.
int group_db_open(int stay_open);
void group_db_close();
struct group *group_by_name(const char *name);
struct group *group_by_id(gid_t gid);

// The four user operations registered with pwcache_userdb, alike.
int passwd_db_open(int stay_open);
void passwd_db_close();
struct passwd *passwd_by_name(const char *name);
struct passwd *passwd_by_id(uid_t uid);
