#include "device/resac/cache/CacheReader.h"

#include "device/resac/cache/CacheManager2.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/DigestCalculator.h"
#include "device/resac/ResAcNet.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <apr_errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

const qovlog::LoggerPtr CacheReader::ms_pCacheLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_CACHE));

namespace {

bool isLastGet(const std::string& tag)
{
    return tag.empty() || tag.compare(0, 8, "LASTGET:") == 0;
}

QOVError fileError(const char* format, const std::string& path)
{
    return QOVError::convertAPRError(APR_FROM_OS_ERROR(errno), strfmt(format, path.c_str()).c_str());
}

// The error of a failed file operation; a fault of the storage itself is the manager's too.
QOVError storageError(CacheManager2* manager, const char* format, const std::string& path)
{
    const int error = errno;
    QOVError e = fileError(format, path);
    if (CacheManager2::isStorageFault(error))
        manager->storageFailed(e.what());
    errno = error;
    return e;
}

// Owns a chunk file descriptor for one write.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

CacheReader::CacheReader(CacheMetaData* entry, std::shared_ptr<ResAc> provider, CacheManager2* manager, bool ifChanged)
    : m_pEntry(entry), m_pProvider(std::move(provider)), m_bIfChanged(ifChanged), m_pManager(manager)
{
}

CacheReader::CacheReader(CacheMetaData* entry, std::shared_ptr<const CacheMetaData::Unstored> held,
                         CacheManager2* manager)
    : m_pEntry(entry), m_pStoreHeld(std::move(held)), m_bIfChanged(false), m_bNoRequeue(true), m_pManager(manager)
{
}

CacheReader::~CacheReader() = default;

int CacheReader::checkMimeForPartial(const ContentType& type)
{
    const std::string& mime = type.mimeType();
    std::string major = mime.substr(0, mime.find('/'));
    if (mime == "text/xml" || mime == "application/xml" ||
        (mime.size() > 4 && mime.compare(mime.size() - 4, 4, "+xml") == 0) || mime == "text/calendar" ||
        mime == "application/smil" || mime == "application/smil+xml" || major == "image")
        return 0;
    if (major == "video" || major == "audio" || mime == "application/x-shockwave-flash" ||
        mime == "application/vnd.rn-realmedia")
        return 1;
    return -1;
}

int64_t CacheReader::kindLimit(const ContentType& type)
{
    const std::string& mime = type.mimeType();
    const std::string major = mime.substr(0, mime.find('/'));
    const bool xml = mime.size() > 4 && mime.compare(mime.size() - 4, 4, "+xml") == 0;
    if (major == "text" || xml || mime == "application/xml" || mime == "application/smil" ||
        mime == "application/json" || mime == "application/javascript" || mime == "application/ecmascript")
        return kMaxDocumentBytes;
    if (major == "image")
        return kMaxPictureBytes;
    return 0;
}

bool CacheReader::precondition()
{
    if (m_bHoldsSlot.load())
        return true;
    if (!m_pManager->takeSlot())
        return false;
    m_bHoldsSlot = true;
    return true;
}

void CacheReader::releaseSlot()
{
    if (m_bHoldsSlot.exchange(false))
        m_pManager->giveSlot();
}

void CacheReader::run()
{
    if (m_pStoreHeld) {
        storeHeld();
        return;
    }
    if (!m_pProvider) {
        QOVError e(QOVError::NET_NO_RESOURCE, strfmt("No provider available for the cache. File not updated (%s)",
                                                     m_pEntry->m_oURI.toUserString(false).c_str()));
        QOVLOG_WARN(ms_pCacheLogger, "%s", e.what());
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            m_pEntry->m_pError = std::make_exception_ptr(e);
        }
        m_pEntry->notifyAll();
        return;
    }
    updateFile(m_bIfChanged);
    m_bIfChanged = false;
}

void CacheReader::newCheckedVersion()
{
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        m_pEntry->newVersionLocked(0, "");
        m_pEntry->setCheckedVersionToCurrent();
    }
    m_pEntry->notifyAll();
}

