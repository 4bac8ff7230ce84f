/*
 * Runs a thread that sleeps in a blocking pipe read and calls qovlog::reset when the bytes it gets
 * ask for it. send writes one byte per message. The destructor requests the stop, wakes the read,
 * joins the thread and only then closes both pipe ends.
 */
#include "utils/AsyncResetHandler.h"

#include "utils/qovlog.h"

#include <apr_file_io.h>
#include <apr_thread_proc.h>

namespace qovlog {

AsyncResetHandler::AsyncResetHandler() : QOVThread("AsyncResetHandler"), m_pool("qovlog::AsyncResetHandler")
{
    apr_file_t* in = nullptr;
    apr_file_t* out = nullptr;
    if (apr_file_pipe_create_ex(&in, &out, APR_READ_BLOCK, m_pool.pool()) != APR_SUCCESS)
        return;
    // Child processes must not hold the log thread's pipe.
    apr_file_inherit_unset(in);
    apr_file_inherit_unset(out);
    m_pRead = in;
    m_pWrite = out;
}

AsyncResetHandler::~AsyncResetHandler()
{
    try {
        // The stop request must precede the byte: run checks m_eState only between reads, so a
        // wake-up used up while the state is still Running would leave it blocked again.
        stopNoWait();
        send(Stop);  // wakes the blocked read
        join();
    } catch (...) {
    }
    if (m_pRead)
        apr_file_close(m_pRead);
    if (m_pWrite)
        apr_file_close(m_pWrite);
}

bool AsyncResetHandler::start()
{
    if (!m_pRead || !m_pWrite)
        return false;
    try {
        QOVThread::start();
        return waitForStart(0);
    } catch (...) {
        return false;
    }
}

void AsyncResetHandler::send(Message message)
{
    if (!m_pWrite)
        return;
    char byte = static_cast<char>(message);
    apr_size_t n = 1;
    apr_file_write(m_pWrite, &byte, &n);
}

void AsyncResetHandler::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_eState != Running)
                return;
        }
        // One read takes up to 16 queued messages: Reset, Flush, Reset lead to one reset. A Stop
        // byte merely ends the read.
        char buf[16];
        apr_size_t n = sizeof buf;
        if (apr_file_read(m_pRead, buf, &n) != APR_SUCCESS)
            continue;
        bool doReset = false;
        for (apr_size_t i = 0; i < n; ++i)
            doReset |= buf[i] == Reset || buf[i] == Flush;
        if (doReset)
            qovlog::reset();  // once for the whole batch
    }
}

}  // namespace qovlog
