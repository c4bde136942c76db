// Switching the process to an account: its groups, group id and user id, for good.
#pragma once

#include <pwd.h>
#include <sys/types.h>

// Login-class record; Linux has no login classes, so callers pass null.
struct login_cap;

// Setting bits of setusercontext. Those without a Linux counterpart (login name, login-class
// search path, priority, resource limits, umask, environment, security label, CPU set, class)
// are accepted and do nothing.
constexpr unsigned LOGIN_SETGROUP = 0x0001; // group id and supplementary groups
constexpr unsigned LOGIN_SETLOGIN = 0x0002;
constexpr unsigned LOGIN_SETPATH = 0x0004;
constexpr unsigned LOGIN_SETPRIORITY = 0x0008;
constexpr unsigned LOGIN_SETRESOURCES = 0x0010;
constexpr unsigned LOGIN_SETUMASK = 0x0020;
constexpr unsigned LOGIN_SETUSER = 0x0040; // user id
constexpr unsigned LOGIN_SETENV = 0x0080;
constexpr unsigned LOGIN_SETMAC = 0x0100;
constexpr unsigned LOGIN_SETCPUMASK = 0x0200;
constexpr unsigned LOGIN_SETLOGINCLASS = 0x0400;
constexpr unsigned LOGIN_SETALL = 0x07ff;

// Applies the settings of account pwd selected by flags: with LOGIN_SETGROUP the account's
// supplementary groups, then its group id (real, effective and saved); with LOGIN_SETUSER then uid
// as real, effective and saved user id, and checks that the old ids cannot be taken back.
// Returns 0, or -1 with errno set at the first step that fails (the process may then be left
// half switched and must not go on to run anything).
int setusercontext(login_cap *lc, const passwd *pwd, uid_t uid, unsigned flags);
