// An installed file's attributes, and the end of its installation.
#pragma once

#include "install/file_job.h"

// Sets -p times, owner, group, permission bits and file flags through the working descriptor
// where they differ: on the temporary before it is renamed, or on the kept target. Flags that
// forbid a rename are left in later_flags for after it. Ends the process on failure with status
// 71, removing the temporary; a kept target is first given back every attribute changed on it
// (protected flags cleared are set again) and stays.
void apply_attributes(file_job *job);

// process on failure, removing the target name.
void apply_later_flags(file_job *job);

// Closes the job's descriptors and appends the installed file's log entry.
void finish_file(file_job *job);
