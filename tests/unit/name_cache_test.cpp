/*
 * Checks a cache between account names and numeric ids, first against the system's accounts and
 * then against fake lookup functions that know one user, builder, and one group, wheel. Counters
 * in the fakes show how often the cache asked for a user and whether a database was opened or
 * closed. A fake stays installed once set, so the test that needs the system's accounts stands
 * first.
 */
#include "platform/name_cache.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constinit int user_lookups = 0;
constinit int opened = 0;
constinit int closed = 0;
constinit struct passwd fake_user = {};
constinit struct group fake_group = {};

int open_fake(int)
{
    return ++opened, 1;
}
int refuse_open(int)
{
    return 0;
}
void close_fake()
{
    ++closed;
}

struct passwd *fake_user_by_name(const char *name)
{
    // Counted before the name is compared, so that a lookup that finds nothing counts too.
    ++user_lookups;
    if (std::strcmp(name, "builder") != 0)
        return nullptr;
    fake_user.pw_name = const_cast<char *>("builder");
    fake_user.pw_uid = 4242;
    return &fake_user;
}

struct passwd *fake_user_by_id(uid_t)
{
    return nullptr;
}

struct group *fake_group_by_name(const char *name)
{
    if (std::strcmp(name, "wheel") != 0)
        return nullptr;
    fake_group.gr_name = const_cast<char *>("wheel");
    fake_group.gr_gid = 77;
    return &fake_group;
}

struct group *fake_group_by_id(gid_t)
{
    return nullptr;
}

} // namespace

TEST(NameCache, FindsTheSystemsAccountsByDefault)
{
    // 99 is not root's id, so a 0 read back below must have been stored by the lookup.
    uid_t uid = 99;
    gid_t gid = 99;
    ASSERT_EQ(uid_from_user("root", &uid), 0);
    EXPECT_EQ(uid, 0u);
    ASSERT_EQ(gid_from_group("root", &gid), 0);
    EXPECT_EQ(gid, 0u);
    EXPECT_EQ(uid_from_user("no-such-user-anywhere", &uid), -1);
    EXPECT_EQ(gid_from_group("no-such-group-anywhere", &gid), -1);
}

TEST(NameCache, RedirectedLookupsUseOnlyTheNewDatabaseAndForgetEarlierResults)
{
    uid_t uid = 0;
    ASSERT_EQ(uid_from_user("root", &uid), 0); // cached from the system's database
    // Reset after the system lookup, so the counts cover only the switch and what follows.
    opened = closed = user_lookups = 0;
    ASSERT_EQ(pwcache_userdb(open_fake, close_fake, fake_user_by_name, fake_user_by_id), 0);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(uid_from_user("root", &uid), -1);
    ASSERT_EQ(uid_from_user("builder", &uid), 0);
    EXPECT_EQ(uid, 4242u);
    // Repeated lookups, found or not, come from the cache.
    int before = user_lookups;
    EXPECT_EQ(uid_from_user("builder", &uid), 0);
    EXPECT_EQ(uid_from_user("root", &uid), -1);
    EXPECT_EQ(user_lookups, before);

    gid_t gid = 0;
    ASSERT_EQ(pwcache_groupdb(open_fake, close_fake, fake_group_by_name, fake_group_by_id), 0);
    ASSERT_EQ(gid_from_group("wheel", &gid), 0);
    EXPECT_EQ(gid, 77u);
    EXPECT_EQ(gid_from_group("root", &gid), -1);
}

TEST(NameCache, KeepsTheOldDatabaseWhenTheNewOneCannotBeOpened)
{
    ASSERT_EQ(pwcache_userdb(open_fake, close_fake, fake_user_by_name, fake_user_by_id), 0);
    closed = 0;
    // An open function that returns 0 makes the switch fail; the fake set above must then stay
    // installed, unclosed, and still answer for builder.
    EXPECT_EQ(pwcache_userdb(refuse_open, close_fake, fake_user_by_name, fake_user_by_id), -1);
    EXPECT_EQ(closed, 0);
    uid_t uid = 0;
    ASSERT_EQ(uid_from_user("builder", &uid), 0);
    EXPECT_EQ(uid, 4242u);
}
