// The run's temporary, removed when a hang-up, interrupt or termination signal ends the run.
// The file copy (INS@XXXXXX) and the links (NAME.inst.XXXXXX) register the temporary they make, and
// a backup its new link (another INS@XXXXXX) beside the file's, so that a caught signal leaves the
// target as it was and nothing beside it; only an uncatchable end (SIGKILL) can leave a temporary
// behind. A strip in a private directory (INS@XXXXXX.d, the
// temporary inside it) registers the directory too, and the strip program while it runs: a caught
// signal ends that program first, then removes the directory with everything in it.
//
// Use: temporary_hold_signals() before the create, temporary_created() once it succeeded (or
// temporary_gone() when it failed), temporary_gone() once the temporary was renamed into place
// or removed. A signal that comes between the first two calls waits for the second. The same
// hold comes before a strip program is started, released by temporary_child_started().
#pragma once

#include <sys/types.h>

// The end of a private directory's name, after the six random characters.
inline constexpr char PRIVATE_SUFFIX[] = ".d";

// Catches SIGHUP, SIGINT and SIGTERM for the clean-up; a signal ignored when the program starts
// stays ignored. Called once, at start.
void temporary_cleanup_on_signals();

// Holds the three signals back until the next temporary_created or temporary_gone, so that no
// signal falls between the creation of a temporary and its registration. Costs no system call.
void temporary_hold_signals();

// Registers name in dir_fd as the run's temporary (replacing any earlier one), then acts on a
// signal held back. name is copied; dir_fd must stay open until temporary_gone. A name longer
// than the copy's room is not registered.
void temporary_created(int dir_fd, const char *name);

// Forgets the registered temporary, if any, then acts on a signal held back. Keeps errno.
void temporary_gone();

// Creates a new file in dir_fd under name, a last name ending in six characters (six X in the
// template) that are replaced by random letters and digits until a free name is found, up to 100
// tries: exclusive, never following a link, mode 0600, opened with access (O_RDWR or O_WRONLY),
// close-on-exec. The file is registered as the run's temporary. Returns the descriptor, or -1
// with errno set; name then holds the last name tried. A dir_fd of -1, a directory that could not
// be resolved, tries nothing: name gets its random characters and errno stays as it was.
int create_unique_temporary(int dir_fd, char *name, int access);

// Makes name in dir_fd a new hard link to from (a name in the same directory, not followed when it
// is a symbolic link), name being a last name ending in six characters that are replaced as
// create_unique_temporary replaces them, up to 100 tries. The link is registered as the run's
// second temporary, beside the file's (a signal, or a report through the functions below, removes
// it) until temporary_link_gone. Returns 0, or -1 with errno set as linkat sets it (ENOENT when
// from names nothing, or a file that lost its last name meanwhile).
int link_unique_temporary(int dir_fd, const char *from, char *name);

// Forgets the link of link_unique_temporary once it was renamed or removed, then acts on a signal
// held back; keeps errno.
void temporary_link_gone();

// Makes a new directory in dir_fd under name, a last name whose six characters before
// PRIVATE_SUFFIX (six X in the template) are replaced by random letters and digits until a free
// name is found, up to 100 tries: mode 0700 (the umask set to 077 for the call), owned by the
// effective user. It is then opened without following and proved, through the descriptor, to be
// the directory made (a directory of the effective user, mode 0700, no subdirectory, empty) before
// anything is done in it; a directory that fails the proof is left as it is. Where the place of
// its name is not held (platform/place.h), the ACLs it inherited are removed through the
// descriptor; its mode is never changed. The directory is registered (a signal, or a report
// through the functions below, removes it with everything in it, the entries through the
// descriptor and the directory only while its name still leads to it). Returns the descriptor,
// which the registration owns until remove_temporary_directory, or -1 with errno set (EEXIST when
// the name, made by us, leads to a directory that is not the one made).
int create_private_directory(int dir_fd, char *name);

// Registers the private directory name in parent_fd, open as fd, and acts on a signal held
// back. name is copied; parent_fd must stay open until the directory is removed.
void temporary_directory_created(int parent_fd, const char *name, int fd);

// Empties the registered private directory, if any, through its descriptor, removes it while its
// name still leads to it, closes the descriptor and forgets it; keeps errno.
void remove_temporary_directory();

// Registers pid as the strip program running (none for a pid of 0 or less, when it could not be
// started), then acts on a signal held back.
void temporary_child_started(pid_t pid);

// Forgets the strip program once waiting for it has ended, before it is reaped: a signal in
// between then finds nothing to end, and never a process that took its pid later.
void temporary_child_ended();

// Removes the registered temporary's name in its directory, if one is registered, keeping errno;
// the registration stays, for the clean-up of a later failure.
void unlink_temporary();

// Clean-up before a fatal report. Where the run's temporary is to go, these remove it (and forget
// it) with the private directory of a strip, then report as err, errx and errc do and exit with
// status; where it is to stay, the caller reports with err itself.
[[noreturn]] void err_removing_temporary(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void errx_removing_temporary(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void errc_removing_temporary(int status, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
