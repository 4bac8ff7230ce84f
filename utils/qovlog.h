// qovlog: the logging front end over log4cxx. One named logger per component, got once:
//   static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"));
//   QOVLOG_INFO(s_log, "opened '%s'", name.c_str());
// The macros test the level first, format only then, and never let a log4cxx failure escape.
//
// log4cxx itself is in the module "log-log4cxx" (utils/internal/LogModule.h), opened when a line
// passes its level test, when a configuration needs log4cxx to be read or to open files
// (configureDefault, configureFromXML, configureFromINI, attachDebugLog) or on load(). Until
// then loggers, levels and the console/syslog configurations are settings of the front end,
// which answers level tests as log4cxx would and hands them over when the module opens. Without
// the module, lines that pass their level test go to standard error ("LEVEL logger - text"),
// after a one-time notice.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qovlog {

enum class Level { Trace, Debug, Info, Warn, Error, Fatal };

// A named logger: its place in the dotted hierarchy and its own level. Made by getLogger, kept
// for the rest of the process.
class Logger {
public:
    Logger(std::string name, Logger* parent) : m_name(std::move(name)), m_parent(parent) {}
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& getName() const { return m_name; }

private:
    friend struct LoggerAccess;  // qovlog.cpp

    const std::string m_name;
    Logger* const m_parent;               // null for the root logger
    std::atomic<int> m_level{-1};         // the logger's own level, -1 when it inherits one
    std::atomic<void*> m_handle{nullptr}; // the module's logger, once asked for
};

using LoggerPtr = std::shared_ptr<Logger>;

extern const char* const TOP_LOGGER_NAME;  // "qov"

LoggerPtr getLogger(const std::string& name);
LoggerPtr getRootLogger();  // named "root"
std::string append(const std::string& parent, const std::string& child);
bool isEnabled(const LoggerPtr& logger, Level level);
// The logger's own level; nullopt: it inherits its parent's again.
void setLevel(const LoggerPtr& logger, std::optional<Level> level);
const char* levelName(Level level);  // "TRACE" ... "FATAL"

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
// and returns false, with a line on stderr, when log4cxx throws (those kept as settings: when the
// module applies them) or when the module is missing. Main thread, before workers exist
// (configureFromXML may also run on configuration reloads).
//
// Start-up: console (stdout, or stderr with useStandardError) and local syslog (facility
// DAEMON); fatalOnly restricts both to FATAL and drops the console time stamp.
bool configureBasic(bool useStandardError, bool fatalOnly);
// The offline modes (preview, media check): WARN and above to the local syslog (facility USER),
// ERROR and above also to stderr, both as "%-5p %-20c - %m%n". `what` names the set-up in the
// line printed on stderr when log4cxx refuses it.
bool configureOffline(const char* what);
// Default: "log/player.log" (INFO and above, 30000KB, 1 backup), "log/accounting.log" for
// qov.accounting only (8000KB, 1 backup) and syslog for FATAL; paths relative to the working
// directory, whose "log" folder is created when missing.
bool configureDefault();
bool configureFromXML(const std::string& path);  // log4cxx XML (DOM) configuration file
bool configureFromINI(const std::string& path);  // log4cxx properties file
// The debug log: "log/debug.log" (every level, 30000KB, 1 backup, the main file's pattern) added
// to each logger. False with log4cxx's reason in why.
bool attachDebugLog(const std::vector<LoggerPtr>& loggers, std::string& why);
// Opens the module now, for code that also works on log4cxx itself (the tests' log capture): from
// then on every level test is log4cxx's. False when the module is missing.
bool load();
// Re-activates every appender so that log files are reopened (after rotation by an outside
// tool). Any thread; other threads may keep logging meanwhile.
void reset();
void fini();  // shuts log4cxx down (when the module is open); last call at exit

}  // namespace qovlog

// C-callable log call: logs printf-style text (cut to 511 bytes) on logger when it is enabled
// for level (log4cxx level numbers: 5000 TRACE ... 50000 FATAL; others count as DEBUG). Any
// thread.
extern "C" void qovlog_logger_log(qovlog::Logger* logger, unsigned level, const char* file, const char* function,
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
