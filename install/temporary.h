// The run's temporary, removed when a hang-up, interrupt or termination signal ends the run.
// The file copy (INS@XXXXXX) and the links (NAME.inst.XXXXXX) register the temporary they make, so
// that a caught signal leaves the target as it was and nothing beside it; only an uncatchable
// end (SIGKILL) can leave a temporary behind.
//
// Use: temporary_hold_signals() before the create, temporary_created() once it succeeded (or
// temporary_gone() when it failed), temporary_gone() once the temporary was renamed into place
// or removed. A signal that comes between the first two calls waits for the second.
#pragma once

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

// Removes the registered temporary's name in its directory, if one is registered, keeping errno;
// the registration stays, for the clean-up of a later failure.
void unlink_temporary();

// Clean-up before a fatal report. Where the run's temporary is to go, these remove it (and forget
// it), then report as err, errx and errc do and exit with status; where it is to stay, the caller
// reports with err itself.
[[noreturn]] void err_removing_temporary(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void errx_removing_temporary(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void errc_removing_temporary(int status, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
