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

// Forced log (no level test); catches log4cxx's own exceptions and reports them on stderr
// ("ERROR: log failed (...)"); running out of memory drops the line the same way, so that an
// error path logging a failure never turns it into an abort; other exceptions pass to the caller.
void safeForcedLog(const LoggerPtr& logger, Level level, const std::string& message, const char* file,
                   const char* function, int line);
// "ERROR: log failed (out of memory)" on stderr, without allocating.
void reportDroppedLine() noexcept;
void safeForcedLog(const LoggerPtr& logger, Level level, const std::wstring& message, const char* file,
                   const char* function, int line);

// Configurations. Each starts by resetting the whole log4cxx configuration (the last one wins)
// and returns false, with a line on stderr, when log4cxx throws. Main thread, before workers
// exist (configureFromXML may also run on configuration reloads).
//
// Start-up: console (stdout, or stderr with useStandardError) and local syslog (facility
// DAEMON); fatalOnly restricts both to FATAL and drops the console time stamp.
bool configureBasic(bool useStandardError, bool fatalOnly);
// Default: "log/player.log" (INFO and above, 30000KB, 1 backup), "log/accounting.log" for
// qov.accounting only (8000KB, 1 backup) and syslog for FATAL; paths relative to the working
// directory, whose "log" folder is created when missing.
bool configureDefault();
bool configureFromXML(const std::string& path);  // log4cxx XML (DOM) configuration file
bool configureFromINI(const std::string& path);  // log4cxx properties file
// Re-activates every appender so that log files are reopened (after rotation by an outside
// tool). Any thread; other threads may keep logging meanwhile.
void reset();
void fini();  // shuts log4cxx down; last call at exit

}  // namespace qovlog

// C-callable log call: logs printf-style text (cut to 511 bytes) on logger when it is enabled
// for level (log4cxx level numbers: 5000 TRACE ... 50000 FATAL). Any thread.
extern "C" void qovlog_logger_log(log4cxx::Logger* logger, unsigned level, const char* file, const char* function,
                                  unsigned line, const char* format, ...) __attribute__((format(printf, 6, 7)));

#include "utils/StringUtils.h"

#include <new>

#define QOVLOG_AT(logger, level, ...)                                                                   \
    do {                                                                                                \
        if (::qovlog::isEnabled((logger), ::qovlog::Level::level)) {                                    \
            try {                                                                                       \
                ::qovlog::safeForcedLog((logger), ::qovlog::Level::level, ::strfmt(__VA_ARGS__),        \
                                        __FILE__, __PRETTY_FUNCTION__, __LINE__);                       \
            } catch (const std::bad_alloc&) {                                                           \
                ::qovlog::reportDroppedLine();                                                          \
            }                                                                                           \
        }                                                                                               \
    } while (0)

#define QOVLOG_TRACE(logger, ...) QOVLOG_AT(logger, Trace, __VA_ARGS__)
#define QOVLOG_DEBUG(logger, ...) QOVLOG_AT(logger, Debug, __VA_ARGS__)
#define QOVLOG_INFO(logger, ...) QOVLOG_AT(logger, Info, __VA_ARGS__)
#define QOVLOG_WARN(logger, ...) QOVLOG_AT(logger, Warn, __VA_ARGS__)
#define QOVLOG_ERROR(logger, ...) QOVLOG_AT(logger, Error, __VA_ARGS__)
#define QOVLOG_FATAL(logger, ...) QOVLOG_AT(logger, Fatal, __VA_ARGS__)
