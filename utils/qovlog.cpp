#include "utils/qovlog.h"

#include <log4cxx/helpers/exception.h>
#include <log4cxx/logger.h>

#include <cstdio>

namespace qovlog {

const char* const TOP_LOGGER_NAME = "qov";

namespace {
log4cxx::LevelPtr toLevel(Level level)
{
    switch (level) {
    case Level::Trace: return log4cxx::Level::getTrace();
    case Level::Debug: return log4cxx::Level::getDebug();
    case Level::Info: return log4cxx::Level::getInfo();
    case Level::Warn: return log4cxx::Level::getWarn();
    case Level::Error: return log4cxx::Level::getError();
    case Level::Fatal: break;
    }
    return log4cxx::Level::getFatal();
}
}  // namespace

LoggerPtr getLogger(const std::string& name)
{
    return log4cxx::Logger::getLogger(name);
}

std::string append(const std::string& parent, const std::string& child)
{
    return parent + "." + child;
}

bool isEnabled(const LoggerPtr& logger, Level level)
{
    return logger && logger->isEnabledFor(toLevel(level));
}

void safeForcedLog(const LoggerPtr& logger, Level level, const std::string& message, const char* file,
                   const char* function, int line)
{
    try {
        logger->forcedLog(toLevel(level), message, log4cxx::spi::LocationInfo(file, file, function, line));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: log failed (%s)\n", e.what());
    }
}

}  // namespace qovlog
