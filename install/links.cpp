// Links in place of copies (-l): hard, symbolic (as written, absolute or relative) and hard with a
// symbolic fall-back across file systems. An absolute or relative text is worked out from the
// names the rule for links followed to the source, never by following links the rule refuses. An
// existing target is replaced in one rename from a temporary name in its own directory, so the
// target name always names the old object or the complete new link.
#include "install/links.h"

#include "install/digest.h"
#include "install/file_job.h"
#include "install/metalog.h"
#include "install/path_buffer.h"
#include "install/protected_flags.h"
#include "install/relative_link.h"
#include "install/settings.h"
#include "install/temporary.h"
#include "platform/err.h"
#include "platform/file_flags.h"
#include "platform/keep_errno.h"
#include "platform/path_fd.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>
#include <utility>

namespace {

// The directory bit alone: block devices and sockets carry it too, and so take the rmdir path
// (where their removal fails, which keeps them from being replaced by a link).
constexpr mode_t DIRECTORY_BIT = 040000;

// The target's directory, resolved once for the whole operand, and the names the link gets in it.
// Every step works relative to dir_fd, so the temporary, the rename and every removal happen in
// that one directory whatever its name comes to lead to meanwhile.
struct link_place {
    const char *target;    // the target as given, for the reports
    unique_fd dir_fd;      // the target's directory, or none when it cannot be resolved
    int resolve_error;     // why it cannot be, reported by the step that needs it
    const char *name;      // the target's last name in dir_fd
    path_buffer dir_text;  // the absolute path of dir_fd as its resolution reached it, for the
                           // texts of symbolic links; valid when dir_text_error is 0
    int dir_text_error;    // why that path cannot be had
    unique_fd target_fd;   // an existing regular or directory target, opened without following
                           // when it was examined; none for none
    file_status examined;  // that target's status and flags, as examined through target_fd
    path_buffer temp;      // "%s.inst.XXXXXX" beside the target, for the reports
    path_buffer temp_name; // the temporary's last name in dir_fd
};

// Resolves the target's directory once; with named, also the path of the very directory held,
// which a symbolic link's relative text and the self-link check are worked out from.
void resolve_place(const char *target, link_place *place, bool named)
{
    place->target = target;
    place->name = nullptr;
    place->dir_text_error = ENOENT;
    if (named)
        place->dir_fd.reset(
            trusted_parent_named(target, &place->name, place->dir_text, &place->dir_text_error));
    else
        place->dir_fd.reset(trusted_parent(target, &place->name));
    place->resolve_error = !place->dir_fd ? errno : 0;
    if (!place->dir_fd)
        place->dir_text_error = place->resolve_error;
}

// Opens an existing regular or directory target without following, so that its flags are read,
// judged and cleared on that one file, whatever its name leads to meanwhile.
void open_target(link_place *place, const struct stat *target_status)
{
    if (!S_ISREG(target_status->st_mode) && !S_ISDIR(target_status->st_mode))
        return;
    unique_fd fd(openat(place->dir_fd.get(), place->name,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return;
    if (fd_status_flags(fd.get(), &place->examined.st, &place->examined.flags) != 0 ||
        (!S_ISREG(place->examined.st.st_mode) && !S_ISDIR(place->examined.st.st_mode)))
        return;
    place->target_fd = std::move(fd);
}

// A protected target is replaced only while it has no other name: its flags would be cleared for
// good on every other name of the file. Ends the process, before anything is made, with the
// failure form of the link (kind "link" or "symlink", from what it links).
void refuse_protected_links(const link_place *place, const char *kind, const char *from)
{
    const file_status &target = place->examined;
    if (place->target_fd && S_ISREG(target.st.st_mode) && (target.flags & protected_flags) != 0 &&
        target.st.st_nlink > 1)
        errx(EX_OSERR, "%s %s -> %s: %s", kind, from, place->target,
             protected_links_reason(target.st.st_nlink));
}

// 0 when the directory is at hand; else -1 with the error that kept it from being resolved, so
// that the step needing it fails with its own report.
int place_ready(const link_place *place)
{
    if (place->dir_fd)
        return 0;
    errno = place->resolve_error;
    return -1;
}

constexpr char TEMP_SUFFIX[] = ".inst.XXXXXX";
constexpr size_t RANDOM_LENGTH = 6;

// Creates a new empty file under a fresh temporary name, never following a link; returns its
// descriptor, or -1 with errno set. Both names end in the same six random characters.
int create_temp_file(link_place *place)
{
    // Without a directory nothing is tried: place_ready leaves in errno the reason it could not be
    // resolved, for the report.
    place_ready(place);
    int fd = create_unique_temporary(place->dir_fd.get(), place->temp_name, O_WRONLY);
    char *in_temp = place->temp + strlen(place->temp) - RANDOM_LENGTH;
    const char *in_name = place->temp_name + strlen(place->temp_name) - RANDOM_LENGTH;
    memcpy(in_temp, in_name, RANDOM_LENGTH);
    return fd;
}

// Finds a free name beside the target: a new file is made under it and removed again at once, so
// that the new link can be made under the name. A name that does not fit the buffer is refused,
// not cut. From here until temporary_gone the name is the run's temporary, which a hang-up,
// interrupt or termination removes.
void reserve_temp_name(link_place *place)
{
    if (join_path(place->temp, {place->target, TEMP_SUFFIX}) != 0)
        err(EX_OSERR, "%s%s: mktemp", place->target, TEMP_SUFFIX);
    // The last name is never longer than the whole target's.
    join_path(place->temp_name, {place->name != nullptr ? place->name : "", TEMP_SUFFIX});
    if (!unique_fd(create_temp_file(place)))
        err(EX_OSERR, "%s: mktemp", place->temp);
    if (unlinkat(place->dir_fd.get(), place->temp_name, 0) == -1)
        err_removing_temporary(EX_OSERR, "unlink %s", place->temp);
}

// Removes whatever the temporary name holds now, keeping errno, and ends its registration.
void remove_temp(const link_place *place)
{
    unlinkat_keeping_errno(place->dir_fd.get(), place->temp_name, 0);
    temporary_gone();
}

// Clears the protected flags of the existing file or directory target examined, through its
// descriptor: a link put there meanwhile is never followed, and Linux keeps no flags on links. The
// result is not examined: a target whose flags stay makes the rename fail, which is reported.
void clear_protected_flags(const link_place *place)
{
    if (place->target_fd && (place->examined.flags & protected_flags) != 0)
        (void)fchflags(place->target_fd.get(), place->examined.flags & ~protected_flags);
}

// Makes way for the rename of the temporary over the target: an (empty) directory is removed,
// protected flags are cleared. A failed removal ends the process, after the temporary is removed.
void clear_way(const link_place *place, const struct stat *target_status)
{
    if ((target_status->st_mode & DIRECTORY_BIT) != 0 &&
        unlinkat(place->dir_fd.get(), place->name, AT_REMOVEDIR) == -1)
        err_removing_temporary(EX_OSERR, "%s", place->target);
    clear_protected_flags(place);
}

void announce(const char *kind, const char *from, const char *target)
{
    if (settings.verbose)
        printf("install: %s %s -> %s\n", kind, from, target);
}

// Links the file open as source_fd under name in the target's directory. Linking a descriptor
// takes the privilege to look up any file (root has it); without it the kernel gives ENOENT, and
// the descriptor's name in /proc stands in, followed to the same file.
int link_descriptor(int source_fd, const link_place *place, const char *name)
{
    if (place_ready(place) == -1)
        return -1;
    if (linkat(source_fd, "", place->dir_fd.get(), name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    fd_proc_name own_name;
    return linkat(AT_FDCWD, proc_name_of_fd(source_fd, own_name), place->dir_fd.get(), name,
                  AT_SYMLINK_FOLLOW);
}

// Makes the target a hard link to the file open as source_fd, through a temporary name when the
// target exists. Returns 0, or the error number of the refused link or rename, which the caller
// judges (EXDEV may fall back).
int hard_link_into_place(const char *source, int source_fd, link_place *place,
                         const struct stat *target_status)
{
    if (target_status == nullptr) {
        announce("link", source, place->target);
        return link_descriptor(source_fd, place, place->name) == 0 ? 0 : errno;
    }
    refuse_protected_links(place, "link", source);
    reserve_temp_name(place);
    if (link_descriptor(source_fd, place, place->temp_name) == -1) {
        int error = errno;
        temporary_gone();
        return error;
    }
    clear_way(place, target_status);
    announce("link", source, place->target);
    int result =
        renameat(place->dir_fd.get(), place->temp_name, place->dir_fd.get(), place->name) == 0
            ? 0
            : errno;
    // Also after success: renaming a name onto another name of the same file leaves both.
    remove_temp(place);
    return result;
}

// Puts a symbolic link with text link_text at the target in one step; target_status is null when
// the target does not exist. Ends the process on any failure.
void symlink_into_place(const char *link_text, link_place *place, const struct stat *target_status)
{
    if (target_status == nullptr) {
        announce("symlink", link_text, place->target);
        if (place_ready(place) == -1 ||
            symlinkat(link_text, place->dir_fd.get(), place->name) == -1)
            err(EX_OSERR, "symlink %s -> %s", link_text, place->target);
        return;
    }
    refuse_protected_links(place, "symlink", link_text);
    reserve_temp_name(place);
    if (symlinkat(link_text, place->dir_fd.get(), place->temp_name) == -1) {
        temporary_gone();
        err(EX_OSERR, "symlink %s -> %s", link_text, place->temp);
    }
    clear_way(place, target_status);
    announce("symlink", link_text, place->target);
    if (renameat(place->dir_fd.get(), place->temp_name, place->dir_fd.get(), place->name) == -1)
        err_removing_temporary(EX_OSERR, "%s: rename", place->target);
    temporary_gone();
}

// The regular file open as fd (with O_PATH, which reads nothing), opened again for reading: through
// its name in /proc, or, without /proc, by the source's name under the rule when that still leads
// to the same file. Returns the descriptor, or none.
unique_fd reopen_for_reading(int fd, const char *source, const struct stat *status)
{
    fd_proc_name own_name;
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    unique_fd read_fd(open(proc_name_of_fd(fd, own_name), flags));
    if (read_fd)
        return read_fd;
    read_fd.reset(trusted_open(source, flags, 0));
    struct stat seen;
    if (read_fd && (fstat(read_fd.get(), &seen) != 0 || seen.st_dev != status->st_dev ||
                    seen.st_ino != status->st_ino))
        return unique_fd();
    return read_fd;
}

// Logs a hard link to a regular file with what was asked for, and the file's own permission
// bits where no mode was; the linked file itself is never changed. The file is the one linked,
// open as source_fd: its name may lead elsewhere by now.
void log_hard_link(const char *source, int source_fd, const link_place *place)
{
    const char *target = place->target;
    struct stat status;
    if (fstat(source_fd, &status) == -1)
        err(EX_OSERR, "%s: stat", target);
    if (!S_ISREG(status.st_mode))
        return;
    char *digest = nullptr;
    if (settings.digest != DIGEST_NONE) {
        unique_fd read_fd = reopen_for_reading(source_fd, source, &status);
        if (read_fd)
            digest = fd_digest_hex(read_fd.get());
    }
    // Owner, group and flags are logged as given, and are null where not given.
    log_entry entry = make_log_entry(target, "file", nullptr, nullptr, digest, status.st_size);
    if (!settings.have_mode)
        entry.mode = status.st_mode & 0777;
    append_log_entry(entry);
    free(digest);
}

// Writes into link_path the absolute path the link target gets: the path of the directory held,
// then its own last name. Returns 0, or -1 when that path would not fit. When the directory's path
// cannot be had, ends the process if must_resolve is set (naming the target's directory part as
// given), else returns -1.
int held_link_path(const link_place *place, path_buffer &link_path, bool must_resolve)
{
    if (place->dir_text_error != 0) {
        if (!must_resolve)
            return -1;
        // dirname may write into its argument, so it gets a copy.
        char *dir_copy = strdup(place->target);
        if (dir_copy == nullptr)
            err(EX_OSERR, "%s: strdup", place->target);
        errc(EX_OSERR, place->dir_text_error, "%s: realpath", dirname(dir_copy));
    }
    // The last name without the slashes that may end it, as the link gets it.
    path_buffer base;
    if (join_path(base, {place->name}) != 0)
        return -1;
    for (size_t end = strlen(base); end > 1 && base[end - 1] == '/'; --end)
        base[end - 1] = '\0';
    return compose_link_path(place->dir_text, base, link_path);
}

// Writes into text the path from the target's directory to the source, both as the rule for links
// resolved them: the source by the components actually followed, the directory as the one held.
// A text that would not fit is refused rather than cut, since a cut text leads somewhere else.
void relative_text(const char *source, const link_place *place, path_buffer &text)
{
    path_buffer source_path;
    if (trusted_path_name(source, source_path) == -1)
        err(EX_OSERR, "%s: realpath", source);
    path_buffer link_path;
    if (held_link_path(place, link_path, true) == -1)
        errx(1, "resolved pathname too long");
    if (relative_link_text(source_path, link_path, text) == -1)
        errx(1, "resolved pathname too long");
}

// True when the source resolves to the target name itself: a symbolic link put there would point
// at itself, and the contents would be lost with the name that held them. A name that cannot be
// resolved is no reason to refuse a link whose text needs no resolving.
bool source_is_target(const char *source, const link_place *place)
{
    path_buffer source_path;
    path_buffer link_path;
    return trusted_path_name(source, source_path) == 0 &&
           held_link_path(place, link_path, false) == 0 && strcmp(source_path, link_path) == 0;
}

} // namespace

void link_into_place(const char *source, const char *target)
{
    uint32_t flags = settings.link_flags;
    link_place place;
    // Any link but a hard one alone may become a symbolic link, whose text may need the path of
    // the directory it goes into.
    resolve_place(target, &place, (flags & LINK_HARD) == 0);
    // The target is examined in the directory the links go into. Without one, every step fails
    // and reports why; the name alone, looked at as given, picks the step (and so the report).
    struct stat target_status;
    int examined =
        place.dir_fd ? fstatat(place.dir_fd.get(), place.name, &target_status, AT_SYMLINK_NOFOLLOW)
                     : lstat(target, &target_status);
    const struct stat *existing = examined == 0 ? &target_status : nullptr;
    if (existing != nullptr && place.dir_fd)
        open_target(&place, existing);
    if ((flags & (LINK_HARD | LINK_MIXED)) != 0) {
        // The source is resolved once, under the rule, as a target is, and the file reached is
        // linked through its descriptor: its name is never looked up again. A symbolic-link
        // source leads to its file, as a link by name with links followed would.
        unique_fd source_fd(trusted_open(source, O_PATH, 0));
        int error =
            !source_fd ? errno : hard_link_into_place(source, source_fd.get(), &place, existing);
        if (error == 0) {
            log_hard_link(source, source_fd.get(), &place);
            return;
        }
        if ((flags & LINK_HARD) != 0 || error != EXDEV)
            errc(EX_OSERR, error, "link %s -> %s", source, target);
    }

    if (existing != nullptr && source_is_target(source, &place))
        errx(EX_USAGE, "%s and %s are the same file", source, target);

    // An absolute text is the source's path as the rule for links resolved it, never one that
    // follows links the rule refuses; a plain one is the caller's own words.
    path_buffer resolved_text;
    const char *text = source;
    if ((flags & LINK_ABSOLUTE) != 0) {
        if (trusted_path_name(source, resolved_text) == -1)
            err(EX_OSERR, "%s: realpath", source);
        text = resolved_text;
    } else if ((flags & LINK_RELATIVE) != 0 && source[0] == '/') {
        relative_text(source, &place, resolved_text);
        text = resolved_text;
    }
    symlink_into_place(text, &place, existing);
    append_log_entry(make_log_entry(target, "link", nullptr, text, nullptr, 0));
}
