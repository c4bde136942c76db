// Links in place of copies (-l).
#pragma once

// Makes the link(s) that -l asks for in place of a copy; ends the process on any failure. The
// existing target, if any, is examined (link not followed) in its directory as resolved for the
// links themselves. The text of an absolute or relative symbolic link is built from the source as
// the rule for links resolves it (trusted_path.h), the relative one from the path of the very
// directory the link goes into; a plain symbolic link holds the source as given.
void link_into_place(const char *source, const char *target);
