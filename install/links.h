// Links in place of copies (-l).
#pragma once

// Makes the link(s) that -l asks for in place of a copy; ends the process on any failure. The
// existing target, if any, is examined (link not followed) in its directory as resolved for the
// links themselves.
void link_into_place(const char *source, const char *target);
