// flog::Syslog: a flog::Logger that sends each message to the system log. The creator opens the
// system log first (identity and facility are its choice).
#pragma once

#include "modeset/Logger.h"

namespace flog {

class Syslog : public Logger {
public:
    Syslog() = default;
    void logMessageAtLevel(LogLevel level, const std::string& message) override;
    // The system-log priority of a level; LOG_INFO for values outside the enumeration.
    static int priorityOf(LogLevel level);
};

} // namespace flog
