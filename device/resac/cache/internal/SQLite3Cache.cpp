/*
 * Keeps the index of the disk cache in an SQLite file: one row per resource name, and an info
 * table with a layout version and a clean shutdown mark. Opening prepares the statements once; the
 * methods then bind, step and reset them. A null statement pointer means that its operation is
 * unavailable, which is how a closed or read-only index turns calls down. The methods that insert,
 * update or delete rows take m_lock themselves, as does reopen, while lookups and scans do not.
 */
#include "device/resac/cache/internal/SQLite3Cache.h"

#include "device/resac/Resource.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

const qovlog::LoggerPtr SQLite3Cache::ms_pCacheLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_CACHE));

namespace {
const char* const kGetInfo = "SELECT value FROM info WHERE PROPERTY IS ?";
const char* const kCreateInfo = "CREATE TABLE IF NOT EXISTS info ( property TEXT PRIMARY KEY, value TEXT )";
const char* const kCreateCache =
    "CREATE TABLE cache ( name TEXT PRIMARY KEY, version INT(16), etag TEXT, mimetype TEXT, partial INT(2), "
    "length INT(64), checktime INT(64), modtime INT(64), cachetime INT(64) )";
}  // namespace

SQLite3Cache::SQLite3Cache(const std::string& folder) : SQLite3DB(ms_pCacheLogger), m_strFolder(folder)
{
    openIndex();
}

bool SQLite3Cache::reopen()
{
    std::lock_guard<std::mutex> g(m_lock);
    // A writable index is left alone; m_pGetVersion, the last statement prepareReads makes, stands
    // for a complete set.
    if (isOpen() && !m_bReadOnly)
        return m_pGetVersion != nullptr;
    if (m_bReadOnly) {
        // A file that still refuses writes keeps the read-only index serving, without a close,
        // an open and a check of every page at each look.
        const int fd = ::open((m_strFolder + "cache.db").c_str(), O_WRONLY | O_CLOEXEC);
        // The probe has no O_CREAT, so a missing file counts as a refusal too and is not created
        // empty.
        if (fd < 0)
            return false;
        ::close(fd);
    }
    // Both calls run under m_lock, which is not recursive, so neither they nor getProperty and
    // setProperty may take it.
    closeIndex();
    openIndex();
    return isOpen() && !m_bReadOnly && m_pGetVersion != nullptr;
}

void SQLite3Cache::closeIndex()
{
    // m_pAll is the one statement prepared with false, and it is finalized by hand while the
    // connection is still open.
    if (m_pAll != nullptr)
        finalize(m_pAll);
    m_pAll = nullptr;
    close();
    // Cleared after the close, so that later calls find no statement and fail instead of stepping
    // a dead one.
    m_pGetInfo = m_pSetInfo = m_pCount = m_pSize = m_pOldFiles = m_pUpdate = m_pNew = m_pDelete = m_pCheck = m_pGet =
        m_pGetVersion = nullptr;
    m_bReadOnly = false;
}

