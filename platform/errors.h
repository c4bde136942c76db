// Error codes the programs report that Linux does not define under their BSD names.
#pragma once

#include <cerrno>

// An existing file is of a type the operation cannot work on (a device where a regular file was
// expected). Linux has no such code; EMEDIUMTYPE is the one whose text, "Wrong medium type", says
// that the object is of the wrong type, and no file operation the installer makes returns it, so
// the report cannot be mistaken for another failure.
#ifndef EFTYPE
#define EFTYPE EMEDIUMTYPE
#endif
