#include "platform/user_context.h"

#include <cerrno>
#include <grp.h>
#include <unistd.h>

namespace {

int set_groups(const passwd *pwd)
{
    if (initgroups(pwd->pw_name, pwd->pw_gid) == -1)
        return -1;
    return setresgid(pwd->pw_gid, pwd->pw_gid, pwd->pw_gid);
}

// All three user ids change, so nothing is left to switch back to; checked, because a switch
// that silently kept a way back would run the command with the caller's rights in reach.
int set_user(uid_t uid)
{
    if (setresuid(uid, uid, uid) == -1)
        return -1;
    uid_t real, effective, saved;
    if (getresuid(&real, &effective, &saved) == -1)
        return -1;
    if (real != uid || effective != uid || saved != uid) {
        errno = EPERM;
        return -1;
    }
    if (uid != 0 && setuid(0) == 0) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

} // namespace

int setusercontext(login_cap *, const passwd *pwd, uid_t uid, unsigned flags)
{
    if (pwd == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Groups before the user id: once the user id is given up, groups can no longer be set.
    if ((flags & LOGIN_SETGROUP) != 0 && set_groups(pwd) == -1)
        return -1;
    if ((flags & LOGIN_SETUSER) != 0 && set_user(uid) == -1)
        return -1;
    return 0;
}
