#include "daemonsupport/DaemonUser.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

extern "C" struct passwd* get_passwd_entry(const char* user)
{
    g_return_val_if_fail(user != nullptr, nullptr);
    long bufsize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufsize < 0)
        return nullptr;
    size_t total = sizeof(struct passwd) + static_cast<size_t>(bufsize);
    auto* block = static_cast<struct passwd*>(malloc(total));
    if (!block)
        return nullptr;
    char* strings = reinterpret_cast<char*>(block + 1);
    struct passwd* result = nullptr;
    int rc = getpwnam_r(user, block, strings, static_cast<size_t>(bufsize), &result);
    if (rc != 0) {
        free(block);
        errno = rc;
        return nullptr;
    }
    if (!result) {
        free(block);
        errno = ESRCH;
        return nullptr;
    }
    return block;
}

extern "C" int daemon_user_switch(const char* user, unsigned flags)
{
    g_return_val_if_fail(user != nullptr, -1);
    const bool keepCaps = (flags & DAEMON_USER_SWITCH_KEEP_CAPS) != 0;
    if (keepCaps && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        int err = errno;
        g_critical("failed to keep capabilities");
        g_critical("failed switching to user '%s': %s", user, g_strerror(err));
        return -1;
    }
    struct passwd* pw = get_passwd_entry(user);
    if (!pw) {
        g_critical("failed switching to user '%s': no such user", user);
        return -1;
    }
    if (initgroups(pw->pw_name, pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) {
        int err = errno;
        g_critical("failed switching to user '%s': %s", user, g_strerror(err));
        free(pw);
        return -1;
    }
    g_debug("switched to user '%s' and its groups", user);
    if (keepCaps && prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) {
        int err = errno;
        g_critical("failed to reset the 'keep capabilities' process flag");
        g_critical("failed switching to user '%s': %s", user, g_strerror(err));
        free(pw);
        return -1;
    }
    free(pw);
    return 0;
}
