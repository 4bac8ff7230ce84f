// DBusCaller: who is calling a D-Bus method handler, asked of the bus (GetConnectionCredentials:
// the Unix user and groups of the sender), and the player's admission rule for the interfaces
// that integrators' programs use: root, the player's own user, or a member of one allowed group.
// GLib main-loop thread (the handler's).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace DBusCaller {

// No group admits anybody.
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

struct Credentials {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

// False when the bus does not tell (the reason in *why). The bus is asked once per caller and
// connection; later calls of the same caller are answered from what it said then.
bool credentials(GDBusMethodInvocation* invocation, Credentials& out, std::string* why);
// root, this process's effective user, or a member of `group` (kNoGroup: nobody by group).
bool allowed(const Credentials& caller, gid_t group);
// The gid of a group name, looked up now; kNoGroup when there is no such group.
gid_t lookupGroup(const char* name);

} // namespace DBusCaller
