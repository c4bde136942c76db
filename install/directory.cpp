// Directory creation for -d: every missing directory along an operand, then the operand's owner,
// group and mode, then its log entry. The walk holds a descriptor of each directory it has
// reached and works relative to it, so no name is resolved twice: an existing component is
// entered under the link rule, a missing one is made in its parent, and the attributes go to the
// operand's own descriptor.
#include "install/directory.h"

#include "install/metalog.h"
#include "install/settings.h"
#include "platform/acl.h"
#include "platform/err.h"
#include "platform/inherited_acl.h"
#include "platform/path_fd.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// A search-only descriptor: entering a directory needs no permission to read it.
constexpr int DIRECTORY_OPEN_FLAGS = O_PATH | O_CLOEXEC;

void require_directory(int fd, const char *prefix, struct stat *status)
{
    if (fstat(fd, status) != 0)
        err(EX_OSERR, "stat %s", prefix);
    if (!S_ISDIR(status->st_mode))
        errx(EX_OSERR, "%s exists but is not a directory", prefix);
}

// Where the walk stands: the directory it holds, and whether that is a directory the walk made
// itself in which no other account can change what the walk makes or what it inherits.
struct walk_position {
    unique_fd dir; // AT_FDCWD, where a relative walk starts, is no descriptor and is never closed
    bool own;
    bool entered;       // status holds dir's status, taken as the walk entered it (the start of
    struct stat status; // the walk has none)
};

// The last directory whose new names' ACLs were judged, and the answer: the operands of one run
// mostly make their directories in the same one. A directory keeps its answer while its owner and
// mode stay: only root or the effective user can then change what it passes on or who can change
// it (an owner of another account counts as dropped whatever it does).
struct acls_judged {
    dev_t dev;
    ino_t ino;
    uid_t uid;
    mode_t mode;
    new_name_acls acls;
};
constinit acls_judged last_judged{};
constinit bool judged_one = false;

// What becomes of the ACLs of a directory made where the walk stands, whose status goes to *st.
new_name_acls acls_made_in(const walk_position *at, struct stat *parent)
{
    struct stat &st = *parent;
    if (at->entered)
        st = at->status;
    else if (fstatat(at->dir.get(), "", &st, AT_EMPTY_PATH) != 0)
        return new_name_acls::dropped;
    if (judged_one && st.st_dev == last_judged.dev && st.st_ino == last_judged.ino &&
        st.st_uid == last_judged.uid && st.st_mode == last_judged.mode)
        return last_judged.acls;
    new_name_acls acls = acls_of_new_names(at->dir.get());
    last_judged = {st.st_dev, st.st_ino, st.st_uid, st.st_mode, acls};
    judged_one = true;
    return acls;
}

// Makes name in dir_fd; true when made, false when it exists already. A directory whose ACLs are
// dropped is made with its owner's bits alone until they are, so that no inherited entry lets
// another account in meanwhile.
bool make_directory(int dir_fd, const char *name, const char *prefix, new_name_acls acls)
{
    mode_t mode = acls == new_name_acls::dropped ? restricted_creation_mode(0755) : 0755;
    if (mkdirat(dir_fd, name, mode) == 0) {
        if (settings.verbose)
            std::printf("install: mkdir %s\n", prefix);
        return true;
    }
    if (errno != EEXIST)
        err(EX_OSERR, "mkdir %s", prefix);
    return false;
}

// True when the directory open as fd, of this status, made by the walk a moment ago under acls in
// the directory of status parent, is its own: the effective user's and empty, and, where its ACLs
// are dropped, rid of them and given its mode. Another account may have put a directory in its
// place meanwhile, which is then entered as any other: where new names are held no one can, and
// where there was nothing to inherit, only in a directory everyone may write that is not sticky.
bool settle_made_directory(int fd, const struct stat &status, new_name_acls acls,
                           const struct stat &parent, const char *prefix)
{
    if (status.st_uid != geteuid() || status.st_nlink != 2)
        return false;
    if (acls == new_name_acls::none)
        return (parent.st_mode & (S_IWOTH | S_ISVTX)) != S_IWOTH;
    if (acls == new_name_acls::inherited)
        return true;
    // The attribute calls take no O_PATH descriptor; the directory is opened through its own ".".
    unique_fd readable(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable || drop_inherited_acls(readable.get(), 0755) != 0)
        err(EX_OSERR, "mkdir %s", prefix);
    return true;
}

