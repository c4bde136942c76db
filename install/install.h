// The installer's settings record and the operations its files share.
#pragma once

#include "platform/file_flags.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nettle/md5.h>
#include <nettle/ripemd160.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <sys/types.h>

// Path buffers hold every name the installer composes.
inline constexpr size_t PATH_BUFFER_SIZE = 1024;

// One composed name; taken by reference, so that its size goes with it into every function.
using path_buffer = char[PATH_BUFFER_SIZE];

// Formats into buffer as snprintf does. Returns 0, or -1 with errno ENAMETOOLONG when the name
// would not fit whole: a name cut short could be that of another file. Buffer then holds "".
int format_path(path_buffer &buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Option bits of install_one.
inline constexpr unsigned TARGET_IS_DIR =
    1; // the target is an existing directory; the source goes inside
inline constexpr unsigned APPLY_FLAGS =
    2; // -f was given and parsed; the file-flag bits are to be set

// link_flags bits, one -l letter each. {a, r} and {h, s, m} are the two groups.
inline constexpr uint32_t LINK_ABSOLUTE = 1;
inline constexpr uint32_t LINK_RELATIVE = 2;
inline constexpr uint32_t LINK_HARD = 4;
inline constexpr uint32_t LINK_SYMBOLIC = 8;
inline constexpr uint32_t LINK_MIXED = 16;

// Digest kinds selectable with -h; the values are those of its name table.
enum digest_kind : int {
    DIGEST_NONE = 0,
    DIGEST_MD5,
    DIGEST_RMD160,
    DIGEST_SHA1,
    DIGEST_SHA256,
    DIGEST_SHA512
};

// The one settings record of the process, filled while the command line is read and read-only
// after. Text fields point into the argument vector; nothing is copied or freed.
struct install_settings {
    const char *backup_suffix = ".old"; // -B: appended to a replaced target's name for its backup
    bool make_backup = false;           // -b, -B: keep a backup of a replaced target
    bool compare_first = false;         // -C, -p: leave an identical existing target alone
    bool preserve_times = false;    // -p: give the target the source's times; the log records them
    const char *dest_dir = nullptr; // -D: destination root, removed from logged paths
    bool dir_mode = false;          // -d: the operands are directories to create
    char *flags_text = nullptr; // -f: flag names; the parser moves it; the log prints it as left
    bool have_flags = false;    // -f was given
    const char *group_name = nullptr;   // -g as written; logged as gname
    bool have_group = false;            // -g was given
    const char *owner_name = nullptr;   // -o as written; logged as uname
    bool have_owner = false;            // -o was given
    const char *digest_name = nullptr;  // -h as written; the key of the logged digest
    digest_kind digest = DIGEST_NONE;   // digest computed for the log; none without -M
    uint32_t link_flags = 0;            // -l: link kinds; 0 means copy
    const char *metalog_path = nullptr; // -M: path of the metadata log
    FILE *metalog = nullptr;            // the open metadata log, or null when none or not openable
    mode_t mode = 0755;                 // -m: permission bits of installed files and -d operands
    bool have_mode = false;             // -m was given
    bool safe_copy = false;     // -S: flush the new file to stable storage before the rename
    bool do_strip = false;      // -s, cleared by DONTSTRIP: strip installed files
    const char *tags = nullptr; // -T: tags text, read only by the metadata log
    bool unprivileged = false;  // -U: no owner, group or flag changes; names are not looked up
    bool verbose = false;       // -v: each action on standard output
    uid_t uid = static_cast<uid_t>(-1); // resolved owner; -1 leaves the owner unchanged
    gid_t gid = static_cast<gid_t>(-1); // resolved group; -1 leaves the group unchanged
};

// The record itself, written by the command line alone (and by unit tests setting up a case).
extern install_settings writable_settings;

// The record as every operation sees it: read-only.
inline constexpr const install_settings &settings = writable_settings;

// ---- command line and dispatch ---------------------------------------------------------------

// Writes the usage text to standard error in one write and exits with status 64.
[[noreturn]] void show_usage();

// Reads the options of argv into settings and resolves everything that does not depend on an
// operand (mode, owner and group ids, file flags, digest kind), then opens the metadata log.
// Ends the process on every command-line error. Returns the index of the first operand and stores
// the file-flag bits and the option bits (APPLY_FLAGS) that install_one is to receive.
int parse_command_line(int argc, char **argv, unsigned long *fset, unsigned *options);

// Applies -l letters to *flags in order, each clearing its group's bits before setting its own.
// Returns 0, or the first character that is no link letter (the letters before it are applied).
char add_link_letters(const char *letters, uint32_t *flags);

// Reads a numeric user or group id. False for text with no digits or anything after them, for a
// negative number, and for a value beyond 32 bits or equal to -1 (all bits set, "unchanged").
bool parse_numeric_id(const char *text, uint32_t *id);

// Stores the digest kind that -h calls name in *kind; false when no kind has that name.
bool digest_from_name(const char *name, digest_kind *kind);

// ---- directories -----------------------------------------------------------------------------

// Creates path and its missing parents, then logs it; returns only on success, ends the process on
// failure. Cuts path temporarily while examining prefixes and puts every character back.
void create_directory_path(char *path);

// ---- files and links ---------------------------------------------------------------------------

// Installs source as target (or inside it with TARGET_IS_DIR); ends the process on any failure.
void install_one(const char *source, const char *target, unsigned long fset, unsigned options);

// The file flags that forbid replacing or changing a file; cleared on an old target before it is
// replaced and before its attributes change.
inline constexpr unsigned long protected_flags =
    UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND;

// The reason a target with protected flags and links other than its own name is refused: its
// flags would be cleared for good on every name of it. A static text naming the count of links.
const char *protected_links_reason(nlink_t links);

// A file status together with its file-flags word, which Linux keeps apart from stat.
struct file_status {
    struct stat st;
    unsigned long flags;
};

// The last name of a file's temporary before its six X are replaced.
inline constexpr char TEMP_TEMPLATE[] = "INS@XXXXXX";

// The working state of installing one file, from the first check to the log entry.
struct file_job {
    const char *source;               // the source operand
    path_buffer target;               // final target name
    path_buffer temp_name;            // the "INS@XXXXXX" temporary in the target's directory,
                                      // or in its private directory ("INS@XXXXXX.d/INS@XXXXXX")
    int dir_fd;                       // the target's directory, resolved once (and kept for
                                      // the next operand in it); every name the job makes,
                                      // renames or removes is relative to it
    const char *target_base;          // the target's last name, within target
    char *temp_base;                  // the temporary's last name, within temp_name
    int temp_dir_fd;                  // the directory holding the temporary: dir_fd, or
                                      // private_fd
    int private_fd;                   // the private directory of a strip, or -1 for none;
                                      // owned by its registration (install/temporary.h)
    int target_fd;                    // the existing regular target, opened without following
                                      // and examined through this descriptor; -1 for none
    int target_error;                 // why target_fd is -1 for an existing regular target
    unsigned long later_flags;        // flags that forbid a rename, set after it; 0 for none
    bool renamed;                     // the temporary now has the target's name
    unsigned long fset;               // file-flag bits, applied only with APPLY_FLAGS
    unsigned options;                 // TARGET_IS_DIR, APPLY_FLAGS
    bool null_source;                 // "/dev/null" as a file operand: an empty file, never opened
    bool target_exists;               // target_status holds the existing target, link not followed
    bool keep_target;                 // the existing target has the same contents and stays
    bool times_applied;               // applied_times holds times set on the installed file
    file_status target_status;        // the old target, later the installed file
    file_status source_status;        // the source, links followed (not for null_source)
    file_status kept_status;          // the file attributes are applied to, as it was before
                                      // (for a kept target, what a failure gives back)
    int source_fd;                    // the source, read-only; -1 for null_source
    int temp_fd;                      // the temporary, or -1 once closed
    int work_fd;                      // the descriptor attributes are applied through, or -1
    char *digest_text;                // digest of the installed contents, owned; null for none
    struct timespec applied_times[2]; // access then modification time set on the installed file
};

// True when an existing target whose contents equal the new ones may stay in place (-C, -p): a
// regular file with one link that already has the owner and group the installation gives (its own
// where -o or -g is not given, or under -U), to which the installation adds no set-user-id or
// set-group-id bit. Any other target is replaced through a temporary, as a different one is.
bool may_keep_target(const struct stat *st);

// Composes dir, a separator ("" when dir ends in '/') and source's last component into buffer;
// returns 0, or -1 when the name would not fit (buffer then holds no usable name).
int compose_target_name(path_buffer &buffer, const char *dir, const char *source);

// Composes the template "INS@XXXXXX" in target's directory into buffer; returns 0, or -1 when the
// template would not fit whole.
int compose_temp_template(path_buffer &buffer, const char *target);

// The most bytes of a file's contents read or written at once, by the copy, the comparison and the
// whole-file digest alike. A block this size is still in the processor's cache when it is digested
// and written out after the read, beside the kernel's own copies; 256 KiB blocks already leave it,
// and digest and copy a quarter slower.
inline constexpr size_t IO_BLOCK_SIZE = 128 * 1024;

// The process's one copy buffer of IO_BLOCK_SIZE bytes, allocated on the first call and kept to the
// end; null, with errno set, when it cannot be allocated.
unsigned char *shared_copy_buffer();

// Fills the temporary from the source (rewound first) while digesting into job->digest_text,
// flushing under -S. Ends the process on failure, removing the temporary where a write, read or
// flush failed.
void copy_into_temporary(file_job *job);

// After stripping: reopens the stripped temporary without following (a regular file of the
// effective user with one link, else refused), flushes it under -S and, under -C with a regular
// old target, compares it with the target, possibly setting keep_target. Replaces
// job->digest_text (freeing it) by the digest of the stripped contents, or null; every step on
// the stripped file goes through the descriptor accepted here. Leaves job->work_fd set. Ends the
// process on failure, removing the temporary: 71 when the file is refused or the flush fails.
void recheck_stripped(file_job *job);

// Sets -p times, owner, group, permission bits and file flags through the working descriptor
// where they differ: on the temporary before it is renamed, or on the kept target. Flags that
// forbid a rename are left in later_flags for after it. Ends the process on failure with status
// 71, removing the temporary; a kept target is first given back every attribute changed on it
// (protected flags cleared are set again) and stays.
void apply_attributes(file_job *job);

// Unless keep_target: clears the old target's protected flags through its descriptor, keeps a
// backup under -b, renames the temporary over the target, sets the later flags and, under -S,
// flushes the directory. Ends the process on failure, removing the temporary where the failure
// came before the rename.
void replace_target(file_job *job);

// Clean-up before a fatal report once the installed file holds the target name (renamed there, or
// the kept target): removes that name in the job's directory, then reports as err does and exits
// with status. The counterpart of err_removing_temporary (install/temporary.h) for the time after
// the rename; where the target is to stay, the caller reports with err itself.
[[noreturn]] void err_removing_target(const file_job *job, int status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// After the rename: sets the flags that forbid a rename through the working descriptor. Ends the
// process on failure, removing the target name.
void apply_later_flags(file_job *job);

// Closes the job's descriptors and appends the installed file's log entry.
void finish_file(file_job *job);

// Makes the link(s) that -l asks for in place of a copy; ends the process on any failure. The
// existing target, if any, is examined (link not followed) in its directory as resolved for the
// links themselves.
void link_into_place(const char *source, const char *target);

// ---- comparison and digests ------------------------------------------------------------------

// Files larger than this are never compared.
inline constexpr off_t COMPARE_LIMIT = 16 * 1024 * 1024;

// Running state of one digest of settings.digest's kind: lives on its user's stack for one
// comparison or copy, begun, fed and finished once, in that order.
union digest_state {
    md5_ctx md5;
    ripemd160_ctx rmd160;
    sha1_ctx sha1;
    sha256_ctx sha256;
    sha512_ctx sha512;
};

// Zero when the two open files have equal contents, nonzero when they differ or cannot be compared
// (sizes differ, a is larger than COMPARE_LIMIT, a read fails or comes up short). Reads nothing
// when the sizes alone decide; otherwise leaves both at offset 0. When equal, a digest kind is
// chosen and *digest_text is null, sets it to the digest of a's contents (the caller owns it);
// never touches *digest_text otherwise. Ends the process with status 1 when its buffers cannot be
// allocated.
int contents_differ(int fd_a, off_t size_a, int fd_b, off_t size_b, char **digest_text);

// Loads the digest library, once per process; ends the process with 71 and the loader's report
// when it cannot be loaded. The command line calls it as soon as a digest is to be computed, so
// that a missing library stops the run before anything is installed.
void load_digest_library();
// Starts a digest of the current kind, loading the library on first use; does nothing for no
// digest.
void digest_begin(digest_state *state);
// Adds length bytes at data to the running digest; does nothing for no digest.
void digest_feed(digest_state *state, const unsigned char *data, size_t length);
// Ends the computation; returns newly allocated lower-case hexadecimal text, or null for no digest
// (or when the text cannot be allocated).
char *digest_finish(digest_state *state);
// The digest of the whole file open as fd, read from offset 0 to its end whatever its position,
// which stays as it was, as newly allocated text; null for no digest, for a descriptor that
// cannot be read by offset (or fails to read), and when memory runs short.
char *fd_digest_hex(int fd);
// The same digest of the named file, opened for reading with every link followed; null as above
// and for a file that cannot be opened.
char *file_digest_hex(const char *path);

// ---- stripping -------------------------------------------------------------------------------

// True when the strip program must not be given the temporary's path in the target's directory:
// its directory part leads through a symbolic link or a "..", or the target's directory or one
// above it, up to the root, can be written by someone other than root and the effective user
// (its owner, or its group or other write bits; access lists are not read). The temporary then
// goes into a private directory (create_private_directory, install/temporary.h).
bool strip_needs_private_directory(const file_job *job);

// Runs the strip program (STRIPBIN, else STRIPPROG, else "strip", along PATH when it has no
// slash) on the job's temporary, open as job->temp_fd and registered (install/temporary.h). In the
// target's directory the program gets temp_name, which must still name the temporary when it
// starts, else the process ends with 71. In a private directory it starts there and gets
// temp_base; a relative program name with a slash and a relative source are made absolute from
// the current directory first. With separate_source it writes the stripped source into the
// temporary: returns 1 on success, 0 when the strip program failed or the source cannot be named
// from the private directory, reporting nothing and leaving the temporary empty for a copy to be
// stripped in place (or without a file when the program removed or replaced it). Without one it
// strips the temporary in place and returns 1. The stripped file is neither flushed nor digested
// here: recheck_stripped accepts what the program left under the name and does both. Every other
// failure removes the temporary (and the private directory) and ends the process: 75 or 71 when
// the program cannot be started, 70 when waiting fails or the in-place strip fails. Messages
// name the program as given and temp_name.
int strip_target(const file_job *job, const char *separate_source);

// ---- account files from a directory ----------------------------------------------------------

// Makes the owner and group name lookups read dir/master.passwd and dir/group; nonzero on success.
int use_account_dir(const char *dir);

// ---- metadata log ----------------------------------------------------------------------------

// Opens the metadata log at path for appending, creating it with 0666 less the umask, every link
// on the way followed only under the link rule; only a regular file is taken, and one with other
// links only as open_for_appending (platform/append_file.h) allows. Returns the stream, or null
// with errno set.
FILE *open_metalog_stream(const char *path);

// The fields of one log line, built for its entry: the writer reads nothing else of the entry
// (the log itself, its path and the -D root are the run's). Texts are borrowed for the call.
struct log_entry {
    const char *path;             // the installed object as named; logged below the -D root
    const char *type;             // "file", "dir" or "link"
    const char *owner_name;       // uname, or null for none
    const char *group_name;       // gname, or null for none
    mode_t mode;                  // mode
    const char *link_target;      // link, or null for none
    off_t size;                   // size, logged for a file
    const struct timespec *times; // access then modification time; time is logged when not null
    const char *digest_name;      // the digest's key, or null for no digest
    const char *digest_text;      // the digest, or null for none
    const char *flags_text;       // flags, or null for none
    const char *tags;             // tags, or null for none
};

// The entry of an installed object with what the command line asks for (owner, group, mode,
// flags, tags, digest key) and its own path, type, link target, digest and size. times holds
// access then modification time, or is null; it is logged only under -p. link_target and
// digest_text may be null.
log_entry make_log_entry(const char *path, const char *type, const struct timespec *times,
                         const char *link_target, const char *digest_text, off_t size);

// Appends entry's line, under the log's lock, when a metadata log is open; does nothing otherwise.
void append_log_entry(const log_entry &entry);

// Set by append_log_entry when a line could not be written out whole. The dispatch checks it after
// every operand and then ends the process with status 71, so a lost line never passes for success.
extern bool metalog_failed;
