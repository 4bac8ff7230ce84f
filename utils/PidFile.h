// PID files of daemonized programs: "/var/run/<name>.pid" holding "%i\n". No lock; an old
// file is always replaced. Main thread during start-up.
#pragma once

#include "utils/qovlog.h"

#include <string>

std::string qovPidFile(const std::string& name);

// Replaces the file at path by one holding the process id; failures are logged on logger.
// False when the file cannot be created or written (a partial file then stays).
bool qovPidFileCreate(const std::string& path, const qovlog::LoggerPtr& logger);
