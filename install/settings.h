// The installer's one settings record and the values its fields take.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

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
    unsigned metalog_wait = 60;         // METALOG_WAIT: seconds the run may wait in all for the
                                        // log's lock, over every line; read only with -M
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
