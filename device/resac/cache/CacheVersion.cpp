#include "device/resac/cache/CacheVersion.h"

#include "device/resac/Resource.h"
#include "utils/StringUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

const qovlog::LoggerPtr CacheVersion::ms_pCacheLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_CACHE));

CacheVersion::CacheVersion(unsigned number, unsigned chunk, int64_t chunkSize)
    : m_iChunkSize(chunkSize > 0 ? chunkSize : kDefaultChunkSize), m_uNumber(number), m_uChunkCount(chunk + 1), m_uCurrentChunk(chunk), m_vChunkSizes(chunk + 1, 0)
{
}

void CacheVersion::useChunk(unsigned i)
{
    m_lRecentlyRead.push_front(i);
    auto it = std::find(m_lRecentlyWritten.begin(), m_lRecentlyWritten.end(), i);
    if (it != m_lRecentlyWritten.end())
        m_lRecentlyWritten.erase(it);
    if (m_lRecentlyRead.size() > kRecentLimit)
        m_lRecentlyRead.pop_back();
}

void CacheVersion::startWriting()
{
    m_lRecentlyWritten.push_front(m_uCurrentChunk);
    if (m_lRecentlyWritten.size() > kRecentLimit)
        m_lRecentlyWritten.pop_back();
}

void CacheVersion::addDataSize(int64_t n)
{
    resize(m_uCurrentChunk + 1);
    if (m_vChunkSizes[m_uCurrentChunk] < 0)
        m_vChunkSizes[m_uCurrentChunk] = 0;
    m_vChunkSizes[m_uCurrentChunk] += n;
    m_iDownloaded += n;
}

void CacheVersion::resize(unsigned n)
{
    if (m_vChunkSizes.size() < n)
        m_vChunkSizes.resize(n, 0);
}

void CacheVersion::setLength(int64_t n, bool chunked)
{
    if (n < 0 || n == m_iLength)
        return;
    m_iLength = n;
    if (n == 0 || !chunked)
        return;
    unsigned needed = static_cast<unsigned>((n + m_iChunkSize - 1) / m_iChunkSize);
    if (needed < m_uChunkCount)
        QOVLOG_INFO(ms_pCacheLogger, "Too much data requested, reducing resource size from %dKB to %dKB",
                    static_cast<int>(static_cast<int64_t>(m_uChunkCount) * m_iChunkSize / 1024),
                    static_cast<int>(n / 1024));
    m_uChunkCount = needed;
    resize(needed);
}

bool CacheVersion::endWriting(bool chunked)
{
    if (m_iLength >= 0)
        return false;
    if (chunked) {
        int64_t current = m_uCurrentChunk < m_vChunkSizes.size() ? m_vChunkSizes[m_uCurrentChunk] : 0;
        if (current == m_iChunkSize)
            return false;
        m_iLength = static_cast<int64_t>(m_uChunkCount - 1) * m_iChunkSize + std::max<int64_t>(current, 0);
        QOVLOG_DEBUG(ms_pCacheLogger, "Updating resource length from downloaded file to %dKB (using chunk)",
                     static_cast<int>(m_iLength / 1024));
        return true;
    }
    m_iLength = m_iDownloaded;
    QOVLOG_DEBUG(ms_pCacheLogger, "Updating resource length from downloaded file to %dKB",
                 static_cast<int>(m_iLength / 1024));
    return true;
}

unsigned CacheVersion::chunkIndex(int64_t offset) const
{
    if (!m_vChunkSizes.empty() && offset < m_vChunkSizes[0])
        return 0;
    return static_cast<unsigned>(offset / m_iChunkSize);
}

int64_t CacheVersion::chunkStart() const
{
    return static_cast<int64_t>(m_uCurrentChunk) * m_iChunkSize;
}

int64_t CacheVersion::chunkStart(int64_t offset) const
{
    return offset / m_iChunkSize * m_iChunkSize;
}

bool CacheVersion::hasChunkAlready() const
{
    return m_uCurrentChunk < m_vChunkSizes.size() && m_vChunkSizes[m_uCurrentChunk] > 0;
}

void CacheVersion::queueChunk(unsigned i, bool extend)
{
    (void)extend;
    if (i >= m_vChunkSizes.size()) {
        // Beyond the table: wanted, but the table grows only with data that arrives. Growing it
        // to the target would record a length nobody sent (saved to the index) and let a far
        // seek allocate a table for data the source may never hold; a plain GET goes on up to
        // the queued chunk, and the waiting seek fails past the end once the end is known.
        if (std::find(m_qQueue.begin(), m_qQueue.end(), i) == m_qQueue.end())
            m_qQueue.push_back(i);
        return;
    }
    int64_t s = m_vChunkSizes[i];
    if (s == -1 || s >= m_iChunkSize || (s > 0 && i + 1 == m_vChunkSizes.size()) || i == m_uCurrentChunk)
        return;
    m_qQueue.push_back(i);
    m_vChunkSizes[i] = -1;
}

bool CacheVersion::nextQueuedChunk()
{
    while (!m_qQueue.empty()) {
        unsigned i = m_qQueue.front();
        m_qQueue.pop_front();
        if (i >= m_vChunkSizes.size() || m_vChunkSizes[i] > 0)
            continue;
        m_uCurrentChunk = i;
        m_vChunkSizes[i] = 0;
        return true;
    }
    return false;
}

