// StoreLogCapture: collects what is logged on a logger and the loggers below it while it lives
// ("LEVEL message" lines), at every level; by default the remote-store logger. Test thread only.
#pragma once

#include "device/resac/ResourceManager.h"
#include "utils/qovlog.h"
#include "utils/tests/Log4cxxLogger.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

class StoreCaptureAppender : public log4cxx::AppenderSkeleton {
public:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(event->getLevel()->toString() + " " + event->getRenderedMessage());
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    std::mutex lock; // guards lines
    std::vector<std::string> lines;
};

class StoreLogCapture {
public:
    explicit StoreLogCapture(qovlog::LoggerPtr logger = gs_pManagerLogger)
        : m_logger(qovtest::log4cxxLogger(logger)), m_appender(new StoreCaptureAppender)
    {
        m_savedLevel = m_logger->getLevel();
        m_logger->setLevel(log4cxx::Level::getTrace());
        m_logger->addAppender(m_appender);
    }
    ~StoreLogCapture()
    {
        m_logger->removeAppender(m_appender);
        m_logger->setLevel(m_savedLevel);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> g(m_appender->lock);
        return m_appender->lines;
    }
    // Messages at the given level ("WARN", "DEBUG", ...).
    std::vector<std::string> at(const std::string& level) const
    {
        std::vector<std::string> r;
        for (const std::string& l : lines())
            if (l.rfind(level + " ", 0) == 0)
                r.push_back(l.substr(level.size() + 1));
        return r;
    }
    std::string all() const
    {
        std::string s;
        for (const std::string& l : lines())
            s += l + "\n";
        return s;
    }

private:
    log4cxx::LoggerPtr m_logger;
    std::shared_ptr<StoreCaptureAppender> m_appender;
    log4cxx::LevelPtr m_savedLevel;
};
