// Finding a program to run, once: the name is resolved as the spawn of a program would resolve it,
// but under the rule for links (platform/trusted_path.h) and to a descriptor, so that what is
// started afterwards (platform/fd_spawn.h) is the file found and judged here, whatever its name
// leads to by then.
#pragma once

#include "platform/place.h"
#include "platform/unique_fd.h"

// The search path used when PATH is not set, as the C library's own searches use.
inline constexpr char DEFAULT_PROGRAM_PATH[] = "/bin:/usr/bin";

// A program found.
struct found_program {
    unique_fd fd; // the program, opened with O_PATH, close-on-exec
    place where;  // who, besides root and the effective user, can change what is run: whoever can
                  // change what stands at its name (name_place), joined with whoever can write
                  // the file itself (file_writers)
};

// Finds the program name. A name with a slash is resolved as it stands, a relative one from the
// working directory. A name without one is looked for in each directory of search_path (colon-
// separated; null for DEFAULT_PROGRAM_PATH), in order, an empty entry meaning the working
// directory, each tried once: a directory where the name is missing, or is no regular file that
// the effective user may execute, is passed over. Every name is resolved under the rule for links.
// Returns 0 with *found filled, or -1 with errno set: ENOENT when nothing was found (also for an
// empty name), EACCES when only files that cannot be run were; EUNSAFEPROGRAM when the program
// found stands where two or more other accounts can change it (found->where is then everyone);
// and any other failure of a resolution, a link the rule refuses included (EUNTRUSTEDLINK,
// EUNTRUSTEDPLACE), ends the search with its error, as it would end the spawn's.
int find_program(const char *name, const char *search_path, found_program *found);
