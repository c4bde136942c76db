/*
 * Answers name-to-id lookups from a small in-memory table and asks the account database only on a
 * miss, storing the answer whether or not the name exists. Users and groups have separate tables
 * and separate sets of database functions, starting with the system's. Replacing a set also
 * empties its table, so no id from the old database outlives it. All of this is unlocked
 * process-wide state.
 */
#include "platform/name_cache.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// A few names suffice: one run looks up one owner and one group, a hard link a few more.
constexpr size_t CACHE_SLOTS = 16;
constexpr size_t CACHED_NAME_MAX = 32;

struct cache_entry {
    char name[CACHED_NAME_MAX + 1]; // empty when the slot is unused
    uint32_t id;                    // the id found for name
    bool found;                     // false: the database has no such name (also remembered)
};

struct name_cache {
    cache_entry entries[CACHE_SLOTS];
    size_t next; // the slot to reuse when all are taken
};

struct user_db {
    int (*open_db)(int stay_open);
    void (*close_db)();
    struct passwd *(*by_name)(const char *name);
    struct passwd *(*by_id)(uid_t uid);
};

struct group_db {
    int (*open_db)(int stay_open);
    void (*close_db)();
    struct group *(*by_name)(const char *name);
    struct group *(*by_id)(gid_t gid);
};

// setpwent reports no result, so this wrapper supplies the 1 that the open operation returns for
// ready.
int system_users_open(int)
{
    setpwent();
    return 1;
}

int system_groups_open(int)
{
    setgrent();
    return 1;
}

constinit user_db users = {system_users_open, endpwent, getpwnam, getpwuid};
constinit group_db groups = {system_groups_open, endgrent, getgrnam, getgrgid};
constinit name_cache user_cache = {};
constinit name_cache group_cache = {};

// Zeroing empties every name, which marks the slots unused, and restarts the filling at slot 0.
void forget(name_cache *cache)
{
    std::memset(cache, 0, sizeof *cache);
}

const cache_entry *find(const name_cache *cache, const char *name)
{
    // Without the test for an empty name, looking up "" would match an unused slot. The pointer
    // returned is into the table, so it holds only until that slot is overwritten.
    for (const cache_entry &e : cache->entries)
        if (e.name[0] != 0 && std::strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

void remember(name_cache *cache, const char *name, bool found, uint32_t id)
{
    size_t length = std::strlen(name);
    // An empty name would look like an unused slot, and one over 32 bytes would not fit with its
    // terminator; such names go to the database on every lookup.
    if (length == 0 || length > CACHED_NAME_MAX)
        return;
    cache_entry &e = cache->entries[cache->next];
    // Slots are filled in turn, whatever their use since: the 17th name stored overwrites slot 0.
    cache->next = (cache->next + 1) % CACHE_SLOTS;
    std::memcpy(e.name, name, length + 1);
    e.found = found;
    e.id = id;
}

} // namespace

int uid_from_user(const char *name, uid_t *uid)
{
    if (const cache_entry *e = find(&user_cache, name)) {
        if (!e->found)
            return -1;
        *uid = e->id;
        return 0;
    }
    struct passwd *pw = users.by_name(name);
    // Misses are stored too, with an id of 0 that is not read because found is false. On a miss
    // *uid stays untouched.
    remember(&user_cache, name, pw != nullptr, pw != nullptr ? pw->pw_uid : 0);
    if (pw == nullptr)
        return -1;
    *uid = pw->pw_uid;
    return 0;
}

int gid_from_group(const char *name, gid_t *gid)
{
    if (const cache_entry *e = find(&group_cache, name)) {
        if (!e->found)
            return -1;
        *gid = e->id;
        return 0;
    }
    struct group *gr = groups.by_name(name);
    remember(&group_cache, name, gr != nullptr, gr != nullptr ? gr->gr_gid : 0);
    if (gr == nullptr)
        return -1;
    *gid = gr->gr_gid;
    return 0;
}

int pwcache_userdb(int (*open_db)(int stay_open), void (*close_db)(),
                   struct passwd *(*by_name)(const char *name), struct passwd *(*by_id)(uid_t uid))
{
    if (open_db == nullptr || close_db == nullptr || by_name == nullptr || by_id == nullptr)
        return errno = EINVAL, -1;
    // The new database is opened before the old one is closed, so a failure here leaves the old
    // one and its cached names in use.
    if (open_db(1) == 0)
        return -1;
    users.close_db();
    users = user_db{open_db, close_db, by_name, by_id};
    forget(&user_cache);
    return 0;
}

int pwcache_groupdb(int (*open_db)(int stay_open), void (*close_db)(),
                    struct group *(*by_name)(const char *name), struct group *(*by_id)(gid_t gid))
{
    if (open_db == nullptr || close_db == nullptr || by_name == nullptr || by_id == nullptr)
        return errno = EINVAL, -1;
    if (open_db(1) == 0)
        return -1;
    groups.close_db();
    groups = group_db{open_db, close_db, by_name, by_id};
    forget(&group_cache);
    return 0;
}