void CacheReader::updateFile(bool ifChanged)
{
    bool pending, partial;
    std::string storedTag;
    int64_t storedModified = 0;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        m_pEntry->m_bNotFound = false;
        m_pEntry->m_pError = nullptr;
        pending = m_pEntry->m_bPending;
        partial = m_pEntry->m_bPartial;
        storedTag = m_pEntry->getCurrent().m_strETag;
        storedModified = m_pEntry->m_tModified;
    }
    if (ifChanged) {
        // A check asks with the validators of the copy it would keep: the provider may still
        // hold those of an answer whose body never became whole, and a "304" to them would
        // confirm content the cache does not have.
        m_pProvider->setETag(storedTag);
        if (storedModified > 0)
            m_pProvider->setModificationTime(svg::UTCClockValue(storedModified));
    }
    m_bNoRequeue = false;
    std::string().swap(m_strHeld);
    m_uHeldAt = 0;
    m_bHeldAll = false;
    m_bPastFloor = false;
    m_bNotStored = false;
    m_bBodyRead = false;
    m_iBodyEndedBytes = -1;
    m_bHoldTried = false;
    m_uHeldDevice = m_uHeldInode = 0;
    try {
        if (pending && checkMimeForPartial(m_pProvider->getContentType()) == 1) {
            rangeStep(ifChanged, false);
            return;
        }
        if (pending || !partial) {
            bool changedVersion = false;
            Next n = getStep(ifChanged, changedVersion);
            if (n == Next::Store)
                store();
            else if (n == Next::Range)
                rangeStep(ifChanged && !changedVersion, false);
            return;
        }
        rangeStep(ifChanged, true);
    } catch (...) {
        // Storage failures; request failures were handled where they were raised.
        std::exception_ptr e = std::current_exception();
        // What the storage could not keep (it fails, or the floor held) is no failure of the
        // server's: reported once, as the storage fault is; a revalidation's is no failure at all.
        const bool notStored = m_bNotStored || m_bPastFloor || m_pManager->storageFailed();
        const bool notKept = ifChanged && notStored;
        // Held whole in memory before a waiting reader is told, a first download as a new
        // version: readers read the server's content from there (ResAcCached2::get).
        if (notStored)
            holdNotKept(m_pEntry->m_oURI.toUserString(false));
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            if (notStored)
                QOVLOG_DEBUG(ms_pCacheLogger, "%s", x.what());
            else
                QOVLOG_WARN(ms_pCacheLogger, "%s", x.what());
        } catch (...) {
        }
        try {
            m_pProvider->close();
        } catch (...) {
        }
        if (!m_pManager->stopping()) { // a download cut by teardown did not fail
            // The wait before the next fetch counts from the failure, not from the request: a
            // body that took longer than its error caching time would be asked for at once.
            {
                std::lock_guard<std::mutex> g(m_pEntry->m_lock);
                m_pEntry->markCheckedLocked(std::max(m_pEntry->m_tCheck, svg::UTCClockValue::now().count()));
            }
            if (!notKept)
                m_pEntry->updateErrorCacheTime(e, false);
            if (const int64_t freed = m_pEntry->dropFailedData(m_bPastFloor))
                QOVLOG_DEBUG(ms_pCacheLogger, "Failed download's %lld bytes removed: %s", static_cast<long long>(freed),
                             m_pEntry->m_oURI.toUserString(false).c_str());
            if (notStored) {
                // Served from memory (whole there, holdUnstored) and fetched to disk once the
                // storage works again.
                std::lock_guard<std::mutex> g(m_pEntry->m_lock);
                m_pEntry->m_bServerNewer = m_pEntry->m_pUnstored != nullptr;
            }
            if (notKept) {
                bool kept; // the whole stored copy, given back, with the server's answer newer
                {
                    std::lock_guard<std::mutex> g(m_pEntry->m_lock);
                    kept = m_pEntry->completeLocked(false);
                }
                // The server answered: its freshness stands, and the next check comes on schedule.
                if (kept)
                    m_pEntry->updateCacheTime(m_pProvider->cachingTime());
                else
                    m_pEntry->updateErrorCacheTime(e, false);
            }
        }
        {
            // Readers waiting for the outcome go on with what is stored, as after a failed request:
            // a download that failed before its first byte was written never set it.
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            if (m_pEntry->m_uChecked == 0)
                m_pEntry->setCheckedVersionToCurrent();
        }
        m_pEntry->notifyAll();
    }
}

// Plain GET. Returns what follows; request errors are recorded here (Next::Done).
CacheReader::Next CacheReader::getStep(bool ifChanged, bool& changedVersion)
{
    QOVLOG_TRACE(ms_pCacheLogger, "[%p] get() for %s%s", static_cast<void*>(this),
                 m_pEntry->m_oURI.toUserString(false).c_str(), ifChanged ? " [if changed]" : "");
    bool changed;
    try {
        changed = m_pProvider->get(ifChanged ? ResAc::GET_REVALIDATE : ResAc::GET_DEFAULT);
    } catch (...) {
        handleGetError(std::current_exception());
        return Next::Done;
    }
    if (ifChanged) {
        try {
            if (changed && sameAsStored())
                changed = false;
        } catch (...) {
            handleGetError(std::current_exception());
            return Next::Done;
        }
        if (!changed) {
            m_pEntry->updateCacheTime(m_pProvider->cachingTime());
            {
                std::lock_guard<std::mutex> g(m_pEntry->m_lock);
                m_pEntry->setCheckedVersionToCurrent();
                m_pEntry->m_bServerNewer = false;
                m_pEntry->m_pUnstored.reset();
            }
            m_pEntry->notifyAll();
            try {
                m_pProvider->close();
            } catch (...) {
            }
            return Next::Done;
        }
        // While the storage fails the new version cannot be kept: held in memory before any new
        // version is made, so that readers go on with the stored copy meanwhile.
        bool wholeBody;
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            wholeBody = !m_pEntry->m_bPartial;
        }
        if (wholeBody && m_pManager->storageFailed()) {
            m_bNotStored = true;
            holdUnstored(m_pEntry->m_oURI.toUserString(false));
            throw QOVError(QOVError::FILE_NO_STORAGE,
                           "Cache storage fails, new version not stored for " + m_pEntry->m_oURI.toUserString(false));
        }
        newCheckedVersion();
        changedVersion = true;
    }
    bool pending, partial;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        pending = m_pEntry->m_bPending;
        partial = m_pEntry->m_bPartial;
    }
    if (!pending)
        return partial ? Next::Range : Next::Store;
    std::string uri = m_pEntry->m_oURI.toUserString(false);
    int cls = checkMimeForPartial(m_pProvider->getContentType());
    if (cls != 1) {
        m_pEntry->setUsePartial(false, false);
        return Next::Store;
    }
    if (isLastGet(m_pProvider->eTag())) {
        QOVLOG_INFO(ms_pCacheLogger, "GET not returning an ETag or Last-Modified, using GET for %s", uri.c_str());
        m_pEntry->setUsePartial(false, true);
        return Next::Store;
    }
    if (!m_pProvider->isLengthKnown() || m_pProvider->length() <= 0) {
        QOVLOG_INFO(ms_pCacheLogger, "GET not returning a size using GET for %s", uri.c_str());
        m_pEntry->setUsePartial(false, false);
        return Next::Store;
    }
    m_pProvider->close();
    return Next::Range;
}

