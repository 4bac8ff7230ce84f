// Holds a cache entry's lock for a test that inspects or sets its state (the lock is the
// cache's own; see CacheMetaData).
#pragma once

#include "device/resac/cache/CacheMetaData.h"

#include <mutex>

class CacheMetaDataTestLock {
public:
    explicit CacheMetaDataTestLock(CacheMetaData& entry) : m_guard(entry.m_lock) {}

private:
    std::lock_guard<std::mutex> m_guard;
};
