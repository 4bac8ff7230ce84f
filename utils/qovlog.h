// qovlog: the logging front end over log4cxx. One named logger per component, got once:
//   static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"));
//   QOVLOG_INFO(s_log, "opened '%s'", name.c_str());
// The macros test the level first, format only then, and never let a log4cxx failure escape.
#pragma once

#include <memory>
#include <string>

namespace log4cxx {
class Logger;
}

namespace qovlog {

using LoggerPtr = std::shared_ptr<log4cxx::Logger>;

enum class Level { Trace, Debug, Info, Warn, Error, Fatal };

extern const char* const TOP_LOGGER_NAME;  // "qov"

LoggerPtr getLogger(const std::string& name);
std::string append(const std::string& parent, const std::string& child);
bool isEnabled(const LoggerPtr& logger, Level level);

// Forced log (no level test); catches log4cxx's own exceptions and reports them on stderr.
void safeForcedLog(const LoggerPtr& logger, Level level, const std::string& message, const char* file,
                   const char* function, int line);

bool configureBasic(bool useStandardError, bool fatalOnly);
bool configureDefault();
bool configureFromXML(const std::string& path);
bool configureFromINI(const std::string& path);
void reset();
void fini();

}  // namespace qovlog

#include "utils/StringUtils.h"

#define QOVLOG_AT(logger, level, ...)                                                                   \
    do {                                                                                                \
        if (::qovlog::isEnabled((logger), ::qovlog::Level::level))                                      \
            ::qovlog::safeForcedLog((logger), ::qovlog::Level::level, ::strfmt(__VA_ARGS__), __FILE__,  \
                                    __PRETTY_FUNCTION__, __LINE__);                                     \
    } while (0)

#define QOVLOG_TRACE(logger, ...) QOVLOG_AT(logger, Trace, __VA_ARGS__)
#define QOVLOG_DEBUG(logger, ...) QOVLOG_AT(logger, Debug, __VA_ARGS__)
#define QOVLOG_INFO(logger, ...) QOVLOG_AT(logger, Info, __VA_ARGS__)
#define QOVLOG_WARN(logger, ...) QOVLOG_AT(logger, Warn, __VA_ARGS__)
#define QOVLOG_ERROR(logger, ...) QOVLOG_AT(logger, Error, __VA_ARGS__)
#define QOVLOG_FATAL(logger, ...) QOVLOG_AT(logger, Fatal, __VA_ARGS__)