bool CacheVersion::isDataAvailable(int64_t offset, bool convert)
{
    if (!m_bStarted || (m_iLength >= 0 && offset >= m_iLength))
        return false;
    int64_t s0 = m_vChunkSizes.empty() ? 0 : m_vChunkSizes[0];
    size_t n = m_vChunkSizes.size();
    bool ranged;  // step 3 of the test: look at the chunk of the offset
    if (convert && n <= 1) {
        if (!m_bConverted)
            return false;
        if (offset < s0)
            return true;
        ranged = false;
    } else {
        if (offset < s0)
            return true;
        ranged = n > 1;
    }
    if (ranged) {
        size_t i = static_cast<size_t>(offset / m_iChunkSize);
        if (i >= n)
            return false;
        if (offset % m_iChunkSize < m_vChunkSizes[i])
            return true;
    }
    if (offset >= 0)
        queueChunk(chunkOf(offset), false);
    return false;
}

std::string CacheVersion::chunkPath(unsigned i) const
{
    return m_strFolder + m_strPrefix + strfmt("%010u", i);
}

void CacheVersion::deleteChunk(unsigned i)
{
    if (i >= m_vChunkSizes.size() || m_vChunkSizes[i] <= 0)
        return;
    ::unlink(chunkPath(i).c_str());
    m_iDownloaded -= m_vChunkSizes[i];
    m_vChunkSizes[i] = 0;
}

int CacheVersion::deleteSomeFiles(int n)
{
    if (m_uChunkCount < 2 || n <= 0)
        return 0;
    int deleted = 0;
    auto recent = [](const std::list<unsigned>& l, unsigned i) { return std::find(l.begin(), l.end(), i) != l.end(); };
    for (unsigned k = m_uChunkCount; k >= 1 && deleted < n; --k) {
        unsigned i = (m_uCurrentChunk + k) % m_uChunkCount;
        if (i < m_vChunkSizes.size() && m_vChunkSizes[i] > 0 && !recent(m_lRecentlyWritten, i) &&
            !recent(m_lRecentlyRead, i)) {
            deleteChunk(i);
            ++deleted;
        }
    }
    return deleted;
}

void CacheVersion::deleteAllFiles()
{
    for (unsigned i = 0; i < m_vChunkSizes.size(); ++i)
        deleteChunk(i);
}

void CacheVersion::updateChunk(bool chunked)
{
    m_iDownloaded = 0;
    struct Found {
        unsigned index;
        int64_t size;
        std::string name;
    };
    std::vector<Found> files;
    if (DIR* d = ::opendir(m_strFolder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, m_strPrefix.c_str(), m_strPrefix.size()) != 0)
                continue;
            const char* digits = e->d_name + m_strPrefix.size();
            char* end = nullptr;
            unsigned long index = std::strtoul(digits, &end, 10);
            struct stat st {};
            // Only plain digits name a chunk ("....tmp" files of a conversion do not).
            if (end == digits || *end != '\0' || index >= 0x7fffffffUL ||
                ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            files.push_back({static_cast<unsigned>(index), static_cast<int64_t>(st.st_size), e->d_name});
        }
        ::closedir(d);
    }
    // The whole listing is read first: directory order is arbitrary, and whether a short chunk
    // is the last one can only be told once the highest index is known.
    for (const Found& f : files) {
        if (f.index >= m_uChunkCount) {
            m_uChunkCount = f.index + 1;
            resize(m_uChunkCount);
        }
    }
    int found = 0;
    int64_t lastSize = 0;
    std::string lastName;
    for (const Found& f : files) {
        QOVLOG_TRACE(ms_pCacheLogger, "Chunk %d found of size %d", static_cast<int>(f.index), static_cast<int>(f.size));
        bool last = f.index + 1 == m_uChunkCount;
        if ((last || f.size >= m_iChunkSize) && f.size <= m_iChunkSize) {
            m_vChunkSizes[f.index] = f.size;
            m_iDownloaded += f.size;
            ++found;
            if (last)
                lastSize = f.size;
        } else if (!chunked && f.index == 0) {
            m_vChunkSizes[0] = f.size;
            m_iDownloaded += f.size;
            ++found;
        } else {
            ::unlink((m_strFolder + f.name).c_str());
        }
        lastName = f.name;
    }
    if (chunked) {
        int64_t sum = static_cast<int64_t>(m_uChunkCount - 1) * m_iChunkSize + lastSize;
        if (m_iLength < 0) {
            m_iLength = sum;
            QOVLOG_DEBUG(ms_pCacheLogger, "Updating resource length to %d", static_cast<int>(m_iLength / 1024));
        } else if (lastSize > 0 && sum != m_iLength) {
            QOVLOG_WARN(ms_pCacheLogger, "Resource length do not match chunk sizes %u != %u",
                        static_cast<unsigned>(m_iLength / 1024), static_cast<unsigned>(sum / 1024));
            // A last chunk cut short by a crash would read as complete: drop it so that it is
            // fetched again rather than served torn.
            unsigned li = m_uChunkCount - 1;
            int64_t expected = m_iLength - static_cast<int64_t>(li) * m_iChunkSize;
            if (expected != m_vChunkSizes[li])
                deleteChunk(li);
        }
    }
    if (!chunked && m_iDownloaded != m_iLength) {
        if (!lastName.empty())
            ::unlink((m_strFolder + lastName).c_str());
        m_vChunkSizes[0] = 0;
        m_iDownloaded = 0;
    }
    QOVLOG_DEBUG(ms_pCacheLogger, "Found %d/%u chunk for a size of %li/%liKB while cheking %s", found,
                 static_cast<unsigned>(m_vChunkSizes.size()), static_cast<long>(m_iDownloaded / 1024),
                 static_cast<long>(m_iLength / 1024), m_strPrefix.c_str());
}