void CacheReader::fallBack(bool ifChanged, bool close)
{
    if (close)
        m_pProvider->close();
    m_pEntry->setUsePartial(false, true);
    QOVLOG_TRACE(ms_pCacheLogger, "re-get() for %s%s", m_pEntry->m_oURI.toUserString(false).c_str(),
                 ifChanged ? " [if changed]" : "");
    bool changedVersion = false;
    if (getStep(ifChanged, changedVersion) != Next::Done)
        store();
}

void CacheReader::rangeStep(bool ifChanged, bool cameForPartial)
{
    std::string uri = m_pEntry->m_oURI.toUserString(false);
    ResAcNetPtr net = ResourceFactory::asNetResAc(m_pProvider);
    if (!net) {
        // Only network accessors speak ranges: a chunked GET does the same job.
        fallBack(ifChanged, false);
        return;
    }
    int64_t chunk = m_pEntry->chunkSize();
    int64_t first, last, length;
    unsigned index;
    bool pending;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        CacheVersion& v = m_pEntry->getCurrent();
        // A revalidation asks the server whatever is stored: a whole clip loaded from the index
        // would never learn of its new version.
        if (!ifChanged && v.hasChunkAlready()) {
            QOVLOG_DEBUG(ms_pCacheLogger, "Chunk already downloaded, nothing to do for %s ", uri.c_str());
            return;
        }
        index = m_pEntry->m_bChunked ? v.m_uCurrentChunk : 0;
        first = static_cast<int64_t>(index) * chunk;
        length = v.m_iLength;
        pending = m_pEntry->m_bPending;
    }
    last = first + chunk - 1;
    if (length >= 0 && last >= length) {
        last = length - 1;
        if (first >= last) {
            QOVLOG_DEBUG(ms_pCacheLogger, "Chunk already downloaded, nothing to do for %s ", uri.c_str());
            return;
        }
    }
    QOVLOG_TRACE(ms_pCacheLogger, "getPartial(%ld - %ld) for %s", static_cast<long>(first), static_cast<long>(last),
                 uri.c_str());
    ResAcNet::PartialGetResult r;
    auto newVersionAt = [&](bool setChecked) {
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            // The new version starts at the chunk being fetched, so the bytes land where they belong.
            m_pEntry->newVersionLocked(index, "");
            if (setChecked)
                m_pEntry->setCheckedVersionToCurrent();
        }
        m_pEntry->notifyAll();
    };
    try {
        r = net->getPartial(ifChanged, first, last);
        if (ifChanged) {
            if (r == ResAcNet::PARTIAL_NOT_MODIFIED) {
                m_pEntry->updateCacheTime(m_pProvider->cachingTime());
                {
                    std::lock_guard<std::mutex> g(m_pEntry->m_lock);
                    m_pEntry->setCheckedVersionToCurrent();
                    m_pEntry->m_bServerNewer = false;
                    m_pEntry->m_pUnstored.reset();
                }
                m_pEntry->notifyAll();
                return;
            }
            newVersionAt(true);
        }
        if (r == ResAcNet::PARTIAL_MISMATCH || r == ResAcNet::PARTIAL_CHANGED) {
            newVersionAt(ifChanged);
            last = first + chunk - 1;
            QOVLOG_TRACE(ms_pCacheLogger, "re-getPartial(%ld - %ld) for %s", static_cast<long>(first),
                         static_cast<long>(last), uri.c_str());
            r = net->getPartial(false, first, last);
        }
    } catch (...) {
        handleGetError(std::current_exception());
        return;
    }
    if (r == ResAcNet::PARTIAL_UNSUPPORTED) {
        QOVLOG_INFO(ms_pCacheLogger, "GET with RANGE not supported using GET for %s", uri.c_str());
        fallBack(false, true);
        return;
    }
    if (pending && isLastGet(m_pProvider->eTag())) {
        QOVLOG_INFO(ms_pCacheLogger, "GET with RANGE not returning an ETag or Last-Modified, using GET for %s",
                    uri.c_str());
        fallBack(false, true);
        return;
    }
    if (pending && r != ResAcNet::PARTIAL_OK) {
        QOVLOG_INFO(ms_pCacheLogger, "GET with RANGE not returning a 206 Partial Content status for %s", uri.c_str());
        fallBack(false, true);
        return;
    }
    if (r == ResAcNet::PARTIAL_FULL) {
        QOVLOG_INFO(ms_pCacheLogger, "GET without RANGE for %s", uri.c_str());
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            m_pEntry->m_bPartial = false;
        }
        if (cameForPartial) {
            fallBack(false, true);
            return;
        }
        store();
        return;
    }
    if (r == ResAcNet::PARTIAL_OK && pending)
        m_pEntry->setUsePartial(true, true);
    if (r == ResAcNet::PARTIAL_OK)
        store();
    else
        handleGetError(std::make_exception_ptr(
            QOVError(QOVError::NET_PRECONDITION, strfmt("Range request refused for %s", uri.c_str()))));
}

