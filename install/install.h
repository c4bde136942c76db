// The installer's settings record and the operations its files share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <md5.h>
#include <rmd160.h>
#include <sha1.h>
#include <sha2.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <ctime>

// Path buffers hold every name the installer composes.
inline constexpr size_t PATH_BUFFER_SIZE = 1024;

// Option bits of install_one.
inline constexpr unsigned TARGET_IS_DIR = 1;  // the target is an existing directory; the source goes inside
inline constexpr unsigned APPLY_FLAGS = 2;    // -f was given and parsed; the file-flag bits are to be set

// link_flags bits, one -l letter each. {a, r} and {h, s, m} are the two groups.
inline constexpr uint32_t LINK_ABSOLUTE = 1;
inline constexpr uint32_t LINK_RELATIVE = 2;
inline constexpr uint32_t LINK_HARD = 4;
inline constexpr uint32_t LINK_SYMBOLIC = 8;
inline constexpr uint32_t LINK_MIXED = 16;

// Digest kinds selectable with -h; the values are those of its name table.
enum digest_kind : int { DIGEST_NONE = 0, DIGEST_MD5, DIGEST_RMD160, DIGEST_SHA1, DIGEST_SHA256, DIGEST_SHA512 };

// The one settings record of the process, filled while the command line is read and read-only after,
// except that recording a hard link swaps mode, owner_name, group_name and flags_text for one log call.
// Text fields point into the argument vector; nothing is copied or freed.
struct install_settings {
    const char *backup_suffix = ".old";  // -B: appended to a replaced target's name for its backup
    bool make_backup = false;            // -b, -B: keep a backup of a replaced target
    bool compare_first = false;          // -C, -p: leave an identical existing target alone
    bool preserve_times = false;         // -p: give the target the source's times; the log records them
    const char *dest_dir = nullptr;      // -D: destination root, removed from logged paths
    bool dir_mode = false;               // -d: the operands are directories to create
    char *flags_text = nullptr;          // -f: flag names; the parser moves it; the log prints it as left
    bool have_flags = false;             // -f was given
    const char *group_name = nullptr;    // -g as written; logged as gname
    bool have_group = false;             // -g was given
    const char *owner_name = nullptr;    // -o as written; logged as uname
    bool have_owner = false;             // -o was given
    const char *digest_name = nullptr;   // -h as written; the key of the logged digest
    digest_kind digest = DIGEST_NONE;    // digest computed for the log; none without -M
    uint32_t link_flags = 0;             // -l: link kinds; 0 means copy
    const char *metalog_path = nullptr;  // -M: path of the metadata log
    FILE *metalog = nullptr;             // the open metadata log, or null when none or not openable
    mode_t mode = 0755;                  // -m: permission bits of installed files and -d operands
    bool have_mode = false;              // -m was given
    bool safe_copy = false;              // -S: flush the new file to stable storage before the rename
    bool do_strip = false;               // -s, cleared by DONTSTRIP: strip installed files
    const char *tags = nullptr;          // -T: tags text, read only by the metadata log
    bool unprivileged = false;           // -U: no owner, group or flag changes; names are not looked up
    bool verbose = false;                // -v: each action on standard output
    uid_t uid = static_cast<uid_t>(-1);  // resolved owner; -1 leaves the owner unchanged
    gid_t gid = static_cast<gid_t>(-1);  // resolved group; -1 leaves the group unchanged
};

extern install_settings settings;

// ---- command line and dispatch ---------------------------------------------------------------

// Writes the usage text to standard error in one write and exits with status 64.
[[noreturn]] void show_usage();

// ---- directories -----------------------------------------------------------------------------

// Creates path and its missing parents, then logs it; returns only on success, ends the process on
// failure. Cuts path temporarily while examining prefixes and puts every character back.
void create_directory_path(char *path);

// ---- files and links ---------------------------------------------------------------------------

// Installs source as target (or inside it with TARGET_IS_DIR); ends the process on any failure.
void install_one(const char *source, const char *target, unsigned long fset, unsigned options);

// Makes the link(s) that -l asks for in place of a copy; ends the process on any failure.
// target_exists tells whether target_status holds the existing target's status.
void link_into_place(const char *source, const char *target, bool target_exists,
                     const struct stat *target_status);

// Puts a symbolic link with text link_text at target in one step; target_status is null when the
// target does not exist. Ends the process on any failure.
void symlink_into_place(const char *link_text, const char *target, const struct stat *target_status);

// ---- comparison and digests ------------------------------------------------------------------

// Files larger than this are never compared.
inline constexpr off_t COMPARE_LIMIT = 16 * 1024 * 1024;

// Running state of one digest of settings.digest's kind: lives on its user's stack for one
// comparison or copy, begun, fed and finished once, in that order.
union digest_state {
    MD5_CTX md5;
    RMD160_CTX rmd160;
    SHA1_CTX sha1;
    SHA2_CTX sha2;  // SHA-256 and SHA-512 share libmd's context type
};

// Zero when the two open files have equal contents, nonzero when they differ or cannot be compared
// (sizes differ, a is larger than COMPARE_LIMIT, a read fails or comes up short). Reads nothing when
// the sizes alone decide; otherwise leaves both at offset 0. When equal, a digest kind is chosen and
// *digest_text is null, sets it to the digest of a's contents (the caller owns it); never touches
// *digest_text otherwise. Ends the process with status 1 when its buffers cannot be allocated.
int contents_differ(int fd_a, off_t size_a, int fd_b, off_t size_b, char **digest_text);

// Starts a digest of the current kind; does nothing for no digest.
void digest_begin(digest_state *state);
// Adds length bytes at data to the running digest; does nothing for no digest.
void digest_feed(digest_state *state, const unsigned char *data, size_t length);
// Ends the computation; returns newly allocated hexadecimal text, or null for no digest.
char *digest_finish(digest_state *state);
// The digest of the whole named file as newly allocated text; null for no digest or unreadable file.
char *file_digest_hex(const char *path);

// ---- stripping -------------------------------------------------------------------------------

// Runs the strip program (STRIPBIN, else "strip" along PATH) on path, the temporary file open as fd.
// With separate_source it writes the stripped source into path: returns 1 on success, 0 when the
// strip program failed, reporting nothing and leaving path empty for a copy to be stripped in
// place (or without a file when the program removed or replaced it). Without one it strips path in
// place and returns 1. Under safe_copy the stripped file is flushed to stable storage. On success,
// given digest_text, replaces *digest_text (freeing it) by the digest of the stripped file, or
// null. Every other failure removes path and ends the process: 75 or 71 when the program cannot be
// started, 70 when waiting fails or the in-place strip fails, 71 when the flush fails.
int strip_target(const char *path, int fd, const char *separate_source, char **digest_text);

// ---- account files from a directory ----------------------------------------------------------

// Makes the owner and group name lookups read dir/master.passwd and dir/group; nonzero on success.
int use_account_dir(const char *dir);

// ---- metadata log ----------------------------------------------------------------------------

// Appends one locked line for an installed object when a metadata log is open; does nothing otherwise.
// times holds access then modification time, or is null; link_target and digest_text may be null.
void append_log_entry(const char *path, const char *type, const struct timespec *times,
                      const char *link_target, const char *digest_text, off_t size);
