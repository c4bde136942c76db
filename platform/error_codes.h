// Error codes the programs report beyond the ones Linux defines, and the text of every code.
#pragma once

#include <cerrno>

// An existing file is of a type the operation cannot work on (a device where a regular file was
// expected). Linux has no code of its own for that; EMEDIUMTYPE is the one whose text, "Wrong
// medium type", says that the object is of the wrong type, and no file operation the installer
// makes returns it, so the report cannot be mistaken for another failure.
#ifndef EFTYPE
#define EFTYPE EMEDIUMTYPE
#endif

// A symbolic link met while resolving a path was not followed, because it belongs neither to
// root, nor to the effective user, nor to the owner of what it leads to. The value lies above
// every code the kernel returns, so only our own path resolution can produce it.
#define EUNTRUSTEDLINK 4096

// Returns the text that reports `code`: ours for our own codes, the C library's for the rest.
const char *error_text(int code);
