// IfaceConfig: finds the interface to watch in the system's interface configuration. Stateless.
#pragma once

#include <cstdio>

namespace linkminder {

// The first name after "auto" that is not "lo", copied into `name` (16 bytes). 0 on success,
// -1 after logging why (too long a line, no such name, a name past 15 characters).
int find_watched_iface(FILE* config, char* name);

} // namespace linkminder
