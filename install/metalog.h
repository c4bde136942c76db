// The metadata log (-M).
#pragma once

#include <cstdio>
#include <ctime>
#include <sys/types.h>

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
// The lock is asked for a few times, then waited for within the run's bound (settings.metalog_wait
// seconds over all the run's lines), saying on standard error who holds it once a wait has gone
// on for a second; past the bound the line is not written ("can't lock").
void append_log_entry(const log_entry &entry);

// Set by append_log_entry when a line could not be written out whole, or not at all for want of
// the lock. The dispatch checks it after
// every operand and then ends the process with status 71, so a lost line never passes for success.
extern bool metalog_failed;