void CacheReader::store()
{
    std::string uri = m_pEntry->m_oURI.toUserString(false);
    // While the storage fails a revalidation's new version cannot be kept: nothing of it is
    // written (the stored copy stays), and updateFile has it served from the network.
    if (m_bIfChanged && m_pManager->storageFailed()) {
        m_bNotStored = true;
        bool partial;
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            partial = m_pEntry->m_bPartial;
        }
        if (!partial) // a range's body is no whole version
            holdUnstored(uri);
        throw QOVError(QOVError::FILE_NO_STORAGE, "Cache storage fails, new version not stored for " + uri);
    }
    const Answer a = answer();
    // A held body is whole from its first byte: a ranged entry's chunks are filled from it in order.
    const bool held = m_pStoreHeld != nullptr;
    int64_t providerLength = a.length;
    bool partial, chunked;
    unsigned wantedUpTo = 0;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        m_pEntry->updateEtagLocked(a.eTag);
        m_pEntry->m_tModified = a.modified;
        CacheVersion& v = m_pEntry->getCurrent();
        if (providerLength >= 0) {
            if (providerLength != v.m_iLength)
                m_pEntry->m_bDirty = true;
            v.setLength(providerLength, m_pEntry->m_bChunked);
        }
        v.started();
        m_pEntry->m_tAccess = m_pEntry->m_tDownload = a.got;
        // A held body may be older than the entry's last check (which found it again in memory):
        // its freshness never goes back to it, or the entry would be asked again at once.
        m_pEntry->markCheckedLocked(held ? std::max(a.got, m_pEntry->m_tCheck) : a.got);
        m_pEntry->m_iCachingTime = a.caching;
        m_pEntry->m_oContentType = a.type;
        partial = m_pEntry->m_bPartial && !held;
        chunked = m_pEntry->m_bChunked;
        if (chunked && !partial) {
            // A plain GET body starts at byte 0: the chunks follow the stream in order, up to
            // the furthest chunk a reader asked for (made current by the queue, or still queued).
            wantedUpTo = v.m_uCurrentChunk;
            for (unsigned q : v.m_qQueue)
                wantedUpTo = std::max(wantedUpTo, q);
            for (size_t i = 0; i < v.m_vChunkSizes.size(); ++i)
                if (v.m_vChunkSizes[i] == -1)
                    wantedUpTo = std::max(wantedUpTo, static_cast<unsigned>(i));
            v.m_uCurrentChunk = 0;
            v.resize(1);
        }
        m_pEntry->m_bDirty = true;
    }
    const int64_t kind = kindLimit(a.type);
    auto tooLarge = [&](int64_t bytes) {
        return QOVError(QOVError::FILE_BAD_CONTENT,
                        strfmt("Resource larger than %lld bytes (%lld or more), more than its type %s can use: %s",
                               static_cast<long long>(kind), static_cast<long long>(bytes),
                               a.type.mimeType().c_str(), uri.c_str()));
    };
    if (kind > 0 && providerLength > kind)
        throw tooLarge(providerLength);
    // Past the free-space floor nothing of this download stays, not even a file it completed:
    // small files fill a file system as well as big ones.
    auto roomFor = [&]() {
        int64_t need = 0, freeBytes = 0;
        if (m_pManager->roomToGrow(0, need, freeBytes))
            return;
        m_bPastFloor = true;
        m_pManager->floorReached();
        throw QOVError(QOVError::FILE_NO_STORAGE,
                       strfmt("Not enough space free to cache %s: need %lldMB, has %lldMB", uri.c_str(),
                              static_cast<long long>(need / 1048576), static_cast<long long>(freeBytes / 1048576)));
    };
    // A body whose known length does not fit above the floor is not begun on disk (it would be
    // cut at the floor under its reader): held in memory within its bounds and served from
    // there, else played from the network (CacheManager2::makeResource) until there is room.
    if (providerLength > 0 && !m_pEntry->complete(false)) {
        int64_t need = 0, freeBytes = 0;
        if (!m_pManager->roomToGrow(providerLength - m_pEntry->donwloadedSize(), need, freeBytes)) {
            m_bPastFloor = true;
            m_pManager->floorReached();
            if (!partial && !held && m_pEntry->donwloadedSize() == 0)
                holdUnstored(uri);
            throw QOVError(QOVError::FILE_NO_STORAGE,
                           strfmt("Not enough space free to cache %s: need %lldMB, has %lldMB, for %lldMB", uri.c_str(),
                                  static_cast<long long>(need / 1048576), static_cast<long long>(freeBytes / 1048576),
                                  static_cast<long long>(providerLength / 1048576)));
        }
    }
    if (!chunked && providerLength > kLargeWholeFile)
        QOVLOG_WARN(ms_pCacheLogger, "Cached file is large (%ldMB), should use RANGE request for %s ",
                    static_cast<long>(providerLength / 1048576), uri.c_str());
    m_pManager->saveData(m_pEntry, false);
    m_pManager->logData(m_pEntry, false);
    m_pEntry->notifyAll();
    if (m_pEntry->complete(false)) {
        QOVLOG_DEBUG(ms_pCacheLogger, "File already completed, nothing to do for %s ", uri.c_str());
        if (m_pProvider)
            m_pProvider->close();
        return;
    }
    std::string folder = m_pEntry->path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        QOVLOG_DEBUG(ms_pCacheLogger, "Creating folder %s for %s ", folder.c_str(), uri.c_str());
        std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder, ec)) {
            errno = ec.value();
            throw storageError(m_pManager, "Creating cache folder '%s' failed", folder);
        }
    }
    bool firstChunk = true, firstFile = true;
    char buffer[kBlockSize];
    for (;;) {
        std::string path = folder + m_pEntry->filename(0, -1);
        int64_t existing = 0;
        int64_t limit = chunked && !partial ? m_pEntry->chunkSize() : 0;
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            CacheVersion& v = m_pEntry->getCurrent();
            v.resize(v.m_uCurrentChunk + 1);
            int64_t& size = v.m_vChunkSizes[v.m_uCurrentChunk];
            // Bytes of this version already on disk are kept and skipped in the stream: a chunk
            // that readers may have open is never truncated under them.
            if (!partial && size > 0)
                existing = size;
            else if (size > 0) {
                v.m_iDownloaded -= size;
                size = 0;
            } else
                size = 0;
        }
        Fd out;
        out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (existing == 0 ? O_TRUNC : 0), 0666);
        if (out.fd < 0)
            throw storageError(m_pManager, "Creating cache file '%s' failed", path);
        if (existing > 0 && ::lseek(out.fd, existing, SEEK_SET) != existing)
            throw storageError(m_pManager, "Write cache file '%s' failed", path);
        if (firstChunk) {
            firstChunk = false;
            {
                std::lock_guard<std::mutex> g(m_pEntry->m_lock);
                m_pEntry->setCheckedVersionToCurrent();
            }
            m_pEntry->notifyAll();
        }
        m_pEntry->startWriting();
        // The digest of a body stored whole from its first byte: what a later "200" is compared with.
        const bool digestible = !chunked && !partial && existing == 0;
        MD5Digest digest;
        const bool v0 = firstFile;
        firstFile = false;
        int64_t stored = 0, sinceTrace = 0, sinceSpaceLook = 0, toSkip = existing, rest = limit;
        bool moreWanted = false;
        for (;;) {
            size_t want = kBlockSize;
            if (limit > 0) {
                if (rest <= 0)
                    break;
                if (rest < static_cast<int64_t>(want))
                    want = static_cast<size_t>(rest);
            }
            // Teardown does not wait for the rest of a download: what is on disk is counted
            // already, and the entry stays incomplete (no length is learned from a cut stream).
            if (m_pManager->stopping())
                throw QOVError(QOVError::CANCELED, "Cache download stopped for " + uri);
            size_t n = readBody(buffer, want);
            if (n == 0) {
                // The whole body is in this one file when it began at its first byte here.
                if (v0 && existing == 0 && stored == static_cast<int64_t>(m_iRead))
                    m_iBodyEndedBytes = stored;
                break;
            }
            if (limit > 0)
                rest -= static_cast<int64_t>(n);
            size_t skip = toSkip > 0 ? static_cast<size_t>(std::min<int64_t>(toSkip, static_cast<int64_t>(n))) : 0;
            toSkip -= static_cast<int64_t>(skip);
            if (n > skip) {
                size_t w = n - skip;
                const char* p = buffer + skip;
                while (w > 0) {
                    ssize_t k = ::write(out.fd, p, w);
                    if (k < 0 && errno == EINTR)
                        continue;
                    if (k <= 0) {
                        m_pEntry->endWriting();
                        throw storageError(m_pManager, "Write cache file '%s' failed", path);
                    }
                    p += k;
                    w -= static_cast<size_t>(k);
                }
                m_pEntry->addSize(static_cast<int64_t>(n - skip));
                if (digestible)
                    digest.update(buffer + skip, n - skip);
                m_pEntry->notifyAll();
                int64_t maxEntry = m_pEntry->settings().maxEntrySize;
                if (maxEntry > 0 && m_pEntry->donwloadedSize() > maxEntry)
                    throw QOVError(QOVError::FILE_BAD_CONTENT,
                                   strfmt("Cache entry larger than %lld bytes for %s", static_cast<long long>(maxEntry),
                                          uri.c_str()));
                const int64_t total = m_pEntry->donwloadedSize();
                if (kind > 0 && total > kind)
                    throw tooLarge(total);
                sinceSpaceLook += static_cast<int64_t>(n - skip);
                if (sinceSpaceLook >= kSpaceLookBytes) {
                    sinceSpaceLook = 0;
                    roomFor();
                }
                stored += static_cast<int64_t>(n - skip);
                sinceTrace += static_cast<int64_t>(n - skip);
                if (sinceTrace >= 65536) {
                    sinceTrace = 0;
                    QOVLOG_TRACE(ms_pCacheLogger, "Cache read %ld for %s", static_cast<long>(stored), uri.c_str());
                }
            }
        }
        // The end of every file is looked at too, as every kSpaceLookBytes before it: small files
        // fill a file system as well as big ones.
        if (sinceSpaceLook > 0)
            roomFor();
        if (limit > 0 && rest <= 0) {
            // Whether any reader asked for a chunk beyond this one.
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            CacheVersion& v = m_pEntry->getCurrent();
            for (size_t i = v.m_uCurrentChunk + 1; i < v.m_vChunkSizes.size() && !moreWanted; ++i)
                moreWanted = v.m_vChunkSizes[i] == -1;
            for (unsigned q : v.m_qQueue)
                moreWanted = moreWanted || q > v.m_uCurrentChunk;
            moreWanted = moreWanted || v.m_uCurrentChunk < wantedUpTo || held;
        }
        m_pEntry->endWriting();
        if (digestible) {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            if (m_pEntry->completeLocked(false))
                m_pEntry->getCurrent().m_strDigest = toBase16(digest.final());
        }
        // Confirmed bytes must survive a crash before the index can describe them.
        ::fdatasync(out.fd);
        int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0)
            throw storageError(m_pManager, "Close temp file '%s' failed", path);
        if (m_pEntry->m_bConvert) {
            int64_t before = 0, after = 0;
            if (m_pEntry->convert(m_pManager->factory() ? m_pManager->factory()->formatConverter() : nullptr, before,
                                  after, m_oPool))
                QOVLOG_DEBUG(ms_pCacheLogger, "Cache file converted before store: '%s', size before %ldK, size after %ldK",
                             uri.c_str(), static_cast<long>(before / 1024), static_cast<long>(after / 1024));
        }
        m_pManager->saveData(m_pEntry, false);
        m_pManager->logData(m_pEntry, false);
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            const CacheVersion& v = m_pEntry->getCurrent();
            QOVLOG_DEBUG(ms_pCacheLogger, "Cached File stored: '%s' size %ldK/%ldK/%ldK %ld/%u/%u", path.c_str(),
                         static_cast<long>(stored / 1024), static_cast<long>(v.m_iDownloaded / 1024),
                         static_cast<long>(v.m_iLength / 1024), static_cast<long>(m_pEntry->m_iId), v.m_uNumber,
                         v.m_uCurrentChunk);
        }
        m_pEntry->notifyAll();
        bool next = false;
        if (moreWanted && chunked && !partial) {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            CacheVersion& v = m_pEntry->getCurrent();
            if (!m_pEntry->completeLocked(false) && (v.m_iLength < 0 || v.m_uCurrentChunk + 1 < v.m_uChunkCount)) {
                // The stream goes on with the following chunk.
                ++v.m_uCurrentChunk;
                v.resize(v.m_uCurrentChunk + 1);
                if (v.m_uCurrentChunk + 1 > v.m_uChunkCount)
                    v.m_uChunkCount = v.m_uCurrentChunk + 1;
                next = true;
            }
        }
        if (!next)
            break;
    }
    if (m_pProvider)
        m_pProvider->close();
    m_pEntry->downloadSucceeded();
}

