#include "utils/qovlog.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/helpers/loglog.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/net/syslogappender.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/spi/loggerrepository.h>
#include <log4cxx/xml/domconfigurator.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

namespace qovlog {

const char* const TOP_LOGGER_NAME = "qov";

namespace {

const char* const MAIN_PATTERN = "%d{dd-MM-y HH:mm:ss} %-5p %-20c - %m%n";
const char* const SYSLOG_PATTERN = "%-5p %-20c - %m%n";
const char* const ACCOUNTING_PATTERN = "%m%n";
const char* const CONSOLE_PATTERN = "%d{HH:mm:ss.SSS} %p: %m%n";
const char* const CONSOLE_FATAL_PATTERN = "%p: %m%n";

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

log4cxx::AppenderPtr makeSyslog(bool fatalOnly)
{
    auto layout = std::make_shared<log4cxx::PatternLayout>(SYSLOG_PATTERN);
    auto syslog = std::make_shared<log4cxx::net::SyslogAppender>(
        layout, log4cxx::net::SyslogAppender::getFacility(LOG4CXX_STR("DAEMON")));
    if (fatalOnly)
        syslog->setThreshold(log4cxx::Level::getFatal());
    log4cxx::helpers::Pool pool;
    syslog->activateOptions(pool);
    return syslog;
}

log4cxx::AppenderPtr makeRollingFile(const char* path, const char* pattern, const char* maxSize, const char* threshold)
{
    auto file = std::make_shared<log4cxx::rolling::RollingFileAppender>();
    file->setLayout(std::make_shared<log4cxx::PatternLayout>(pattern));
    file->setFile(path);
    file->setAppend(true);
    file->setMaxBackupIndex(1);
    file->setMaxFileSize(maxSize);
    if (threshold)
        file->setOption(LOG4CXX_STR("Threshold"), threshold);
    log4cxx::helpers::Pool pool;
    file->activateOptions(pool);
    return file;
}

void logSuccess(const char* text)
{
    static const LoggerPtr s_log = getLogger(append(TOP_LOGGER_NAME, "utils"));
    try {
        if (s_log->isInfoEnabled())
            s_log->forcedLog(log4cxx::Level::getInfo(), text, LOG4CXX_LOCATION);
    } catch (...) {
        // The configuration stands; a failing success line changes nothing.
    }
}

// Re-activates the appenders of one logger; a failing appender is reported and skipped.
void reactivate(const log4cxx::LoggerPtr& logger)
{
    for (const log4cxx::AppenderPtr& appender : logger->getAllAppenders()) {
        try {
            log4cxx::helpers::Pool pool;
            appender->activateOptions(pool);
        } catch (const log4cxx::helpers::Exception& e) {
            log4cxx::helpers::LogLog::error(LOG4CXX_STR("qovlog::reset() of appender ") + appender->getName(), e);
        }
    }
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

void reportDroppedLine() noexcept
{
    // No formatting, no allocation: the process is out of memory.
    fputs("ERROR: log failed (out of memory)\n", stderr);
}

void safeForcedLog(const LoggerPtr& logger, Level level, const std::string& message, const char* file,
                   const char* function, int line)
{
    try {
        logger->forcedLog(toLevel(level), message, log4cxx::spi::LocationInfo(file, file, function, line));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: log failed (%s)\n", e.what());
    } catch (const std::bad_alloc&) {
        reportDroppedLine();
    }
}

void safeForcedLog(const LoggerPtr& logger, Level level, const std::wstring& message, const char* file,
                   const char* function, int line)
{
    try {
        logger->forcedLog(toLevel(level), message, log4cxx::spi::LocationInfo(file, file, function, line));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: log failed (%s)\n", e.what());
    } catch (const std::bad_alloc&) {
        reportDroppedLine();
    }
}

bool configureBasic(bool useStandardError, bool fatalOnly)
{
    try {
        log4cxx::LogManager::resetConfiguration();
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        root->setLevel(log4cxx::Level::getInfo());
        auto layout = std::make_shared<log4cxx::PatternLayout>(fatalOnly ? CONSOLE_FATAL_PATTERN : CONSOLE_PATTERN);
        auto console = std::make_shared<log4cxx::ConsoleAppender>(
            layout, useStandardError ? log4cxx::ConsoleAppender::getSystemErr() : log4cxx::ConsoleAppender::getSystemOut());
        if (fatalOnly)
            console->setThreshold(log4cxx::Level::getFatal());
        log4cxx::helpers::Pool pool;
        console->activateOptions(pool);
        root->addAppender(console);
        root->addAppender(makeSyslog(fatalOnly));
        return true;
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: qovlog::startupConfigure() failed with exception '%s'\n", e.what());
        return false;
    }
}

bool configureDefault()
{
    try {
        log4cxx::LogManager::resetConfiguration();
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        root->setLevel(log4cxx::Level::getInfo());

        std::error_code ignored;
        std::filesystem::create_directories("log", ignored);

        getLogger(append(append(TOP_LOGGER_NAME, "svglib"), "profiling"))->setAdditivity(false);

        root->addAppender(makeSyslog(true));

        LoggerPtr accounting = getLogger(append(TOP_LOGGER_NAME, "accounting"));
        accounting->setAdditivity(false);
        accounting->addAppender(makeRollingFile("log/accounting.log", ACCOUNTING_PATTERN, "8000KB", nullptr));

        root->addAppender(makeRollingFile("log/player.log", MAIN_PATTERN, "30000KB", "info"));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: log::configureDefault() failed with exception '%s'\n", e.what());
        return false;
    }
    logSuccess("Logs configureDefault() sucess");
    return true;
}

bool configureFromXML(const std::string& path)
{
    try {
        log4cxx::LogManager::resetConfiguration();
        log4cxx::xml::DOMConfigurator::configure(path);
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: qovlog::configureFromXML() failed with exception '%s'\n", e.what());
        return false;
    }
    logSuccess("Logs configureFromXML() sucess");
    return true;
}

bool configureFromINI(const std::string& path)
{
    try {
        log4cxx::LogManager::resetConfiguration();
        log4cxx::PropertyConfigurator::configure(log4cxx::File(path));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: qovlog::configureFromINI() failed with exception '%s'\n", e.what());
        return false;
    }
    logSuccess("Logs configureFromINI() sucess");
    return true;
}

void reset()
{
    try {
        reactivate(log4cxx::Logger::getRootLogger());
        for (const log4cxx::LoggerPtr& logger : log4cxx::LogManager::getCurrentLoggers())
            reactivate(logger);
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: qovlog::reset() failed (%s)\n", e.what());
    }
}

void fini()
{
    log4cxx::LogManager::shutdown();
}

}  // namespace qovlog

extern "C" void qovlog_logger_log(log4cxx::Logger* logger, unsigned level, const char* file, const char* function,
                                  unsigned line, const char* format, ...)
{
    if (!logger)
        return;
    try {
        // The repository's own pointer keeps the logger alive for the call.
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        log4cxx::LoggerPtr held = logger == root.get() ? root : log4cxx::LogManager::getLogger(logger->getName());
        log4cxx::LevelPtr lvl = log4cxx::Level::toLevel(static_cast<int>(level));
        if (!held->isEnabledFor(lvl))
            return;
        char buf[512];
        va_list args;
        va_start(args, format);
        vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        held->forcedLog(lvl, std::string(buf),
                        log4cxx::spi::LocationInfo(file, file, function, static_cast<int>(line)));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: qovlog_logger_log() failed with exception '%s'\n", e.what());
    }
}
