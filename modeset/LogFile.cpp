#include "modeset/LogFile.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace flog {

namespace {
constexpr size_t kLineBufferSize = 8192;
}

LogFile::LogFile(const std::string& path) : m_pStream(fopen(path.c_str(), "w")), m_bOwned(true)
{
    if (!m_pStream)
        throw std::system_error(errno, std::system_category(), "open log file");
    setBuffering();
}

LogFile::LogFile(FILE* stream) : m_pStream(stream), m_bOwned(false)
{
    setBuffering();
}

LogFile::~LogFile()
{
    if (m_bOwned && m_pStream)
        fclose(m_pStream);
}

void LogFile::setBuffering()
{
    // Standard error keeps its own (unbuffered) mode so that messages are never held back.
    if (m_pStream && m_pStream != stderr)
        setvbuf(m_pStream, nullptr, _IOLBF, kLineBufferSize);
}

void LogFile::logMessageAtLevel(LogLevel, const std::string& message)
{
    char stamp[64] = "";
    struct timeval tv;
    struct tm local;
    if (gettimeofday(&tv, nullptr) == 0 && localtime_r(&tv.tv_sec, &local)) {
        char date[40];
        if (strftime(date, sizeof date, "%F %T", &local) > 0)
            snprintf(stamp, sizeof stamp, "%s.%03i", date, static_cast<int>(tv.tv_usec / 1000));
    }
    fprintf(m_pStream, "%s %s\n", stamp, message.c_str());
}

} // namespace flog