void SQLite3Cache::openIndex()
{
    m_iOpenFault = 0;
    // The manager reports a failing storage once, for the index and the chunk files together.
    setStorageFaultsReported(true);
    // The manager's connection is the only one: exclusive, so that the WAL index is heap memory
    // and a cache folder that stops being writable fails statements instead of faulting the
    // mapped "-shm" pages (SIGBUS).
    if (!open(m_strFolder + "cache.db", "WAL", "NORMAL", -1, true)) {
        // A file or a folder that refuses writes (an exclusive lock, a WAL file) is a storage
        // fault, no reason to give up what is stored. Read-only and exclusive do not go
        // together (the lock is a write lock), and a shared WAL index would be a "-shm" map:
        // the file is read as immutable, which it is while this connection is its only user
        // and cannot write it (what a WAL left by a crash holds past its last checkpoint is not
        // seen until then).
        const int fault = lastError();
        // With any other error the index stays closed and m_iOpenFault stays 0, so a nonzero value
        // there always means a storage fault.
        if (!isStorageFault(fault))
            return;
        m_iOpenFault = fault;
        // This may still leave the index closed; m_iOpenFault keeps the first error either way.
        openReadOnlyIndex();
        return;
    }
    if (!exec(kCreateInfo)) {
        close();
        QOVLOG_WARN(ms_pCacheLogger, "Creation of info table failed. Cache disabled.");
        return;
    }
    // SQLite resolves table names when it prepares, so the info table must exist by now.
    m_pGetInfo = prepare(kGetInfo, true);
    m_pSetInfo = prepare("INSERT OR REPLACE INTO info VALUES ( ?, ? )", true);
    int64_t version = 0;
    // A missing version row and a version other than 1 are treated alike: the cache table has to
    // be created.
    if (getProperty("version", version) && version == 1) {
        int64_t clean = 0;
        if (!getProperty("cleanstate", clean) || clean == 0)
            QOVLOG_WARN(ms_pCacheLogger, "Cache database not in clean state, cleaning in progress.");
    } else {
        setProperty("version", 1);
        QOVLOG_WARN(ms_pCacheLogger, "Cache database not found, creeating database");
        if (!exec(kCreateCache)) {
            close();
            // The close ended the connection these two belong to; the other statements are not
            // prepared yet.
            m_pGetInfo = m_pSetInfo = nullptr;
            QOVLOG_WARN(ms_pCacheLogger, "Creation of cache table failed. Cache disabled.");
            return;
        }
    }
    // Stays 0 while the index is open for writing. The destructor sets it to 1, so a crash leaves
    // 0 behind and the next open logs the warning.
    setProperty("cleanstate", 0);
    prepareReads();
    // Rows come with the longest unchecked first, so a small limit picks the stalest ones.
    m_pOldFiles = prepare(
        "SELECT ROWID, name, version, etag, partial, length FROM cache WHERE checktime<? ORDER BY checktime LIMIT ?",
        true);
    m_pUpdate = prepare("UPDATE cache SET version=?, etag=?, partial=?, length=?, checktime=?, cachetime=?, modtime=?, "
                        "mimetype=? WHERE ROWID=?",
                        true);
    // A new row is a placeholder with version 0 and no length until updateCache fills it. The name
    // is the primary key, so a second insert of the same name fails.
    m_pNew = prepare("INSERT INTO cache ( name, version, etag, partial, length, checktime, cachetime, modtime, "
                     "mimetype ) VALUES ( ?, 0, '', 0, 0, 0, 0, 0, '' )",
                     true);
    m_pDelete = prepare("DELETE FROM cache WHERE ROWID IS ?", true);
    m_pCheck = prepare("SELECT ROWID FROM cache WHERE name IS ?", true);
}

// Lookups and the full scan work on such an index. The statements for inserting, updating,
// deleting and listing old files stay null, so those calls fail without reaching the file.
void SQLite3Cache::openReadOnlyIndex()
{
    if (!openReadOnly(m_strFolder + "cache.db"))
        return;
    m_bReadOnly = true;
    m_pGetInfo = prepare(kGetInfo, true);
    int64_t version = 0;
    // The info table is not created here, so a file without one also ends up closed.
    if (!getProperty("version", version) || version != 1) {
        // Nothing this cache stored can be read from it.
        closeIndex();
        return;
    }
    prepareReads();
}

void SQLite3Cache::prepareReads()
{
    m_pCount = prepare("SELECT COUNT(*) FROM cache", true);
    m_pSize = prepare("SELECT TOTAL(length) FROM cache", true);
    m_pGet = prepare("SELECT ROWID, version, etag, partial, length, checktime, cachetime, modtime, mimetype FROM cache "
                     "WHERE name IS ?",
                     true);
    m_pGetVersion = prepare("SELECT version, checktime, name, partial FROM cache WHERE ROWID IS ?", true);
}

SQLite3Cache::~SQLite3Cache()
{
    // Must come before closeIndex, which drops the statement it needs. On a read-only index that
    // statement is null and the mark stays as it was.
    if (isOpen())
        setProperty("cleanstate", 1);
    closeIndex();
}

bool SQLite3Cache::getProperty(const char* name, int64_t& value)
{
    if (m_pGetInfo == nullptr || !bind(m_pGetInfo, 1, name)) {
        reset(m_pGetInfo);
        return false;
    }
    // The column is read before the reset, because SQLite gives up the current row there.
    bool ok = step(m_pGetInfo, "info") && column(m_pGetInfo, 0, value);
    reset(m_pGetInfo);
    return ok;
}

