/*
 * Formats each message and writes it to syslog, standard error and the log files, whichever are
 * on. logMessage() wraps its arguments and passes them to log() on the one global instance, and
 * the helpers here report their own problems the same way. The general level filters first, so a
 * file's own level can only narrow what it receives. Level names and syslog priorities are arrays
 * indexed by the LogLevel value and must stay in its order.
 */
#include "updater/Logger.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>

namespace updater {

namespace {
Logger g_logger;
}

Logger::Logger() = default;

Logger::~Logger()
{
    for (auto& f : m_vFiles)
        if (f.stream)
            fclose(f.stream);
}

Logger& Logger::instance()
{
    return g_logger;
}

void Logger::setIdent(const std::string& ident)
{
    // Set this before setSyslog(): openlog keeps the pointer it was given, and a later assignment
    // can move the text.
    m_strIdent = ident;
}

void Logger::setSyslog(bool on, int options, int facility)
{
    m_bSyslog = on;
    // With a null identity syslog falls back to the program name. Turning syslog off merely stops
    // log() from writing to it.
    if (on)
        openlog(m_strIdent.empty() ? nullptr : m_strIdent.c_str(), options, facility);
}

void Logger::log(LogLevel level, const char* format, va_list args)
{
    if (level < m_level)
        return;
    if (m_bSyslog) {
        va_list a;
        // Formatting uses up a va_list, and args may be needed up to three times, so each pass
        // works on its own copy.
        va_copy(a, args);
        vsyslog(syslogPriority(level), format, a);
        va_end(a);
    }
    if (!m_bStderr && m_vFiles.empty())
        return;
    va_list a;
    va_copy(a, args);
    char small[1024];
    std::string text;
    int n = vsnprintf(small, sizeof small, format, a);
    va_end(a);
    if (n < 0)
        return;
    // vsnprintf returns the full length even when it truncates. 1023 characters still fit beside
    // the terminator; 1024 need a second pass into 1025 bytes, after which the terminator is cut
    // off.
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, n);
    } else {
        text.resize(n + 1);
        va_copy(a, args);
        vsnprintf(text.data(), text.size(), format, a);
        va_end(a);
        text.resize(n);
    }
    const char* name = logLevelName(level);
    if (m_bStderr) {
        fprintf(stderr, "%s: %s\n", name, text.c_str());
        fflush(stderr);
    }
    for (auto& f : m_vFiles) {
        if (f.level <= level) {
            fprintf(f.stream, "%s: %s\n", name, text.c_str());
            // Flushed per message, so the line has left the process buffer before a later crash or
            // fork.
            fflush(f.stream);
        }
    }
}

bool Logger::addFile(const std::string& path, LogLevel level, bool append)
{
    for (auto& f : m_vFiles) {
        // Paths are compared as text. For a known one the stream stays open and append has no
        // effect.
        if (f.path == path) {
            f.level = level;
            return true;
        }
    }
    // The "e" closes the stream on exec, so programs the updater starts don't inherit its log
    // files.
    FILE* stream = fopen(path.c_str(), append ? "ae" : "we");
    if (!stream) {
        // Taken before logging, since the calls made there may change errno.
        std::string err = errnoText();
        logMessage(ERROR, "cannot open log file %s: %s", path.c_str(), err.c_str());
        return false;
    }
    m_vFiles.push_back(LogFile{path, stream, level});
    return true;
}

bool Logger::removeFile(const std::string& path)
{
    for (auto it = m_vFiles.begin(); it != m_vFiles.end(); ++it) {
        if (it->path == path) {
            fclose(it->stream);
            m_vFiles.erase(it);
            // Returns straight away because erase invalidates the iterator.
            return true;
        }
    }
    return false;
}

void logMessage(LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Logger::instance().log(level, format, args);
    va_end(args);
}

LogLevel parseLogLevel(const std::string& text)
{
    static const struct {
        const char* keyword;
        LogLevel level;
    } table[] = {{"trace", TRACE},  {"debug", DEBUG}, {"info", INFO},
                 {"warn", WARNING}, {"error", ERROR}, {"fatal", FATAL}};
    // Keywords match exactly and in lowercase: "warn" is known, "warning" falls through to INFO.
    for (const auto& e : table)
        if (text == e.keyword)
            return e.level;
    logMessage(ERROR, "unrecognized logger level '%s' using 'info'", text.c_str());
    return INFO;
}

int parseSyslogFacility(const std::string& text)
{
    static const struct {
        const char* name;
        int facility;
    } table[] = {{"daemon", LOG_DAEMON}, {"user", LOG_USER},     {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
                 {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5},
                 {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7}};
    for (const auto& e : table)
        if (text == e.name)
            return e.facility;
    logMessage(ERROR, "unrecognized syslog facility '%s' using 'daemon'", text.c_str());
    return LOG_DAEMON;
}

const char* logLevelName(int level)
{
    static const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
    // The parameter is a plain int, so the range is checked before it becomes an index.
    if (level < 0 || level > FATAL)
        return "UNKNOWN";
    return names[level];
}

int syslogPriority(int level)
{
    // Syslog has nothing below debug, so TRACE and DEBUG share that priority.
    static const int prio[] = {LOG_DEBUG, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_CRIT};
    if (level < 0 || level > FATAL)
        return LOG_DEBUG;
    return prio[level];
}

std::string errnoText()
{
    return errnoText(errno);
}

std::string errnoText(int err)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(err, buf, sizeof buf);
    // Building the std::string copies the text before buf goes out of scope.
    return s ? s : "";
}

} // namespace updater
