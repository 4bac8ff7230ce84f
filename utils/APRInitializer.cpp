#include "utils/APRInitializer.h"

#include <apr_general.h>
#include <apr_pools.h>

#include <cstdlib>
#include <mutex>

namespace {
// apr_initialize and apr_terminate are not thread-safe themselves.
std::mutex& initLock()
{
    static std::mutex m;
    return m;
}
}  // namespace

std::atomic<int> APRInitializer::ms_iCount{0};
APRInitializer APRInitializer::ms_APRInitializer;

APRInitializer::APRInitializer()
{
    std::lock_guard<std::mutex> guard(initLock());
    if (ms_iCount.load() == 0) {
        if (apr_initialize() != APR_SUCCESS)
            abort();
        apr_pool_t* pool = nullptr;
        if (apr_pool_create(&pool, nullptr) != APR_SUCCESS || !pool)
            abort();
        // The allocator of a top-level pool is the global one that every top-level pool shares.
        apr_allocator_max_free_set(apr_pool_allocator_get(pool), 0x20000);
        apr_pool_destroy(pool);
    }
    ++ms_iCount;
}

APRInitializer::~APRInitializer()
{
    // The process-wide instance keeps APR up to the very end. Threads that are not ours to join (a
    // library's; log4cxx makes a pool for each line) may still make pools while the process exits,
    // and APR's teardown frees the allocator they share under them. The system takes it back.
    if (this == &ms_APRInitializer)
        return;
    std::lock_guard<std::mutex> guard(initLock());
    if (ms_iCount.fetch_sub(1) == 1)
        apr_terminate();
}
