// XMLLogCapture: collects what is logged on the XML logger while it lives ("LEVEL message" lines),
// for tests of the XML layer. One at a time; the test thread only.
#pragma once

#include "utils/XMLUtils.h"
#include "utils/qovlog.h"
#include "utils/tests/Log4cxxLogger.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <string>
#include <vector>

class XMLCaptureAppender : public log4cxx::AppenderSkeleton {
public:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        lines.push_back(event->getLevel()->toString() + " " + event->getRenderedMessage());
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    std::vector<std::string> lines;
};

class XMLLogCapture {
public:
    XMLLogCapture() : m_logger(qovtest::log4cxxLogger(XMLUtils::loggerName())), m_appender(new XMLCaptureAppender)
    {
        m_savedLevel = m_logger->getLevel();
        m_logger->setLevel(log4cxx::Level::getTrace());
        m_logger->addAppender(m_appender);
    }
    ~XMLLogCapture()
    {
        m_logger->removeAppender(m_appender);
        m_logger->setLevel(m_savedLevel);
    }
    const std::vector<std::string>& lines() const { return m_appender->lines; }
    // Lines at the given level ("WARN", "INFO", ...).
    std::vector<std::string> at(const std::string& level) const
    {
        std::vector<std::string> r;
        for (const std::string& l : lines())
            if (l.rfind(level + " ", 0) == 0)
                r.push_back(l.substr(level.size() + 1));
        return r;
    }

private:
    log4cxx::LoggerPtr m_logger;
    std::shared_ptr<XMLCaptureAppender> m_appender;
    log4cxx::LevelPtr m_savedLevel;
};