CacheReader::Answer CacheReader::answer() const
{
    Answer a;
    if (const auto& h = m_pStoreHeld) {
        a.length = static_cast<int64_t>(h->body.size());
        a.eTag = h->eTag;
        a.modified = h->modified;
        a.got = h->got;
        a.caching = h->cachingTime;
        a.type = h->contentType;
        return a;
    }
    a.length = m_pProvider->isLengthKnown() ? m_pProvider->length() : -1;
    a.eTag = m_pProvider->eTag();
    a.modified = m_pProvider->modificationTime().count();
    a.got = m_pProvider->lastGetTime().count();
    a.caching = m_pProvider->cachingTime();
    a.type = m_pProvider->getContentType();
    return a;
}

bool CacheReader::canStoreHeldLocked(const CacheMetaData& entry)
{
    const CacheVersion& v = entry.getCurrent();
    return !v.m_strETag.empty() || v.m_iDownloaded == 0;
}

void CacheReader::storeHeld()
{
    const std::string uri = m_pEntry->m_oURI.toUserString(false);
    const std::shared_ptr<const CacheMetaData::Unstored> held = m_pStoreHeld;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        // Replaced or dropped by a check meanwhile: that check's answer is the entry's.
        if (m_pEntry->m_pUnstored != held || m_pManager->stopping() || !canStoreHeldLocked(*m_pEntry))
            return;
        // A new version beside the whole stored copy, which the index row names until this one
        // is whole and synced (saveData); readers go on with the memory copy until then.
        m_pEntry->newVersionLocked(0, "");
    }
    m_strHeld = held->body;
    m_uHeldAt = 0;
    m_bHeldAll = true;
    try {
        store();
    } catch (const std::exception& x) {
        // Not stored after all (the storage failed again, the floor): the copy in memory is still
        // served, and nothing of this try stays. No failure of the server's: no error time.
        QOVLOG_DEBUG(ms_pCacheLogger, "Held body not stored: %s", x.what());
        std::string().swap(m_strHeld);
        if (const int64_t freed = m_pEntry->dropFailedData(m_bPastFloor))
            QOVLOG_DEBUG(ms_pCacheLogger, "Held body's %lld bytes removed: %s", static_cast<long long>(freed),
                         uri.c_str());
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            m_pEntry->m_bServerNewer = m_pEntry->m_pUnstored != nullptr;
            if (m_pEntry->m_uChecked == 0)
                m_pEntry->setCheckedVersionToCurrent();
        }
        m_pManager->saveData(m_pEntry, false);
        m_pEntry->notifyAll();
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        if (m_pEntry->completeLocked(false) && m_pEntry->m_pUnstored == held) {
            m_pEntry->m_pUnstored.reset();
            m_pEntry->m_bServerNewer = false;
        }
        m_pEntry->setCheckedVersionToCurrent();
        m_pEntry->m_bDirty = true;
    }
    m_pManager->saveData(m_pEntry, false);
    m_pManager->logData(m_pEntry, false);
    QOVLOG_DEBUG(ms_pCacheLogger, "Held body of %zu bytes stored: %s", held->body.size(), uri.c_str());
    m_pEntry->notifyAll();
}

