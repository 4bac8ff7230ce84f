#include "modeset/Logger.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace flog {

namespace {

void glibLogFunc(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer userData)
{
    auto* logger = static_cast<Logger*>(userData);
    int level = flags & ~(G_LOG_FLAG_RECURSION | G_LOG_FLAG_FATAL);
    LogLevel to = Info;
    switch (level) {
    case G_LOG_LEVEL_WARNING:
        to = Warning;
        break;
    case G_LOG_LEVEL_DEBUG:
        to = Debug;
        break;
    case G_LOG_LEVEL_ERROR:
        to = Fatal;
        break;
    case G_LOG_LEVEL_CRITICAL:
        to = Error;
        break;
    default:
        to = Info;
        break;
    }
    if (to == Debug && !logger->debug)
        return;
    std::string text;
    if (domain && *domain) {
        text = domain;
        text += ": ";
    }
    text += message ? message : "";
    logger->logMessageAtLevel(to, text);
    // GLib aborts after an error-level message itself, but a handler may be reached with the
    // fatal flag cleared; the logger's contract is that Fatal never returns.
    if (to == Fatal)
        abort();
}

} // namespace

Logger::~Logger()
{
    if (m_uGlibHandlerId) {
        g_log_remove_handler(m_strGlibDomain.c_str(), m_uGlibHandlerId);
    } else if (m_pReplacedDefaultHandler) {
        g_log_set_default_handler(reinterpret_cast<GLogFunc>(m_pReplacedDefaultHandler), nullptr);
    }
}

void Logger::log(LogLevel level, const char* format, ...)
{
    if (level == Debug && !debug)
        return;
    va_list args;
    va_start(args, format);
    std::string text = strvfmt(format, args);
    va_end(args);
    logMessageAtLevel(level, text);
    if (level == Fatal)
        abort();
}

void Logger::log(LogLevel level, const std::string& message)
{
    if (level == Debug && !debug)
        return;
    logMessageAtLevel(level, message);
    if (level == Fatal)
        abort();
}

void Logger::checkNotAttached() const
{
    if (m_uGlibHandlerId || m_pReplacedDefaultHandler || !m_strGlibDomain.empty())
        throw std::logic_error("Logger can only attach to Glib once");
}

void Logger::setAsGlibHandler(const std::string& domain)
{
    checkNotAttached();
    m_strGlibDomain = domain;
    m_uGlibHandlerId = g_log_set_handler(
        m_strGlibDomain.c_str(),
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION), glibLogFunc, this);
}

void Logger::setAsGlibDefaultHandler()
{
    checkNotAttached();
    GLogFunc old = g_log_set_default_handler(glibLogFunc, this);
    // A null previous handler cannot be told from "not attached"; GLib's own is never null.
    m_pReplacedDefaultHandler = reinterpret_cast<GlibLogFunc>(old ? old : g_log_default_handler);
}

std::system_error Logger::system_error(const std::string& what)
{
    int err = errno;
    log(Warning, "failed to %s: %s (%d)", what.c_str(), g_strerror(err), err);
    return std::system_error(err, std::system_category(), what);
}

std::string strvfmt(const char* format, va_list args)
{
    gchar* text = g_strdup_vprintf(format, args);
    if (!text)
        return std::string();
    std::string result(text);
    g_free(text);
    return result;
}

std::string strfmt(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result = strvfmt(format, args);
    va_end(args);
    return result;
}

} // namespace flog
