// For tests that work on log4cxx itself (capturing appenders, levels such as ALL): the log4cxx
// logger behind a front-end logger, with the logging module opened first, so that from then on
// the front end's level tests are log4cxx's own.
#pragma once

#include "utils/qovlog.h"

#include <log4cxx/logger.h>

namespace qovtest {

inline log4cxx::LoggerPtr log4cxxLogger(const qovlog::LoggerPtr& logger)
{
    qovlog::load();
    if (logger == qovlog::getRootLogger())
        return log4cxx::Logger::getRootLogger();
    return log4cxx::Logger::getLogger(logger->getName());
}

inline log4cxx::LoggerPtr log4cxxLogger(const std::string& name)
{
    return log4cxxLogger(qovlog::getLogger(name));
}

} // namespace qovtest