bool SQLite3Cache::setProperty(const char* name, int64_t value)
{
    if (m_pSetInfo == nullptr || !bind(m_pSetInfo, 1, name) || !bind(m_pSetInfo, 2, value)) {
        reset(m_pSetInfo);
        return false;
    }
    return commit(m_pSetInfo, "info");
}

// The outputs count only when this returns true: a failure can leave some of them filled and the
// times unscaled. Check and modification times are returned in nanoseconds, the caching time in
// microseconds as stored.
bool SQLite3Cache::getCache(const std::string& key, int64_t& id, int& version, std::string& etag, int& partial,
                            int64_t& length, int64_t& checkTime, int64_t& cachingTime, int64_t& modifiedTime,
                            std::string& mimeType)
{
    if (m_pGet == nullptr || !bind(m_pGet, 1, key)) {
        reset(m_pGet);
        return false;
    }
    bool ok = step(m_pGet, "getCache") && column(m_pGet, 0, id) && column(m_pGet, 1, version) &&
              column(m_pGet, 2, etag) && column(m_pGet, 3, partial) && column(m_pGet, 4, length) &&
              column(m_pGet, 5, checkTime) && column(m_pGet, 6, cachingTime) && column(m_pGet, 7, modifiedTime) &&
              column(m_pGet, 8, mimeType);
    reset(m_pGet);
    if (ok) {
        checkTime *= 1000;
        modifiedTime *= 1000;
    }
    return ok;
}

void SQLite3Cache::deleteCache(int64_t id)
{
    // Negative ids never name a stored row: newCache returns -1 on failure, and nextTemporaryId
    // counts downwards.
    if (id < 0)
        return;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_pDelete == nullptr || !bind(m_pDelete, 1, id)) {
        reset(m_pDelete);
        return;
    }
    commit(m_pDelete, "deleteCache");
}

// Only binds; getOldFilesNext does the stepping and should be called until it returns false, which
// also resets the statement. The comparison is strict and in microseconds: 5000999 becomes 5000,
// so a row checked at 5000 is not listed. SQLite takes a negative limit as no limit.
bool SQLite3Cache::getOldFilesStart(int64_t beforeNanos, int limit)
{
    if (m_pOldFiles == nullptr || !bind(m_pOldFiles, 1, beforeNanos / 1000) || !bind(m_pOldFiles, 2, limit)) {
        reset(m_pOldFiles);
        QOVLOG_ERROR(ms_pCacheLogger, "getOldFilesStart() failed");
        return false;
    }
    return true;
}

bool SQLite3Cache::getOldFilesNext(int64_t& id, std::string& name, int& version, std::string& etag, int& partial,
                                   int64_t& length)
{
    if (m_pOldFiles == nullptr)
        return false;
    // The end of the rows and a failed step look the same to the caller.
    if (!step(m_pOldFiles, "getOldFilesNext")) {
        reset(m_pOldFiles);
        return false;
    }
    if (!(column(m_pOldFiles, 0, id) && column(m_pOldFiles, 1, name) && column(m_pOldFiles, 2, version) &&
          column(m_pOldFiles, 3, etag) && column(m_pOldFiles, 4, partial) && column(m_pOldFiles, 5, length))) {
        QOVLOG_ERROR(ms_pCacheLogger, "getOldFilesNext() failed");
        reset(m_pOldFiles);
        return false;
    }
    return true;
}

// Inserts the row, then looks its id up by name under the same lock, so no deleteCache can come
// between. Returns -1 on failure, also when the key already has a row.
int64_t SQLite3Cache::newCache(const std::string& key)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_pNew == nullptr || !bind(m_pNew, 1, key)) {
        reset(m_pNew);
        return -1;
    }
    if (!commit(m_pNew, "newCache()::NewCacheStmt"))
        return -1;
    if (m_pCheck == nullptr || !bind(m_pCheck, 1, key)) {
        reset(m_pCheck);
        return -1;
    }
    int64_t id = -1;
    if (!step(m_pCheck, "newCache():CheckCacheStmt") || !column(m_pCheck, 0, id))
        id = -1;
    reset(m_pCheck);
    return id;
}

