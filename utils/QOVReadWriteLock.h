// QOVReadWriteLock: a reader/writer lock on a mutex and a condition variable. Not re-entrant:
// a holder must not ask again. No writer preference; any thread may use it.
#pragma once

#include <condition_variable>
#include <mutex>

class QOVReadWriteLock {
public:
    // readerBound <= 0: any number of readers; otherwise at most that many at once.
    explicit QOVReadWriteLock(int readerBound);
    QOVReadWriteLock(const QOVReadWriteLock&) = delete;
    QOVReadWriteLock& operator=(const QOVReadWriteLock&) = delete;

    // Blocks while a writer holds the lock or the reader bound is reached.
    void readLock();
    // Blocks until nobody holds the lock.
    void writeLock();
    // Releases whichever hold the caller has; on a free lock it leaves the lock free.
    void unlock();

private:
    std::mutex m_mutex;             // guards m_iHolders
    std::condition_variable m_cond; // notified on every unlock
    int m_iHolders = 0;             // 0 free, n > 0 readers, -1 one writer
    const int m_iReaderBound;
};
