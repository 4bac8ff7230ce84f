// Logger: the updater's one process-wide logger (standard error, syslog, log files with their own
// minimum levels), with logMessage and the level and facility helpers. Single-threaded use only.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace updater {

enum LogLevel { TRACE = 0, DEBUG = 1, INFO = 2, WARNING = 3, ERROR = 4, FATAL = 5 };

class Logger {
public:
    struct LogFile {
        std::string path;
        FILE* stream = nullptr;
        LogLevel level = TRACE;
    };

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The instance every call of logMessage writes through; built before main.
    static Logger& instance();

    void log(LogLevel level, const char* format, va_list args);
    void setIdent(const std::string& ident);
    void setLevel(LogLevel level) { m_level = level; }
    LogLevel level() const { return m_level; }
    void setStderr(bool on) { m_bStderr = on; }
    bool stderrOn() const { return m_bStderr; }
    // Opens syslog with the identity when turned on.
    void setSyslog(bool on, int options, int facility);
    bool syslogOn() const { return m_bSyslog; }
    // An existing path only changes its level; otherwise opens "a" or "w". False (logged) when the
    // file cannot be opened.
    bool addFile(const std::string& path, LogLevel level, bool append);
    bool removeFile(const std::string& path);

private:
    std::vector<LogFile> m_vFiles;
    std::string m_strIdent; // syslog keeps a pointer into it
    LogLevel m_level = INFO;
    bool m_bStderr = true;
    bool m_bSyslog = false;
};

void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Call sites test this first so that arguments of suppressed messages are never built.
inline bool logEnabled(LogLevel level)
{
    return level >= Logger::instance().level();
}

LogLevel parseLogLevel(const std::string& text);
int parseSyslogFacility(const std::string& text);
const char* logLevelName(int level);
int syslogPriority(int level);
// The text of the current errno.
std::string errnoText();
std::string errnoText(int err);

} // namespace updater
