// WatchUpdater: a thread that keeps the watchdog's progress file fresh while the renderer's
// thread is blocked in a long operation (a font reload): once a second it writes its word and
// the NUL at offset 0, up to a limit of ticks. Made, started and destroyed by the blocked
// thread around the operation; shares only the descriptor with it.
#pragma once

#include "utils/QOVThread.h"
#include "utils/qovlog.h"

#include <chrono>
#include <string>

class WatchUpdater : public QOVThread {
public:
    // fd -1: nothing to write (run ends at once); limit <= 0: no limit. The descriptor is not
    // owned. `tick` is the span between writes (one second in the product).
    WatchUpdater(int fd, int limit, const std::string& text, qovlog::LoggerPtr logger,
                 std::chrono::milliseconds tick = std::chrono::seconds(1));
    // Stops and joins the thread.
    ~WatchUpdater() override;

protected:
    void run() override;

private:
    int m_nFd;
    int m_nLimit;
    std::string m_strText;
    qovlog::LoggerPtr m_pLogger;
    std::chrono::milliseconds m_tick;
};
