// The module "log-log4cxx": every call of the player into log4cxx, for the logging front end
// (internal/LogModule.h). Nothing here calls back into the program.
#include "utils/QOVModule.h"
#include "utils/internal/LogModule.h"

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

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace qovlog {

namespace {

// In these patterns %-5p and %-20c pad on the right to a minimum width and cut nothing: level INFO
// from qov.utils gives "INFO ", a space, and the name followed by 11 spaces. ACCOUNTING_PATTERN
// writes the bare message, so accounting lines carry no level, name or time.
const char* const MAIN_PATTERN = "%d{dd-MM-y HH:mm:ss} %-5p %-20c - %m%n";
const char* const SYSLOG_PATTERN = "%-5p %-20c - %m%n";
const char* const ACCOUNTING_PATTERN = "%m%n";
const char* const CONSOLE_PATTERN = "%d{HH:mm:ss.SSS} %p: %m%n";
const char* const CONSOLE_FATAL_PATTERN = "%p: %m%n";
const char* const OFFLINE_PATTERN = "%-5p %-20c - %m%n";

// The numbers follow the front end's Level enum, Trace 0 to Fatal 5. Whatever is outside 0 to 4,
// negative numbers included, comes out as FATAL, so a caller that gives -1 a meaning must test for
// it first.
log4cxx::LevelPtr toLevel(int level)
{
    switch (level) {
    case 0: return log4cxx::Level::getTrace();
    case 1: return log4cxx::Level::getDebug();
    case 2: return log4cxx::Level::getInfo();
    case 3: return log4cxx::Level::getWarn();
    case 4: return log4cxx::Level::getError();
    default: break;
    }
    return log4cxx::Level::getFatal();
}

// The handles given out: one per name, each holding its logger for the rest of the process.
struct Handles {
    // Also held while root is read or made.
    std::mutex lock; // guards byName
    std::map<std::string, log4cxx::LoggerPtr*> byName;
    log4cxx::LoggerPtr* root = nullptr;
};

Handles& handles()
{
    // Every level is made with the first handle: log4cxx destroys its levels at exit in the
    // reverse order of their making, so an exit handler the program registers once it has logged
    // (to stop its late loggers first) runs before all of them, not only before those used so far.
    static Handles* s = [] {
        // Level 5 takes the default branch of toLevel, so FATAL is made here too.
        for (int level = 0; level <= 5; ++level)
            (void)toLevel(level);
        return new Handles;
    }(); // never destroyed: loggers are used until the very end
    return *s;
}

// Handles cross the module table as void*. There is no null or type check: the pointer must be one
// that logger() returned.
const log4cxx::LoggerPtr& held(void* logger)
{
    return *static_cast<log4cxx::LoggerPtr*>(logger);
}

// Gives the same handle for the same name, and a null name means the root logger. Entries are
// never removed, so a handle stays usable after the lock is released. The front end's handleOf
// relies on both when two threads ask at once.
void* logger(const char* name)
{
    Handles& h = handles();
    std::lock_guard<std::mutex> g(h.lock);
    if (!name) {
        // The root has its own field, so a logger that is merely named "root" gets a separate
        // entry in byName.
        if (!h.root)
            h.root = new log4cxx::LoggerPtr(log4cxx::Logger::getRootLogger());
        return h.root;
    }
    // The first lookup inserts a null pointer. The reference stays valid while the loop below
    // inserts ancestors, because std::map does not move its nodes. If making the logger throws,
    // the entry stays null and the next call tries again.
    log4cxx::LoggerPtr*& p = h.byName[name];
    if (!p) {
        // Ancestors first: log4cxx gives a logger made after its descendants to them as their new
        // parent, a pointer that threads logging through them read without a lock. Made in
        // order, every logger has its parent from the start.
        const std::string full(name);
        // For "qov.svglib.profiling" the dots are at 3 and 10, so "qov" and then "qov.svglib" are
        // made before the full name.
        for (size_t dot = full.find('.'); dot != std::string::npos; dot = full.find('.', dot + 1)) {
            log4cxx::LoggerPtr*& a = h.byName[full.substr(0, dot)];
            if (!a)
                a = new log4cxx::LoggerPtr(log4cxx::Logger::getLogger(full.substr(0, dot)));
        }
        p = new log4cxx::LoggerPtr(log4cxx::Logger::getLogger(name));
    }
    return p;
}

// For the configurations below: going through logger() gives the loggers they touch the same
// parents-first order.
log4cxx::LoggerPtr named(const char* name)
{
    return held(logger(name));
}

bool isEnabled(void* l, int level)
{
    return held(l)->isEnabledFor(toLevel(level));
}

// fromC: the call came through qovlog_logger_log, whose failures have their own line.
void logReporting(bool fromC, void* l, int level, const char* text, size_t size, const char* file,
                  const char* function, int line)
{
    // Failures go to standard error because the log itself has just failed. Exceptions other than
    // these two kinds pass to the caller.
    try {
        // forcedLog makes no level test, so the caller must have made it. The size is explicit:
        // the text needs no terminating null and may contain nulls. LocationInfo takes a full and
        // a short file name, and both get the same path.
        held(l)->forcedLog(toLevel(level), std::string(text, size),
                           log4cxx::spi::LocationInfo(file, file, function, line));
    } catch (const log4cxx::helpers::Exception& e) {
        if (fromC)
            fprintf(stderr, "ERROR: qovlog_logger_log() failed with exception '%s'\n", e.what());
        else
            fprintf(stderr, "ERROR: log failed (%s)\n", e.what());
    } catch (const std::bad_alloc&) {
        fputs("ERROR: log failed (out of memory)\n", stderr);
    }
}

void log(void* l, int level, const char* text, size_t size, const char* file, const char* function, int line)
{
    logReporting(false, l, level, text, size, file, function, line);
}

void logFromC(void* l, int level, const char* text, size_t size, const char* file, const char* function, int line)
{
    logReporting(true, l, level, text, size, file, function, line);
}

// Same as log() for wide text, with the same failure lines; the C entry point has no wide form.
void logWide(void* l, int level, const wchar_t* text, size_t size, const char* file, const char* function, int line)
{
    try {
        held(l)->forcedLog(toLevel(level), std::wstring(text, size),
                           log4cxx::spi::LocationInfo(file, file, function, line));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: log failed (%s)\n", e.what());
    } catch (const std::bad_alloc&) {
        fputs("ERROR: log failed (out of memory)\n", stderr);
    }
}

void setLevel(void* l, int level)
{
    // A null level makes the logger inherit from its parent again. The sign is tested first
    // because toLevel would turn -1 into FATAL.
    held(l)->setLevel(level < 0 ? log4cxx::LevelPtr() : toLevel(level));
}

log4cxx::AppenderPtr makeSyslog(bool fatalOnly)
{
    auto layout = std::make_shared<log4cxx::PatternLayout>(SYSLOG_PATTERN);
    auto syslog = std::make_shared<log4cxx::net::SyslogAppender>(
        layout, log4cxx::net::SyslogAppender::getFacility(LOG4CXX_STR("DAEMON")));
    // Without the threshold the appender takes whatever the loggers let through.
    if (fatalOnly)
        syslog->setThreshold(log4cxx::Level::getFatal());
    log4cxx::helpers::Pool pool;
    syslog->activateOptions(pool);
    return syslog;
}

// Options first, activateOptions last: activation is what opens the file and puts the settings
// into effect.
log4cxx::AppenderPtr makeRollingFile(const char* path, const char* pattern, const char* maxSize, const char* threshold)
{
    auto file = std::make_shared<log4cxx::rolling::RollingFileAppender>();
    file->setLayout(std::make_shared<log4cxx::PatternLayout>(pattern));
    file->setFile(path);
    file->setAppend(true);
    // One backup bounds the disk use at roughly twice maxSize: 8000KB for the accounting log means
    // about 16000KB with its backup.
    file->setMaxBackupIndex(1);
    file->setMaxFileSize(maxSize);
    if (threshold)
        file->setOption(LOG4CXX_STR("Threshold"), threshold);
    log4cxx::helpers::Pool pool;
    file->activateOptions(pool);
    return file;
}

// Call this after a configuration has been applied, since the line goes through the new appenders.
// It is kept out of the configuration's own try block, so its failure cannot turn a success into
// false.
void logSuccess(const char* text)
{
    try {
        log4cxx::LoggerPtr l = named("qov.utils");
        if (l->isInfoEnabled())
            l->forcedLog(log4cxx::Level::getInfo(), text, LOG4CXX_LOCATION);
    } catch (...) {
        // The configuration stands; a failing success line changes nothing.
    }
}

// Re-activates the appenders of one logger; a failing appender is reported and skipped.
void reactivate(const log4cxx::LoggerPtr& logger)
{
    for (const log4cxx::AppenderPtr& appender : logger->getAllAppenders()) {
        // The try is inside the loop so that one log file that cannot be reopened does not keep
        // the others from being reopened.
        try {
            log4cxx::helpers::Pool pool;
            appender->activateOptions(pool);
        } catch (const log4cxx::helpers::Exception& e) {
            // LogLog is log4cxx's internal channel to standard error, so the report does not
            // depend on the appender that failed.
            log4cxx::helpers::LogLog::error(LOG4CXX_STR("qovlog::reset() of appender ") + appender->getName(), e);
        }
    }
}

bool configureBasic(bool useStandardError, bool fatalOnly)
{
    try {
        // Drops the earlier appenders and levels; without it a second call would print every line
        // twice. A failure further down does not bring the old configuration back.
        log4cxx::LogManager::resetConfiguration();
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        root->setLevel(log4cxx::Level::getInfo());
        auto layout = std::make_shared<log4cxx::PatternLayout>(fatalOnly ? CONSOLE_FATAL_PATTERN : CONSOLE_PATTERN);
        auto console = std::make_shared<log4cxx::ConsoleAppender>(
            layout, useStandardError ? log4cxx::ConsoleAppender::getSystemErr() : log4cxx::ConsoleAppender::getSystemOut());
        // fatalOnly limits the appenders, not the root level, which stays INFO: level tests for
        // INFO still pass, and the line is then dropped at the console and at syslog.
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
        // Must come before makeRollingFile, which opens files in this folder. The error_code
        // overload does not throw on failure, and an existing folder is no error.
        std::filesystem::create_directories("log", ignored);

        // Cut off from the root's appenders and given none here, this logger writes nowhere until
        // an appender is attached to it or below it.
        named("qov.svglib.profiling")->setAdditivity(false);

        root->addAppender(makeSyslog(true));

        log4cxx::LoggerPtr accounting = named("qov.accounting");
        // Keeps accounting lines out of player.log and syslog; they reach only the appender added
        // next.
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

// what is used only in the failure line.
bool configureOffline(const char* what)
{
    try {
        log4cxx::LogManager::resetConfiguration();
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        // With the console threshold below, a WARN line goes to syslog only, an ERROR line to
        // both, and an INFO line to neither.
        root->setLevel(log4cxx::Level::getWarn());
        auto syslog = std::make_shared<log4cxx::net::SyslogAppender>(
            std::make_shared<log4cxx::PatternLayout>(OFFLINE_PATTERN),
            log4cxx::net::SyslogAppender::getFacility(LOG4CXX_STR("USER")));
        log4cxx::helpers::Pool pool;
        syslog->activateOptions(pool);
        root->addAppender(syslog);
        // Without a syslog listener a failed document would print nothing: errors also go to
        // standard error.
        auto console = std::make_shared<log4cxx::ConsoleAppender>(
            std::make_shared<log4cxx::PatternLayout>(OFFLINE_PATTERN), log4cxx::ConsoleAppender::getSystemErr());
        console->setThreshold(log4cxx::Level::getError());
        console->activateOptions(pool);
        root->addAppender(console);
        return true;
    } catch (const log4cxx::helpers::Exception& e) {
        std::fprintf(stderr, "ERROR: %s() failed with exception '%s'\n", what, e.what());
        return false;
    }
}

bool configureFromXML(const char* path)
{
    try {
        // Reset first, so that nothing of the previous configuration mixes with what the file sets
        // up.
        log4cxx::LogManager::resetConfiguration();
        log4cxx::xml::DOMConfigurator::configure(std::string(path));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: qovlog::configureFromXML() failed with exception '%s'\n", e.what());
        return false;
    }
    logSuccess("Logs configureFromXML() sucess");
    return true;
}

bool configureFromINI(const char* path)
{
    try {
        log4cxx::LogManager::resetConfiguration();
        log4cxx::PropertyConfigurator::configure(log4cxx::File(std::string(path)));
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: qovlog::configureFromINI() failed with exception '%s'\n", e.what());
        return false;
    }
    logSuccess("Logs configureFromINI() sucess");
    return true;
}

// Adds to the current configuration instead of resetting it; the next configuration's reset
// removes the debug log again. Every entry of loggers must be a handle from logger().
bool attachDebugLog(void* const* loggers, size_t count, char* why, size_t whySize)
{
    try {
        auto file = std::make_shared<log4cxx::rolling::RollingFileAppender>();
        file->setLayout(std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR(MAIN_PATTERN)));
        file->setFile(LOG4CXX_STR("log/debug.log"));
        file->setAppend(true);
        file->setMaxBackupIndex(1);
        file->setMaxFileSize(LOG4CXX_STR("30000KB"));
        // This threshold does not lower the loggers' own levels: a TRACE line still has to pass
        // its logger's level test.
        file->setOption(LOG4CXX_STR("Threshold"), LOG4CXX_STR("trace"));
        log4cxx::helpers::Pool pool;
        file->activateOptions(pool);
        // All loggers share one appender, hence one file and one size count. If the list held a
        // logger and an ancestor it passes its lines to, each such line would be written twice.
        for (size_t i = 0; i < count; ++i)
            held(loggers[i])->addAppender(file);
        return true;
    } catch (const log4cxx::helpers::Exception& e) {
        // snprintf cuts the reason to fit and terminates it; the front end's 512-byte buffer holds
        // up to 511 characters.
        if (whySize)
            snprintf(why, whySize, "%s", e.what());
        return false;
    }
}

void reset()
{
    try {
        // getCurrentLoggers leaves out the root, so it is handled separately. An appender attached
        // to several loggers is re-activated once for each.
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

// Adds to the configuration in force without a reset, so it must follow a configuration, as in the
// front end's withWarningConsole. The next reset removes this console, and a second call without
// one would double the lines.
bool addWarningConsole()
{
    try {
        auto console = std::make_shared<log4cxx::ConsoleAppender>(
            std::make_shared<log4cxx::PatternLayout>(OFFLINE_PATTERN), log4cxx::ConsoleAppender::getSystemErr());
        console->setThreshold(log4cxx::Level::getWarn());
        log4cxx::helpers::Pool pool;
        console->activateOptions(pool);
        log4cxx::Logger::getRootLogger()->addAppender(console);
        return true;
    } catch (const log4cxx::helpers::Exception& e) {
        fprintf(stderr, "ERROR: qovlog::addWarningConsole() failed with exception '%s'\n", e.what());
        return false;
    }
}

// Filled by position, so the order must match LogModule's members. Several neighbours share a
// signature, such as configureFromXML and configureFromINI, and swapping them would still compile.
const LogModule s_table{logger,           isEnabled,        log,           logWide,  setLevel,
                        configureBasic,   configureDefault, configureOffline, configureFromXML,
                        configureFromINI, attachDebugLog,   reset,         fini,
                        addWarningConsole, logFromC};

} // namespace

} // namespace qovlog

QOV_MODULE_DEFINE("log-log4cxx", qovlog::LogModule, qovlog::s_table)
