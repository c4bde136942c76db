// The working state of installing one file, handed from step to step.
#pragma once

#include "install/path_buffer.h"

#include <ctime>
#include <sys/stat.h>

// Option bits of install_one, kept in file_job::options.
inline constexpr unsigned TARGET_IS_DIR =
    1; // the target is an existing directory; the source goes inside
inline constexpr unsigned APPLY_FLAGS =
    2; // -f was given and parsed; the file-flag bits are to be set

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
    bool drop_acls;                   // a new file made in dir_fd loses the ACLs it inherited
                                      // there before its mode is set (inherited_acl.h)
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
