#include "modeset/Syslog.h"

#include <syslog.h>

namespace flog {

int Syslog::priorityOf(LogLevel level)
{
    switch (static_cast<int>(level)) {
    case Debug:
        return LOG_DEBUG;
    case Info:
        return LOG_INFO;
    case Warning:
        return LOG_WARNING;
    case Error:
        return LOG_ERR;
    case Fatal:
        return LOG_CRIT;
    default:
        return LOG_INFO;
    }
}

void Syslog::logMessageAtLevel(LogLevel level, const std::string& message)
{
    // The message is an argument, never the format: percent signs in it stay as they are.
    syslog(priorityOf(level), "%s", message.c_str());
}

} // namespace flog