// Moves the walk into the directory name in the one it holds, creating it when it is missing;
// prefix is the operand up to and including name, for the reports. A directory is entered under
// the link rule, whoever made it.
void enter_prefix(walk_position *at, const char *name, const char *prefix)
{
    int dir_fd = at->dir.get();
    int fd = trusted_openat(dir_fd, name, DIRECTORY_OPEN_FLAGS, 0);
    bool made = false;
    // In a directory of the walk's own, nothing another account chose is inherited.
    new_name_acls acls = new_name_acls::inherited;
    struct stat parent {};
    if (fd == -1) {
        if (errno != ENOENT)
            err(EX_OSERR, "stat %s", prefix);
        if (!at->own)
            acls = acls_made_in(at, &parent);
        made = make_directory(dir_fd, name, prefix, acls);
        // Made now, or by another process meanwhile: either way it is entered as any other.
        fd = trusted_openat(dir_fd, name, DIRECTORY_OPEN_FLAGS, 0);
        if (fd == -1)
            err(EX_OSERR, "stat %s", prefix);
    }
    at->dir.reset(fd);
    require_directory(fd, prefix, &at->status);
    at->entered = true;
    at->own = made && settle_made_directory(fd, at->status, acls, parent, prefix);
}

// Moves the walk into the component that starts at name and ends the prefix path. An empty
// component ("a//b", "a/") stays in the same directory.
void walk_into(walk_position *at, const char *name, const char *path)
{
    if (*name == '\0')
        return;
    enter_prefix(at, name, path);
}

int open_start(const char *path)
{
    if (path[0] != '/')
        return AT_FDCWD;
    int fd = open("/", DIRECTORY_OPEN_FLAGS | O_DIRECTORY);
    if (fd == -1)
        err(EX_OSERR, "stat /");
    return fd;
}

// A directory of another account carries the ACLs that account chose; handed to a new owner, it
// would go on letting that account in (and pass its default ACL on). They go before the owner
// changes. Returns 0, or -1 with errno set when they could not be removed.
int drop_previous_owners_acls(int fd)
{
    struct stat status;
    if (settings.uid == static_cast<uid_t>(-1) || fstat(fd, &status) != 0 ||
        status.st_uid == settings.uid || status.st_uid == 0 || status.st_uid == geteuid())
        return 0;
    // The attribute calls take no O_PATH descriptor; the directory is opened through its own ".".
    unique_fd readable(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable ? remove_acls(readable.get()) : -1;
}

void set_attributes(int fd, const char *path)
{
    if (settings.uid != static_cast<uid_t>(-1) || settings.gid != static_cast<gid_t>(-1)) {
        if (drop_previous_owners_acls(fd) != 0 ||
            fd_change_owner(fd, settings.uid, settings.gid) != 0)
            warn("chown %u:%u %s", settings.uid, settings.gid, path);
    }
    if (fd_change_mode(fd, settings.mode) != 0)
        warn("chmod %o %s", static_cast<unsigned>(settings.mode), path);
}

} // namespace

void create_directory_path(char *path)
{
    // The empty path names no directory and cannot be made.
    if (*path == '\0')
        errc(EX_OSERR, ENOENT, "mkdir %s", path);
    walk_position at{unique_fd(open_start(path)), false, false, {}};
    // Each slash after the first character ends a prefix; the path is cut there while it is made.
    char *component = path + (*path == '/');
    for (char *p = path + 1; *p != 0; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        walk_into(&at, component, path);
        *p = '/';
        component = p + 1;
    }
    walk_into(&at, component, path);
    // A relative operand starts with a component of its own, so the walk holds the operand.
    if (!settings.unprivileged)
        set_attributes(at.dir.get(), path);
    append_log_entry(make_log_entry(path, "dir", nullptr, nullptr, nullptr, 0));
}
