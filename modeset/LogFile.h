// flog::LogFile: a flog::Logger that writes time-stamped lines ("%F %T.mmm message") to a file or an
// open stream. One line per message, written with one formatted write on a line-buffered stream.
#pragma once

#include "modeset/Logger.h"

#include <cstdio>

namespace flog {

class LogFile : public Logger {
public:
    // Opens (truncates) path and owns the stream; throws std::system_error "open log file".
    explicit LogFile(const std::string& path);
    // Writes to a stream it does not own.
    explicit LogFile(FILE* stream);
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void logMessageAtLevel(LogLevel level, const std::string& message) override;
    // The stream written to (a daemon keeps its descriptor open when it closes all others).
    FILE* stream() const { return m_pStream; }

private:
    void setBuffering();

    FILE* m_pStream = nullptr;
    bool m_bOwned = false;
};

} // namespace flog
