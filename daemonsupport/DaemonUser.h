// DaemonUser: user lookup and process user switch for daemons. Main thread, before other threads exist.
#pragma once

#include <pwd.h>

// Keep the permitted capability set across the identity change (the caller reduces it afterwards).
inline constexpr unsigned DAEMON_USER_SWITCH_KEEP_CAPS = 1u << 0;

extern "C" {
// One malloc'ed block: the passwd record followed by the strings it points into; the caller frees it
// with free(). Null for a null name, a failed lookup, or an unknown user (errno ESRCH).
struct passwd* get_passwd_entry(const char* user);

// Switches to user and its groups (supplementary groups, gid, uid in that order); 0 on success, -1
// after a critical log line on failure. A failure after the uid changed still returns -1.
int daemon_user_switch(const char* user, unsigned flags);
}
