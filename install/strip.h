// Stripping with the external strip program (-s).
#pragma once

#include "install/file_job.h"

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
