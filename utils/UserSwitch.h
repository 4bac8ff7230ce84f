// User switch: a process started as root takes on a named account and its groups, keeping
// only the right to bind privileged ports. Main thread, once, before other threads exist.
#pragma once

#include "utils/qovlog.h"

namespace qov {

// Switches the process to userName, its main group and its supplementary groups (groups first,
// the user id last) and makes it dumpable again. Failures are logged at ERROR on logger and give
// false; nothing is undone, so the process may be left half switched (the caller then ends).
bool setUserIDs(const qovlog::LoggerPtr& logger, const char* userName);

// The whole start-up sequence around setUserIDs: keep capabilities across the change of user,
// switch, reduce the capabilities to "cap_net_bind_service=ep", clear the keep flag again (a
// failure there only warns). False when any of the first three steps failed; the caller then
// ends the program with status 1.
bool switchUserKeepingBindService(const qovlog::LoggerPtr& logger, const char* userName);

}  // namespace qov
