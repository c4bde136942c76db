/*
 * Runs setusercontext against real accounts and reads the resulting ids back from the kernel. A
 * switch of user cannot be undone, so the tests that change ids do so in a forked child and turn
 * its exit status into the verdict: 0 for success, a small number for the step that failed. Those
 * tests need root and are skipped otherwise.
 */
#include "platform/user_context.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs check in a child process and returns its exit status (or 100 + signal).
template <typename F>
int in_child(F check)
{
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (pid == 0)
        _exit(check());
    int status;
    waitpid(pid, &status, 0);
    // A child killed by signal 11 yields 111, clear of the small codes the checks return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

} // namespace

TEST(UserContext, SwitchesGroupsGroupAndUserForGoodWhenRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    int status = in_child([&] {
        if (setusercontext(nullptr, pw, uid, LOGIN_SETALL) != 0)
            return 1;
        uid_t r, e, s;
        gid_t rg, eg, sg;
        getresuid(&r, &e, &s);
        getresgid(&rg, &eg, &sg);
        // The saved id counts too: if it stayed 0, seteuid(0) could bring root back.
        if (r != uid || e != uid || s != uid)
            return 2;
        if (rg != gid || eg != gid || sg != gid)
            return 3;
        // The supplementary groups are the account's alone (nobody: just its own group).
        gid_t groups[64];
        int n = getgroups(64, groups);
        for (int i = 0; i < n; i++)
            if (groups[i] == 0)
                return 4;
        if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0)
            return 5;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(UserContext, AnUnprivilegedSwitchToAnotherAccountFailsAsAWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become unprivileged first";
    passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    // Ids are copied out first because getpwnam may reuse its static record in the lookup of root
    // below.
    uid_t nobody = pw->pw_uid;
    gid_t nogroup = pw->pw_gid;
    passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    int status = in_child([&] {
        // Groups, then gid, then uid: once the uid is gone, so is the privilege the other two
        // calls need.
        if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            return 1;
        if (setusercontext(nullptr, root, 0, LOGIN_SETALL) != -1 || errno != EPERM)
            return 2;
        return getuid() == nobody && geteuid() == nobody ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(UserContext, SettingsWithoutACounterpartDoNothing)
{
    passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    mode_t mask = umask(022);
    const unsigned others = LOGIN_SETALL & ~(LOGIN_SETGROUP | LOGIN_SETUSER);
    EXPECT_EQ(setusercontext(nullptr, pw, pw->pw_uid, others), 0);
    // The mask can only be read by setting it, so this one call restores the old mask and shows
    // that 022 was left alone.
    EXPECT_EQ(umask(mask), 022);
    EXPECT_EQ(LOGIN_SETALL, 0x7ffu);
}