void CacheReader::holdNotKept(const std::string& uri)
{
    if (m_bHoldTried || m_pManager->stopping())
        return;
    bool partial;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        partial = m_pEntry->m_bPartial;
    }
    // A body read whole into its file, which the floor then kept out (its end looked at, as
    // several downloads at once reach it), is read back before the file goes: asking the server
    // again would fetch every such body twice.
    if (!partial && m_bBodyRead && heldFromFile()) {
        holdUnstored(uri);
        return;
    }
    // A range's body, or one read in part into a file, is no whole version: asked again whole.
    if (partial || m_bBodyRead) {
        try {
            m_pProvider->close();
            std::string().swap(m_strHeld);
            m_uHeldAt = 0;
            m_bHeldAll = false;
            m_pProvider->get(ResAc::GET_DEFAULT);
        } catch (const std::exception& x) {
            QOVLOG_DEBUG(ms_pCacheLogger, "Not held in memory: %s", x.what());
            return;
        }
    }
    holdUnstored(uri);
}

bool CacheReader::heldFromFile()
{
    const int64_t size = m_iBodyEndedBytes;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        if (m_pEntry->getCurrent().m_uCurrentChunk != 0)
            return false;
    }
    const std::string path = m_pEntry->path() + m_pEntry->filename(0, -1); // as store() wrote it
    // Within the bound of what is held in memory at all: holdUnstored applies the others.
    if (size <= 0 || size > kMaxUnstoredBytes)
        return false;
    std::string body;
    struct stat st {};
    if (std::FILE* f = std::fopen(path.c_str(), "rbe")) {
        body.resize(static_cast<size_t>(size));
        const size_t n = std::fread(body.data(), 1, body.size(), f);
        const bool more = std::fgetc(f) != EOF;
        const bool known = ::fstat(::fileno(f), &st) == 0;
        std::fclose(f);
        if (n != body.size() || more || !known)
            return false;
    } else
        return false;
    m_uHeldDevice = static_cast<uint64_t>(st.st_dev);
    m_uHeldInode = static_cast<uint64_t>(st.st_ino);
    m_strHeld = std::move(body);
    m_uHeldAt = 0;
    m_bHeldAll = true;
    return true;
}