// Replaces every field but the name. Nanoseconds are cut to microseconds: a check time of 1234567
// is stored as 1234 and read back as 1234000, so compare times at that precision. An id without a
// row is no error to SQLite.
bool SQLite3Cache::updateCache(int64_t id, int version, const std::string& etag, int partial, int64_t length,
                               int64_t checkNanos, int64_t cachingMicros, int64_t modNanos, const std::string& mime)
{
    std::lock_guard<std::mutex> g(m_lock);
    sqlite3_stmt* s = m_pUpdate;
    if (s == nullptr || !bind(s, 1, version) || !bind(s, 2, etag) || !bind(s, 3, partial) || !bind(s, 4, length) ||
        !bind(s, 5, checkNanos / 1000) || !bind(s, 6, cachingMicros) || !bind(s, 7, modNanos / 1000) ||
        !bind(s, 8, mime) || !bind(s, 9, id)) {
        reset(s);
        return false;
    }
    return commit(s, "updateCache");
}

// An empty table gives 0, a failure -1.
int64_t SQLite3Cache::count()
{
    int64_t n = -1;
    if (m_pCount == nullptr || !step(m_pCount, "count") || !column(m_pCount, 0, n))
        n = -1;
    reset(m_pCount);
    return n;
}

int64_t SQLite3Cache::totalSize()
{
    // TOTAL yields a floating point value, and 0.0 for an empty table where SUM would give NULL.
    // Sums are exact up to 2^53 bytes.
    double total = -1;
    if (m_pSize == nullptr || !step(m_pSize, "size") || !column(m_pSize, 0, total))
        total = -1;
    reset(m_pSize);
    return static_cast<int64_t>(total);
}

// Looks up by row id, where getCache goes by name; the check time is scaled to nanoseconds only on
// success.
bool SQLite3Cache::getVersion(int64_t id, int& version, int64_t& checkNanos, std::string& name, int& partial)
{
    if (m_pGetVersion == nullptr || !bind(m_pGetVersion, 1, id)) {
        reset(m_pGetVersion);
        return false;
    }
    bool ok = step(m_pGetVersion, "getVersion") && column(m_pGetVersion, 0, version) &&
              column(m_pGetVersion, 1, checkNanos) && column(m_pGetVersion, 2, name) &&
              column(m_pGetVersion, 3, partial);
    reset(m_pGetVersion);
    if (ok)
        checkNanos *= 1000;
    return ok;
}

int64_t SQLite3Cache::nextTemporaryId()
{
    std::lock_guard<std::mutex> g(m_lock);
    // Hands out the current value and then steps down, so after -5 comes -6 and no id repeats.
    return m_iNextTemporaryId--;
}

bool SQLite3Cache::readAllStart()
{
    // Prepared at the first scan and kept for later ones until closeIndex. m_pGet shows that an
    // index is open, read-only or not.
    if (m_pAll == nullptr && m_pGet != nullptr)
        m_pAll = prepare("SELECT ROWID, name, version, etag, mimetype, partial, length, checktime, modtime, cachetime "
                         "FROM cache",
                         false);
    return m_pAll != nullptr;
}

bool SQLite3Cache::readAllNext(Row& r)
{
    // Needs a readAllStart that returned true. The reset at the end lets the next scan begin at
    // the first row.
    if (!step(m_pAll, "visitAll")) {
        reset(m_pAll);
        return false;
    }
    // The indexes follow the SELECT in readAllStart, whose column order differs from that of
    // getCache.
    column(m_pAll, 0, r.id);
    column(m_pAll, 1, r.name);
    column(m_pAll, 2, r.version);
    column(m_pAll, 3, r.etag);
    column(m_pAll, 4, r.mime);
    column(m_pAll, 5, r.partial);
    column(m_pAll, 6, r.length);
    column(m_pAll, 7, r.checkNanos);
    column(m_pAll, 8, r.modNanos);
    column(m_pAll, 9, r.cachingMicros);
    r.checkNanos *= 1000;
    r.modNanos *= 1000;
    return true;
}
