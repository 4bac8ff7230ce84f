// LogCapture: test helper that collects the messages logged to one logger while it lives.
#pragma once

#include "utils/qovlog.h"
#include "utils/tests/Log4cxxLogger.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

namespace qovtest {
namespace {  // each test file gets its own copy of the log4cxx class registration
using namespace log4cxx;

class LogCaptureAppender : public AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(LogCaptureAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(LogCaptureAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(event->getLevel()->toString() + " " + event->getMessage());
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;  // guards m_lines
    std::vector<std::string> m_lines;
};

IMPLEMENT_LOG4CXX_OBJECT(LogCaptureAppender)

}  // namespace
}  // namespace qovtest

namespace {

// Attaches a capturing appender to a logger of its own (all levels) and detaches it at the end.
class LogCapture {
public:
    explicit LogCapture(const std::string& name = "qov.test.capture")
        : m_logger(qovlog::getLogger(name)), m_log4cxx(qovtest::log4cxxLogger(m_logger)),
          m_appender(std::make_shared<qovtest::LogCaptureAppender>())
    {
        m_log4cxx->setLevel(log4cxx::Level::getAll());
        m_log4cxx->addAppender(m_appender);
    }
    ~LogCapture() { m_log4cxx->removeAppender(m_appender); }

    const qovlog::LoggerPtr& logger() const { return m_logger; }
    std::vector<std::string> lines() { return m_appender->lines(); }
    std::string text()
    {
        std::string all;
        for (const auto& l : lines())
            all += l + "\n";
        return all;
    }

private:
    qovlog::LoggerPtr m_logger;
    log4cxx::LoggerPtr m_log4cxx;
    std::shared_ptr<qovtest::LogCaptureAppender> m_appender;
};

}  // namespace
