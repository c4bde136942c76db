// Links in place of copies (-l): hard, symbolic (as written, absolute or relative) and hard with a
// symbolic fall-back across file systems. An existing target is replaced in one rename from a
// temporary name in its own directory, so the target name always names the old object or the
// complete new link.
#include "install/install.h"
#include "install/relative_link.h"

#include "platform/err.h"
#include "platform/file_flags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// The directory bit alone: block devices and sockets carry it too, and so take the rmdir path
// (where their removal fails, which keeps them from being replaced by a link).
constexpr mode_t DIRECTORY_BIT = 040000;

// realpath into a PATH_BUFFER_SIZE buffer. glibc's realpath would fill up to PATH_MAX (4096)
// bytes of a caller's buffer, so the result is taken allocated and refused when it does not fit.
int resolve_path(const char *path, char *out)
{
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return -1;
    size_t length = strlen(resolved);
    if (length >= PATH_BUFFER_SIZE) {
        free(resolved);
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(out, resolved, length + 1);
    free(resolved);
    return 0;
}

// Finds a free name beside target: mkstemp creates it, and it is removed again at once, so that
// the new link can be made under it. A name that does not fit the buffer is refused, not cut.
void reserve_temp_name(const char *target, char *temp)
{
    int length = snprintf(temp, PATH_BUFFER_SIZE, "%s.inst.XXXXXX", target);
    if (length < 0 || static_cast<size_t>(length) >= PATH_BUFFER_SIZE)
        errc(EX_OSERR, ENAMETOOLONG, "%s.inst.XXXXXX: mktemp", target);
    int fd = mkstemp(temp);
    if (fd == -1)
        err(EX_OSERR, "%s: mktemp", temp);
    close(fd);
    if (unlink(temp) == -1)
        err(EX_OSERR, "unlink %s", temp);
}

// Makes way for the rename of temp over target: an (empty) directory is removed, protected flags
// are cleared. A failed removal ends the process, after temp is removed.
void clear_way(const char *target, const struct stat *target_status, const char *temp)
{
    if ((target_status->st_mode & DIRECTORY_BIT) != 0 && rmdir(target) == -1) {
        int saved = errno;
        unlink(temp);
        errc(EX_OSERR, saved, "%s", target);
    }
    unsigned long flags;
    if (path_file_flags(target, false, &flags) == 0 && (flags & protected_flags) != 0)
        (void)chflags(target, flags & ~protected_flags);
}

void announce(const char *kind, const char *from, const char *target)
{
    if (settings.verbose)
        printf("install: %s %s -> %s\n", kind, from, target);
}

// A hard link names the file a symbolic-link source leads to, not the link itself: Linux's
// link() would link the symbolic link.
int link_following(const char *source, const char *name)
{
    return linkat(AT_FDCWD, source, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

// Makes target a hard link to source, through a temporary name when the target exists. Returns 0,
// or the error number of the refused link or rename, which the caller judges (EXDEV may fall back).
int hard_link_into_place(const char *source, const char *target, const struct stat *target_status)
{
    if (target_status == nullptr) {
        announce("link", source, target);
        return link_following(source, target) == 0 ? 0 : errno;
    }
    char temp[PATH_BUFFER_SIZE];
    reserve_temp_name(target, temp);
    if (link_following(source, temp) == -1)
        return errno;
    clear_way(target, target_status, temp);
    announce("link", source, target);
    int result = rename(temp, target) == 0 ? 0 : errno;
    // Also after success: renaming a name onto another name of the same file leaves both.
    unlink(temp);
    return result;
}

// Logs a hard link to a regular file with what was asked for, and the file's own permission
// bits where no mode was; the linked file itself is never changed.
void log_hard_link(const char *source, const char *target)
{
    struct stat status;
    if (stat(target, &status) == -1)
        err(EX_OSERR, "%s: stat", target);
    if (!S_ISREG(status.st_mode))
        return;
    mode_t saved_mode = settings.mode;
    const char *saved_owner = settings.owner_name;
    const char *saved_group = settings.group_name;
    char *saved_flags = settings.flags_text;
    if (!settings.have_mode)
        settings.mode = status.st_mode & 0777;
    if (!settings.have_owner)
        settings.owner_name = nullptr;
    if (!settings.have_group)
        settings.group_name = nullptr;
    if (!settings.have_flags)
        settings.flags_text = nullptr;
    char *digest = file_digest_hex(source);
    append_log_entry(target, "file", nullptr, nullptr, digest, status.st_size);
    free(digest);
    settings.mode = saved_mode;
    settings.owner_name = saved_owner;
    settings.group_name = saved_group;
    settings.flags_text = saved_flags;
}

// Writes into link_path the absolute path the link target gets: its directory resolved, its own
// name as it stands. Returns 0, or -1 when that path would not fit. When the target name cannot be
// copied or its directory cannot be resolved, ends the process if must_resolve is set, else
// returns -1.
int resolve_link_path(const char *target, char *link_path, bool must_resolve)
{
    // dirname and basename may both write into their argument, so each gets its own copy.
    char *dir_copy = strdup(target);
    char *base_copy = strdup(target);
    if (dir_copy == nullptr || base_copy == nullptr) {
        if (must_resolve)
            err(EX_OSERR, "%s: strdup", target);
        free(dir_copy);
        free(base_copy);
        return -1;
    }
    const char *dir_part = dirname(dir_copy);
    char dir_path[PATH_BUFFER_SIZE];
    int result = resolve_path(dir_part, dir_path);
    if (result == -1 && must_resolve)
        err(EX_OSERR, "%s: realpath", dir_part);
    if (result == 0)
        result = compose_link_path(dir_path, basename(base_copy), link_path, PATH_BUFFER_SIZE);
    free(dir_copy);
    free(base_copy);
    return result;
}

// Writes into text the path from the target's directory to the resolved source. A text that
// would not fit is refused rather than cut, since a cut text leads somewhere else.
void relative_text(const char *source, const char *target, char *text)
{
    char source_path[PATH_BUFFER_SIZE];
    if (resolve_path(source, source_path) == -1)
        err(EX_OSERR, "%s: realpath", source);
    char link_path[PATH_BUFFER_SIZE];
    if (resolve_link_path(target, link_path, true) == -1)
        errx(1, "resolved pathname too long");
    if (relative_link_text(source_path, link_path, text, PATH_BUFFER_SIZE) == -1)
        errx(1, "resolved pathname too long");
}

// True when the source resolves to the target name itself: a symbolic link put there would point
// at itself, and the contents would be lost with the name that held them. A name that cannot be
// resolved is no reason to refuse a link whose text needs no resolving.
bool source_is_target(const char *source, const char *target)
{
    char source_path[PATH_BUFFER_SIZE];
    char link_path[PATH_BUFFER_SIZE];
    return resolve_path(source, source_path) == 0 && resolve_link_path(target, link_path, false) == 0 &&
           strcmp(source_path, link_path) == 0;
}

}  // namespace

void link_into_place(const char *source, const char *target, bool target_exists,
                     const struct stat *target_status)
{
    const struct stat *existing = target_exists ? target_status : nullptr;
    uint32_t flags = settings.link_flags;
    if ((flags & (LINK_HARD | LINK_MIXED)) != 0) {
        int error = hard_link_into_place(source, target, existing);
        if (error == 0) {
            log_hard_link(source, target);
            return;
        }
        if ((flags & LINK_HARD) != 0 || error != EXDEV)
            errc(EX_OSERR, error, "link %s -> %s", source, target);
    }

    if (existing != nullptr && source_is_target(source, target))
        errx(EX_USAGE, "%s and %s are the same file", source, target);

    char resolved_text[PATH_BUFFER_SIZE];
    const char *text = source;
    if ((flags & LINK_ABSOLUTE) != 0) {
        if (resolve_path(source, resolved_text) == -1)
            err(EX_OSERR, "%s: realpath", source);
        text = resolved_text;
    } else if ((flags & LINK_RELATIVE) != 0 && source[0] == '/') {
        relative_text(source, target, resolved_text);
        text = resolved_text;
    }
    symlink_into_place(text, target, existing);
    append_log_entry(target, "link", nullptr, text, nullptr, 0);
}

void symlink_into_place(const char *link_text, const char *target, const struct stat *target_status)
{
    if (target_status == nullptr) {
        announce("symlink", link_text, target);
        if (symlink(link_text, target) == -1)
            err(EX_OSERR, "symlink %s -> %s", link_text, target);
        return;
    }
    char temp[PATH_BUFFER_SIZE];
    reserve_temp_name(target, temp);
    if (symlink(link_text, temp) == -1)
        err(EX_OSERR, "symlink %s -> %s", link_text, temp);
    clear_way(target, target_status, temp);
    announce("symlink", link_text, target);
    if (rename(temp, target) == -1) {
        int saved = errno;
        unlink(temp);
        errc(EX_OSERR, saved, "%s: rename", target);
    }
}
