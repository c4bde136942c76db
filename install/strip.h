// Stripping with the external strip program (-s).
#pragma once

#include "install/file_job.h"

// True when the strip program must not be given the temporary's path in the target's directory:
// its directory part leads through a symbolic link or a "..", or someone other than root and the
// effective user can change what stands in the target's directory (its place, platform/place.h,
// joined with those who may write the directory itself: its owner, or everyone when others may
// write it, sticky or not). The temporary then goes into a private directory
// (create_private_directory, install/temporary.h).
bool strip_needs_private_directory(const file_job *job);

// Runs the strip program (STRIPBIN, else STRIPPROG, else "strip") on the job's temporary, open as
// job->temp_fd and registered (install/temporary.h). The program is found once, from the working
// directory or along PATH (platform/find_program.h), and started through the descriptor of the
// file found, with the name as given for its argv[0]. In the target's directory the program gets
// temp_name, which must still name the temporary when it starts, else the process ends with 71.
// In a private directory it starts there and gets temp_base; a relative source is made absolute
// from the current directory first. With separate_source it writes the stripped source into the
// temporary: returns 1 on success, 0 when the strip program failed or the source is not handed
// over (its name is not held, or cannot be named from the private directory), reporting nothing
// and leaving an empty temporary registered as job->temp_fd for a copy to be stripped in place (a
// new one, under a new name, when the program removed or replaced the old). Without one it strips
// the temporary in place and returns 1. The stripped file is neither flushed nor digested here:
// recheck_stripped accepts what the program left under the name and does both. Every other
// failure removes the temporary (and the private directory) and ends the process: 75 or 71 when
// the program cannot be found or started (71 with EUNSAFEPROGRAM for one that two or more other
// accounts can change), 70 when waiting fails or the in-place strip fails. Messages name the
// program as given and temp_name.
int strip_target(file_job *job, const char *separate_source);
