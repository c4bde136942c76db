// Putting the filled temporary in the target's place.
#pragma once

#include "install/file_job.h"

// Unless keep_target: clears the old target's protected flags through its descriptor, keeps a
// backup under -b, renames the temporary over the target, sets the later flags and, under -S,
// flushes the directory. Ends the process on failure, removing the temporary where the failure
// came before the rename.
void replace_target(file_job *job);

// Clean-up before a fatal report once the installed file holds the target name (renamed there, or
// the kept target): removes that name in the job's directory, then reports as err does and exits
// with status. The counterpart of err_removing_temporary (install/temporary.h) for the time after
// the rename; where the target is to stay, the caller reports with err itself.
[[noreturn]] void err_removing_target(const file_job *job, int status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