void CacheReader::holdUnstored(const std::string& uri)
{
    m_bHoldTried = true;
    int64_t limit = kMaxUnstoredBytes;
    const int64_t entryLimit = m_pEntry->settings().maxEntrySize;
    if (entryLimit > 0)
        limit = std::min(limit, entryLimit);
    const int64_t kind = kindLimit(m_pProvider->getContentType());
    if (kind > 0)
        limit = std::min(limit, kind);
    const int64_t length = m_pProvider->isLengthKnown() ? m_pProvider->length() : -1;
    const std::string eTag = m_pProvider->eTag();
    std::shared_ptr<const CacheMetaData::Unstored> held;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        held = m_pEntry->m_pUnstored;
    }
    // The version already in memory, asked again on schedule: its body is not read twice.
    if (held && !eTag.empty() && held->eTag == eTag && (length < 0 || length == static_cast<int64_t>(held->body.size())))
        return;
    if (length > limit) {
        QOVLOG_DEBUG(ms_pCacheLogger, "New version of %lld bytes not held in memory (over %lld): %s",
                     static_cast<long long>(length), static_cast<long long>(limit), uri.c_str());
        return;
    }
    auto got = std::make_shared<CacheMetaData::Unstored>();
    try {
        char buffer[kBlockSize];
        for (;;) {
            if (m_pManager->stopping())
                return;
            const size_t n = readBody(buffer, sizeof buffer);
            if (n == 0)
                break;
            if (static_cast<int64_t>(got->body.size() + n) > limit) {
                QOVLOG_DEBUG(ms_pCacheLogger, "New version over %lld bytes not held in memory: %s",
                             static_cast<long long>(limit), uri.c_str());
                return;
            }
            got->body.append(buffer, n);
        }
    } catch (const std::exception& x) {
        QOVLOG_DEBUG(ms_pCacheLogger, "New version not held in memory: %s", x.what());
        return;
    }
    // A cut body is no version: the stored copy stays served.
    if (length >= 0 && static_cast<int64_t>(got->body.size()) != length)
        return;
    if (held && held->body == got->body)
        return; // the same content: nothing changes for those who read it
    // All entries together stay within kMaxUnstoredTotalBytes: past it, this one keeps its
    // stored copy served until the storage works again.
    const int64_t size = static_cast<int64_t>(got->body.size());
    const std::shared_ptr<std::atomic<int64_t>>& total = m_pManager->unstoredBytes();
    if (total->fetch_add(size) + size > kMaxUnstoredTotalBytes) {
        total->fetch_sub(size);
        QOVLOG_DEBUG(ms_pCacheLogger, "New version not held in memory (the entries hold %lld bytes): %s",
                     static_cast<long long>(total->load()), uri.c_str());
        return;
    }
    got->total = total;
    got->contentType = m_pProvider->getContentType();
    got->eTag = eTag;
    got->cachingTime = m_pProvider->cachingTime();
    got->got = m_pProvider->lastGetTime().count();
    got->modified = m_pProvider->modificationTime().count();
    got->fileDevice = m_uHeldDevice;
    got->fileInode = m_uHeldInode;
    std::lock_guard<std::mutex> g(m_pEntry->m_lock);
    m_pEntry->m_pUnstored = std::move(got);
}

size_t CacheReader::readBody(char* buffer, size_t size)
{
    if (m_uHeldAt < m_strHeld.size()) {
        const size_t n = std::min(size, m_strHeld.size() - m_uHeldAt);
        std::memcpy(buffer, m_strHeld.data() + m_uHeldAt, n);
        m_uHeldAt += n;
        m_bBodyRead = true;
        if (m_uHeldAt == m_strHeld.size()) {
            std::string().swap(m_strHeld);
            m_uHeldAt = 0;
        }
        return n;
    }
    // The answer ended inside the held bytes: asking the request for more would fail on its state.
    if (m_bHeldAll)
        return 0;
    const size_t n = readProvider(buffer, size);
    m_bBodyRead = true;
    return n;
}

size_t CacheReader::readProvider(char* buffer, size_t size)
{
    // The provider holds its body to the floor rate (ResAcNet::read): a trickle throws here.
    const size_t n = m_pProvider->read(buffer, size, true);
    m_iRead += static_cast<int64_t>(n);
    return n;
}

