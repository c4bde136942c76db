// install: puts files, directories and links into place. Reads the command line, then hands each
// operand to the operation for its kind.
#include "install/command_line.h"
#include "install/directory.h"
#include "install/file_job.h"
#include "install/install_file.h"
#include "install/metalog.h"
#include "install/settings.h"
#include "install/temporary.h"
#include "platform/err.h"
#include "platform/error_codes.h"
#include "platform/std_streams.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sysexits.h>

namespace {

// A metadata log line that could not be written must not pass for success; what the operand
// installed stays, the rest of the operands are not tried.
void finish_operand()
{
    if (metalog_failed)
        exit(EX_OSERR);
}

void install_operand(const char *source, const char *target, unsigned long fset, unsigned options)
{
    install_one(source, target, fset, options);
    finish_operand();
}

void create_directories(int count, char **operands)
{
    for (int i = 0; i < count; ++i) {
        create_directory_path(operands[i]);
        finish_operand();
    }
}

void install_into_directory(int count, char **operands, unsigned long fset, unsigned options)
{
    const char *target = operands[count - 1];
    for (int i = 0; i < count - 1; ++i)
        install_operand(operands[i], target, fset, options | TARGET_IS_DIR);
}

// Two operands, the target existing and not a directory.
void install_over_file(const char *source, const char *target, const struct stat *target_status,
                       unsigned long fset, unsigned options)
{
    if (settings.link_flags == 0) {
        struct stat source_status;
        if (stat(source, &source_status) != 0)
            err(EX_OSERR, "%s", source);
        if (!S_ISREG(target_status->st_mode))
            errc(EX_CANTCREAT, EFTYPE, "%s", target);
        if (source_status.st_dev == target_status->st_dev &&
            source_status.st_ino == target_status->st_ino)
            errx(EX_USAGE, "%s and %s are the same file", source, target);
    }
    install_operand(source, target, fset, options);
}

// A directory target is entered, except that a symbolic link to one is itself replaced by a new
// symbolic link when there is a single source.
void install_at_directory(int count, char **operands, unsigned long fset, unsigned options)
{
    const char *target = operands[count - 1];
    if (settings.link_flags & LINK_SYMBOLIC) {
        struct stat link_status;
        if (lstat(target, &link_status) != 0)
            err(EX_OSERR, "%s vanished", target);
        if (S_ISLNK(link_status.st_mode)) {
            if (count > 2)
                errc(EX_CANTCREAT, ENOTDIR, "%s", target);
            install_operand(operands[0], target, fset, options);
            return;
        }
    }
    install_into_directory(count, operands, fset, options);
}

void install_files(int count, char **operands, unsigned long fset, unsigned options)
{
    const char *target = operands[count - 1];
    struct stat target_status;
    if (stat(target, &target_status) != 0) {
        if (count > 2) {
            warnx("target directory `%s' does not exist", target);
            show_usage();
        }
        install_operand(operands[0], target, fset, options);
    } else if (S_ISDIR(target_status.st_mode)) {
        install_at_directory(count, operands, fset, options);
    } else {
        if (count > 2) {
            warnx("target `%s' is not a directory", target);
            show_usage();
        }
        install_over_file(operands[0], target, &target_status, fset, options);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A closed standard stream would be taken by the first file opened: the metadata log would
    // receive the verbose lines, or a temporary file the messages.
    if (open_closed_std_streams() == -1)
        err(EX_OSERR, "/dev/null");
    // getopt names the program by argv[0]; every other report uses the short name.
    argv[0] = program_invocation_short_name;
    temporary_cleanup_on_signals();
    // Beyond a file size limit (ulimit -f) a write then fails with EFBIG and is reported like any
    // failed write, the temporary removed, instead of the run ending by a signal that leaves the
    // temporary behind; the strip program inherits the disposition.
    signal(SIGXFSZ, SIG_IGN);
    unsigned long fset;
    unsigned options;
    int first = parse_command_line(argc, argv, &fset, &options);
    if (settings.dir_mode)
        create_directories(argc - first, argv + first);
    else
        install_files(argc - first, argv + first, fset, options);
    exit(0);
}
