// flog::Logger: the mode-setting library's printf-style logger interface, supplied by the library's
// user; flog::strfmt / strvfmt format into a std::string. A logger may be shared by threads: it holds
// no lock and writes each message with one call of logMessageAtLevel.
#pragma once

#include <cstdarg>
#include <string>
#include <system_error>

namespace flog {

enum LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };

// GLib's GLogFunc, spelled out so that this header needs no GLib header.
using GlibLogFunc = void (*)(const char*, int, const char*, void*);

class Logger {
public:
    // Debug messages are formatted and written only while this is set.
    bool debug = false;

    virtual ~Logger();

    // Formats and writes; Debug is dropped unformatted while debug is clear; Fatal aborts afterwards.
    void log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void log(LogLevel level, const std::string& message);

    // Writes one finished message.
    virtual void logMessageAtLevel(LogLevel level, const std::string& message) = 0;

    // Routes every level of one GLib log domain into this logger. A logger attaches to GLib once:
    // a second attach of either kind throws std::logic_error.
    void setAsGlibHandler(const std::string& domain);
    // Makes this logger GLib's default handler; destruction puts the replaced one back.
    void setAsGlibDefaultHandler();

    // Logs "failed to <what>: <error text> (<errno>)" at Warning and returns (does not throw) the
    // matching std::system_error for the caller to throw.
    std::system_error system_error(const std::string& what);

protected:
    std::string m_strGlibDomain;
    unsigned m_uGlibHandlerId = 0;
    GlibLogFunc m_pReplacedDefaultHandler = nullptr;

private:
    void checkNotAttached() const;
};

// printf-style formatting through GLib; a format GLib cannot expand gives the empty string.
std::string strfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string strvfmt(const char* format, va_list args);

} // namespace flog
