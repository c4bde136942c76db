// The stripped temporary, accepted and measured again after the strip.
#pragma once

#include "install/file_job.h"

// After stripping: reopens the stripped temporary without following (a regular file of the
// effective user with one link, else refused), flushes it under -S and, under -C with a regular
// old target, compares it with the target, possibly setting keep_target. Replaces
// job->digest_text (freeing it) by the digest of the stripped contents, or null; every step on
// the stripped file goes through the descriptor accepted here. Leaves job->work_fd set. Ends the
// process on failure, removing the temporary: 71 when the file is refused or the flush fails.
void recheck_stripped(file_job *job);
