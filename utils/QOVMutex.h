// QOVMutex: the recursive mutex of the player with a hold count. Lock and unlock from the
// owning thread only; usable with std::lock_guard / std::unique_lock.
#pragma once

#include <mutex>

// The count is incremented after the mutex is taken and decremented before it is released,
// so it is only ever changed by the holder. Subclasses (render lock, web stores) may read
// and adjust m_iCount directly while they hold the mutex.
class QOVMutex : public std::recursive_mutex {
public:
    QOVMutex() = default;
    QOVMutex(const QOVMutex&) = delete;
    QOVMutex& operator=(const QOVMutex&) = delete;

    // Throws std::system_error when the mutex cannot be taken.
    void lock()
    {
        std::recursive_mutex::lock();
        ++m_iCount;
    }

    // Keeps the count in step when a caller probes the lock (std::try_lock, std::scoped_lock).
    bool try_lock()
    {
        if (!std::recursive_mutex::try_lock())
            return false;
        ++m_iCount;
        return true;
    }

    void unlock()
    {
        --m_iCount;
        std::recursive_mutex::unlock();
    }

protected:
    int m_iCount = 0; // holds of the owning thread; 0 when free
};
