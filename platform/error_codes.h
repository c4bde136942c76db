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

// A symbolic link was not followed because it stands where another account can change what
// stands there, and it leads somewhere that account could not otherwise reach.
#define EUNTRUSTEDPLACE 4097

// A program was not run because it was found where two or more other accounts can change what
// stands at its name.
#define EUNSAFEPROGRAM 4098

// A regular file of another account, found in a directory that others can write, was not used:
// whoever planted it could read and rewrite what is written to it.
#define EPLANTEDFILE 4099

// A lock was not taken because another process held it for the whole of the longest wait the
// program allows.
#define ELOCKWAIT 4100

// The file opened under a name is not the regular file examined under that name a moment before:
// the name was changed in between.
#define ESWAPPED 4101

// A file's size, modification time or change time moved while it was being copied, so the copy
// holds neither its old contents nor its new ones.
#define ECHANGED 4102

// Codes 4103 to 4109 are kept for the installer's waits and copies, 4110 to 4119 for the
// supervisor's.

// Returns the text that reports `code`: ours for our own codes, the C library's for the rest.
const char *error_text(int code);
