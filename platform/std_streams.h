// The standard streams a program expects to find open when it starts: a program started with
// descriptor 0, 1 or 2 closed would otherwise get its own first files on those numbers, and then
// write its messages into them or hand them to a command as its standard streams.
#pragma once

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, for reading on 0 and
// for writing on 1 and 2, not close-on-exec (they are the streams a command started later gets).
// Called before the program opens anything. Returns 0, or -1 with errno set when the null device
// cannot be opened or is not a character device (ENODEV); descriptors already filled stay open.
int open_closed_std_streams();
