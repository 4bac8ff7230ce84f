// qovlog::AsyncResetHandler: a small thread that re-activates the log appenders (qovlog::reset)
// when asked through its pipe. reset, flush and send may be called from any thread without a
// lock; construction, start and destruction belong to the owning thread.
#pragma once

#include "utils/APRPool.h"
#include "utils/QOVThread.h"

struct apr_file_t;

namespace qovlog {

class AsyncResetHandler : public QOVThread {
public:
    enum Message : unsigned char { Stop = 0, Reset = 1, Flush = 2 };

    // Makes the pipe; without one (creation failed) the object is inert.
    AsyncResetHandler();
    // Stops and joins the thread, closes the pipe; never throws.
    ~AsyncResetHandler() override;

    // Starts the thread and waits until it runs; false without a pipe or on any failure.
    bool start();
    void reset() { send(Reset); }
    void flush() { send(Flush); }
    // Never blocks: a full pipe drops the message.
    void send(Message message);

protected:
    void run() override;

private:
    APRPool m_pool;
    apr_file_t* m_pRead = nullptr;   // blocks without time-out
    apr_file_t* m_pWrite = nullptr;  // never blocks
};

}  // namespace qovlog
