/*
 * Ties the resource factory to the disk cache: one manager is built from a copy of the
 * configuration, and new accessors are passed through it. wrapInCache uses the manager without
 * testing for it, so it needs a start that succeeded.
 */
#include "device/resac/ResourceFactory.h"

#include "device/resac/logs/CacheLogEntry.h"
#include "device/resac/cache/CacheManager2.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/ResAcCached2.h"
#include "device/resac/internal/InitialDir.h"
#include "device/resac/internal/SaidResources.h"

#include <exception>

void ResourceFactory::startCacheManager()
{
    CacheManagerConfig config = *this->config();
    if (!config.enable || m_pCacheManager)
        return;
    // A relative cache root lives under the application's initial directory.
    URI root = URI::fromFileName(config.root);
    root.resolve(URI::fromFileName(resac::initialDirectory()));
    std::string dir = root.getFileName();
    if (!dir.empty()) {
        // The index appends its file name straight to its folder string, so "/tmp/c" has to become
        // "/tmp/c/".
        if (dir.back() != '/')
            dir += '/';
        config.root = dir;
    }
    try {
        m_pCacheManager = std::make_shared<CacheManager2>(config, this);
        if (isCacheLogEnabled())
            for (auto& entry : m_pCacheManager->visitAll())
                addCacheLogEntry(std::move(entry));
    } catch (const std::exception& e) {
        // When the constructor throws, the pointer stays null, and a later call may try again.
        QOVLOG_ERROR(ms_pResourceLogger, "Disk cache not available: %s", e.what());
    }
}

void ResourceFactory::stopCacheManager()
{
    if (m_pCacheManager)
        m_pCacheManager->stop();
}

ResAcPtr ResourceFactory::wrapInCache(const ResAcPtr& current, const ResourceOptions& options, int64_t& expiry,
                                      bool reuse)
{
    svg::UTCClockValue check;
    ResAcPtr cached = m_pCacheManager->makeResource(current, options.downloadType, check, reuse, options.cacheHint);
    expiry = check.count();
    return cached;
}

uint64_t resac::cachedVersion(const ResAc& res)
{
    const auto* cached = res.type() == ResAc::TYPE_CACHED ? dynamic_cast<const ResAcCached2*>(&res) : nullptr;
    CacheMetaData* entry = cached ? cached->entry() : nullptr;
    if (!entry)
        return 0;
    // Read once, so the number tested is the number returned even if the entry moves on in
    // between; 0 means no usable version.
    const unsigned v = entry->version();
    return entry->checkData(false, v, -1, true) > 0 ? v : 0; // whole, or not known yet
}
