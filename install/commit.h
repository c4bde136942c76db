// Putting the filled temporary in the target's place.
#pragma once

#include "install/file_job.h"

// Unless keep_target: clears the old target's protected flags through its descriptor, keeps a
// backup under -b, renames the temporary over the target, sets the later flags and, under -S,
// flushes the directory. Ends the process on failure, removing the temporary where the failure
// came before the rename.
void replace_target(file_job *job);
