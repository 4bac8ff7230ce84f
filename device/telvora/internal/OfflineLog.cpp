#include "device/telvora/internal/OfflineLog.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/net/syslogappender.h>
#include <log4cxx/patternlayout.h>

#include <cstdio>

void configureOfflineLog(const char* what)
{
    try {
        log4cxx::LogManager::resetConfiguration();
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        root->setLevel(log4cxx::Level::getWarn());
        auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%-5p %-20c - %m%n"));
        auto syslog = std::make_shared<log4cxx::net::SyslogAppender>(
            layout, log4cxx::net::SyslogAppender::getFacility(LOG4CXX_STR("USER")));
        log4cxx::helpers::Pool pool;
        syslog->activateOptions(pool);
        root->addAppender(syslog);
        // Without a syslog listener a failed document would print nothing: errors also go to
        // standard error.
        auto console = std::make_shared<log4cxx::ConsoleAppender>(
            std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%-5p %-20c - %m%n")),
            log4cxx::ConsoleAppender::getSystemErr());
        console->setThreshold(log4cxx::Level::getError());
        console->activateOptions(pool);
        root->addAppender(console);
    } catch (const log4cxx::helpers::Exception& e) {
        std::fprintf(stderr, "ERROR: %s() failed with exception '%s'\n", what, e.what());
    }
}
