// Cached lookups of user and group names, redirectable to other account databases.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

// Stores the id of the named user in *uid and returns 0; returns -1 when no such user is known.
int uid_from_user(const char *name, uid_t *uid);

// Stores the id of the named group in *gid and returns 0; returns -1 when no such group is known.
int gid_from_group(const char *name, gid_t *gid);

// Replace the databases the lookups consult (the system's by default) with four operations each:
// open (stay_open -> 1 ready, 0 failure), close, lookup by name and lookup by id (a record, or
// null when not found). Earlier cached results are forgotten. Return 0, or -1 when the new
// database cannot be opened (the old one is then kept).
int pwcache_userdb(int (*open_db)(int stay_open), void (*close_db)(),
                   struct passwd *(*by_name)(const char *name), struct passwd *(*by_id)(uid_t uid));
int pwcache_groupdb(int (*open_db)(int stay_open), void (*close_db)(),
                    struct group *(*by_name)(const char *name), struct group *(*by_id)(gid_t gid));
