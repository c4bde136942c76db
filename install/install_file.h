// Installing one file operand, and the names and checks it is made of.
#pragma once

#include "install/file_job.h"
#include "install/path_buffer.h"

#include <sys/stat.h>

// Installs source as target (or inside it with TARGET_IS_DIR); ends the process on any failure.
void install_one(const char *source, const char *target, unsigned long fset, unsigned options);

// Composes dir, a separator ("" when dir ends in '/') and source's last component into buffer;
// returns 0, or -1 when the name would not fit (buffer then holds no usable name).
int compose_target_name(path_buffer &buffer, const char *dir, const char *source);

// Composes the template "INS@XXXXXX" in target's directory into buffer; returns 0, or -1 when the
// template would not fit whole.
int compose_temp_template(path_buffer &buffer, const char *target);

// Fills the temporary from the source (rewound first) while digesting into job->digest_text,
// flushing under -S. Ends the process on failure, removing the temporary where a write, read or
// flush failed.
void copy_into_temporary(file_job *job);
