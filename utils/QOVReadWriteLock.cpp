#include "utils/QOVReadWriteLock.h"

QOVReadWriteLock::QOVReadWriteLock(int readerBound) : m_iReaderBound(readerBound) {}

void QOVReadWriteLock::readLock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The bound counts exactly: a reader waits while the bound is already reached.
    m_cond.wait(lock, [this] { return m_iHolders >= 0 && (m_iReaderBound <= 0 || m_iHolders < m_iReaderBound); });
    ++m_iHolders;
}

void QOVReadWriteLock::writeLock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_iHolders == 0; });
    m_iHolders = -1;
}

void QOVReadWriteLock::unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_iHolders > 0)
            --m_iHolders;
        else
            m_iHolders = 0;
    }
    m_cond.notify_all();
}
