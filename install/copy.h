// Filling the temporary file with the source's bytes.
#pragma once

#include "install/byte_sink.h"
#include "install/file_job.h"

#include <cstddef>

// The most bytes of a file's contents read or written at once, by the copy, the comparison and the
// whole-file digest alike. A block this size is still in the processor's cache when it is digested
// and written out after the read, beside the kernel's own copies; 256 KiB blocks already leave it,
// and digest and copy a quarter slower.
inline constexpr size_t IO_BLOCK_SIZE = 128 * 1024;

// The process's one copy buffer of IO_BLOCK_SIZE bytes, allocated on the first call and kept to the
// end; null, with errno set, when it cannot be allocated.
unsigned char *shared_copy_buffer();

// Fills the temporary from the source, from its start whatever the descriptors' positions, handing
// every block written to sink, and flushes it under -S. A sink without a function lets a source of
// IO_BLOCK_SIZE bytes or more be copied by the kernel, its bytes never reaching user space. The
// source's status is looked at through its descriptor when the copy goes past the size it was
// examined at, when a read fails, and once at the end: another file than the one examined (not a
// regular file, another device or inode) ends the process with ESWAPPED, a size, modification
// time or change time other than the examined one with ECHANGED. Ends the process on failure,
// removing the temporary where a write, read, flush or that look failed.
void copy_source_into_temporary(file_job *job, byte_sink sink);