bool CacheReader::sameAsStored()
{
    std::string storedTag, digest, path;
    bool whole, convert;
    int64_t storedLength;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        const CacheVersion& v = m_pEntry->getCurrent();
        storedTag = v.m_strETag;
        storedLength = v.m_iLength;
        digest = v.m_strDigest;
        whole = !m_pEntry->m_bPending && !m_pEntry->m_bPartial && !m_pEntry->m_bChunked &&
                m_pEntry->completeLocked(false) && v.m_iLength <= kMaxCompareBytes;
        convert = m_pEntry->m_bConvert;
    }
    const std::string tag = m_pProvider->eTag();
    const std::string uri = m_pEntry->m_oURI.toUserString(false);
    // An ETag names one content: the same one again is the stored content (dates are no ETags:
    // two versions can share a second).
    if (!tag.empty() && tag == storedTag && tag.compare(0, 8, "LASTGET:") != 0 && tag.compare(0, 8, "LASTMOD:") != 0) {
        QOVLOG_DEBUG(ms_pCacheLogger, "Same ETag %s again, not modified: %s", tag.c_str(), uri.c_str());
        return true;
    }
    // A body of another length is another content: it is a new version from its headers on.
    const int64_t known = m_pProvider->isLengthKnown() ? m_pProvider->length() : -1;
    if (!whole || (known >= 0 && known != storedLength))
        return false;
    if (digest.empty() && !convert) {
        // Stored by an earlier run: the file is the body as it came.
        path = m_pEntry->path() + m_pEntry->filename(0, 0);
        MD5Digest d;
        std::FILE* f = std::fopen(path.c_str(), "rbe");
        if (f == nullptr)
            return false;
        char block[kBlockSize];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0)
            d.update(block, n);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed)
            return false;
        digest = toBase16(d.final());
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        m_pEntry->getCurrent().m_strDigest = digest;
    }
    if (digest.empty())
        return false;
    // The body is held until it is known: unchanged, it is dropped; changed, store() writes it.
    m_strHeld.clear();
    m_uHeldAt = 0;
    m_bHeldAll = false;
    char block[kBlockSize];
    for (;;) {
        if (m_pManager->stopping())
            throw QOVError(QOVError::CANCELED, "Cache download stopped for " + uri);
        const size_t n = readProvider(block, sizeof block);
        if (n == 0) {
            m_bHeldAll = true;
            break;
        }
        m_strHeld.append(block, n);
        // Past the stored length it is another content (and the stored length is within
        // kMaxCompareBytes): what is held so far goes to store() as the new version's start.
        if (static_cast<int64_t>(m_strHeld.size()) > storedLength)
            return false;
    }
    MD5Digest d;
    d.update(m_strHeld.data(), m_strHeld.size());
    if (toBase16(d.final()) != digest)
        return false;
    const size_t bytes = m_strHeld.size();
    std::string().swap(m_strHeld);
    {
        // The server's new validator for the same content: a later revalidation may get a "304".
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        if (!tag.empty())
            m_pEntry->getCurrent().m_strETag = tag;
        m_pEntry->m_bDirty = true;
    }
    QOVLOG_DEBUG(ms_pCacheLogger, "Same body again (%zu bytes), not modified: %s", bytes, uri.c_str());
    return true;
}

void CacheReader::handleGetError(std::exception_ptr error)
{
    m_bNoRequeue = true;
    if (m_pManager->stopping()) {
        // Stopped by teardown, not failed: no error time goes into the entry.
        try {
            m_pProvider->close();
        } catch (...) {
        }
        m_pEntry->notifyAll();
        return;
    }
    int64_t now = svg::UTCClockValue::now().count();
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        m_pEntry->m_tAccess = m_pEntry->m_tDownload = now;
        m_pEntry->markCheckedLocked(now);
    }
    // Said once a spell of failures, and again when it fails otherwise (another error, another
    // status): a server away for minutes is asked on every retry, and each would write a line.
    auto say = [&](int code, const char* what) {
        const ResAcNetPtr net = ResourceFactory::asNetResAc(m_pProvider);
        const uint64_t kind = (static_cast<uint64_t>(static_cast<uint32_t>(code)) << 32) |
                              static_cast<uint32_t>(net ? net->lastStatus() : 0);
        bool news;
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            news = m_pEntry->m_uSaidFailure != kind;
            m_pEntry->m_uSaidFailure = kind;
        }
        if (news)
            QOVLOG_WARN(ms_pCacheLogger, "get() error: %s", what);
        else
            QOVLOG_DEBUG(ms_pCacheLogger, "get() error again: %s", what);
    };
    try {
        std::rethrow_exception(error);
    } catch (const QOVError& e) {
        say(e.code(), e.what());
        if (e.code() == QOVError::NET_RETRY)
            m_bAgain = true;
        else
            m_pEntry->updateErrorCacheTime(error, e.code() == QOVError::FILE_NOT_FOUND);
    } catch (const std::exception& e) {
        say(-1, e.what());
        m_pEntry->updateErrorCacheTime(error, false);
    } catch (...) {
        m_pEntry->updateErrorCacheTime(error, false);
    }
    try {
        m_pProvider->close();
    } catch (...) {
    }
    {
        // Readers waiting for the outcome of a check go on with what is stored.
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        if (m_pEntry->m_uChecked == 0)
            m_pEntry->setCheckedVersionToCurrent();
    }
    m_pEntry->notifyAll();
}

bool CacheReader::done()
{
    releaseSlot();
    std::unique_lock<std::mutex> g(m_pEntry->m_lock);
    if (m_bIfChanged) {
        m_bIfChanged = false;
        if (m_bAgain) {
            m_bAgain = false;
            return false;
        }
    }
    if (!m_bNoRequeue) {
        if (m_pEntry->m_bChunked && m_pEntry->reQueue()) {
            m_bAgain = false;
            return false;
        }
    }
    if (m_bAgain) {
        m_bAgain = false;
        return false;
    }
    CacheMetaData* entry = m_pEntry;
    std::unique_ptr<CacheReader> self;
    if (entry->m_pReader.get() == this)
        self = std::move(entry->m_pReader);
    // Notified under the lock: once it is released the entry has no job, and the manager may
    // free it when it is idle.
    entry->notifyAll();
    g.unlock();
    // `self` (this job) is destroyed here; nothing of it is used afterwards.
    return true;
}
