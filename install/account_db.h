// Account databases read from a directory (-N): the module state and the operations that the name
// caches call. Declared here, rather than hidden in account_db.cpp, so that the scans can be driven
// on plain data by the unit tests and the fuzzer.
#pragma once

#include "install/path_buffer.h"

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

// Bytes of one account line, its newline and terminator included: lines of 1023 bytes or more
// (newline counted) are skipped.
inline constexpr size_t ACCOUNT_LINE_SIZE = 1024;

// Slots for the members of a found group: at most 199 names, then a null.
inline constexpr size_t GROUP_MEMBER_SLOTS = 200;

// Module state, one instance per process, empty until the first use_account_dir. The buffers are
// separate objects, not fields of one record, so that a sanitizer would notice a scan that strays
// from one into the next.
extern path_buffer group_file_path;        // "<dir>/group"; empty until the first set-up
extern path_buffer passwd_file_path;       // "<dir>/master.passwd"; empty until the first set-up
extern FILE *group_file;                   // the open group file, or null
extern FILE *passwd_file;                  // the open master.passwd file, or null
extern int group_stay_open;                // last stay_open given to group_db_open
extern int passwd_stay_open;               // last stay_open given to passwd_db_open
extern char group_line[ACCOUNT_LINE_SIZE]; // the group line being parsed; group_record points here
extern char *group_members[GROUP_MEMBER_SLOTS]; // gr_mem of a found group record
extern struct group group_record;               // result of the group lookups, reused by each
extern char passwd_line[ACCOUNT_LINE_SIZE];     // the password line being parsed
extern struct passwd passwd_record;             // result of the user lookups, reused by each

// Makes the owner and group name lookups read dir/master.passwd and dir/group; nonzero on success.
int use_account_dir(const char *dir);

// Puts the group stream back at its first line, opening it from group_file_path when it is closed.
// Returns 1, or 0 when no set-up has run (silently) or the file cannot be opened (after a warning).
int rewind_group_file();
// The same for the password stream and passwd_file_path.
int rewind_passwd_file();

// Reads group_file from its current position to the first valid line whose name equals name, or,
// when name is null, whose group id equals gid. Returns 1 with group_record filled from that line
// (its texts point into group_line), or 0 when the file ends first. Never reads or writes outside
// the module's buffers, whatever the file holds.
int scan_group_file(gid_t gid, const char *name);
// The same for passwd_file, passwd_line and passwd_record, by user name or user id.
int scan_passwd_file(uid_t uid, const char *name);

// The four group operations registered with pwcache_groupdb. Open returns 1 ready, 0 failure; the
// lookups return &group_record, valid until the next group lookup, or null when not found.
int group_db_open(int stay_open);
void group_db_close();
struct group *group_by_name(const char *name);
struct group *group_by_id(gid_t gid);

// The four user operations registered with pwcache_userdb, alike.
int passwd_db_open(int stay_open);
void passwd_db_close();
struct passwd *passwd_by_name(const char *name);
struct passwd *passwd_by_id(uid_t uid);
