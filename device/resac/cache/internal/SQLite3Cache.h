// SQLite3Cache: the disk cache's index "cache.db" (rows per entry, info properties) with its
// prepared statements. Owned by the cache manager. Never throws; every value goes through bound
// parameters. m_lock guards the statements used from several threads and the temporary ids.
#pragma once

#include "utils/SQLite3DB.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct sqlite3_stmt;

class SQLite3Cache : public SQLite3DB {
public:
    // `folder` ends with "/". Failures are logged; the statements then stay null. An index
    // that cannot be opened for writing (a storage fault: the file or the folder read-only) is
    // opened for reading only, so that what is whole on disk is still served; openFault() then
    // names the fault.
    explicit SQLite3Cache(const std::string& folder);
    // Opens the index for writing after it could not be (a storage that did not take writes);
    // true when it is open for writing. Until the file takes writes, a read-only index stays
    // as it is. Takes m_lock; the caller keeps readers of the statements away.
    bool reopen();
    // Open for reading only: every write is refused here, before SQLite (rows are never
    // rewritten, no row is made or deleted).
    bool readOnly() const { return m_bReadOnly; }
    // The storage fault (an SQLite code) that kept the index from being opened for writing at
    // the last open; 0 when it was.
    int openFault() const { return m_iOpenFault; }
    // Records the clean state, then closes.
    ~SQLite3Cache() override;

    bool getProperty(const char* name, int64_t& value);
    bool setProperty(const char* name, int64_t value);

    bool getCache(const std::string& key, int64_t& id, int& version, std::string& etag, int& partial,
                  int64_t& length, int64_t& checkTime, int64_t& cachingTime, int64_t& modifiedTime,
                  std::string& mimeType);
    void deleteCache(int64_t id);
    bool getOldFilesStart(int64_t beforeNanos, int limit);
    bool getOldFilesNext(int64_t& id, std::string& name, int& version, std::string& etag, int& partial,
                         int64_t& length);
    // Inserts a row for the key and returns its id; -1 on failure. Takes m_lock.
    int64_t newCache(const std::string& key);
    // Writes an entry back (times in ns, converted to µs). Takes m_lock.
    bool updateCache(int64_t id, int version, const std::string& etag, int partial, int64_t length,
                     int64_t checkNanos, int64_t cachingMicros, int64_t modNanos, const std::string& mime);
    // -1 when unreadable.
    int64_t count();
    int64_t totalSize();
    // Row by id for the start-up scan; false when there is none or the index cannot answer
    // (then lastError() is set).
    bool getVersion(int64_t id, int& version, int64_t& checkNanos, std::string& name, int& partial);
    // Temporary (negative) id for an entry kept out of the index. Takes m_lock.
    int64_t nextTemporaryId();

    struct Row {
        int64_t id;
        std::string name, etag, mime;
        int version, partial;
        int64_t length, checkNanos, modNanos, cachingMicros;
    };
    // Every row, for the cache log.
    template <class F>
    void visitRows(F f);
    bool readAllStart();
    bool readAllNext(Row& row);

    std::mutex m_lock;  // guards the statements and m_iNextTemporaryId

    static const qovlog::LoggerPtr ms_pCacheLogger;

private:
    void openIndex();
    // Read-only: the statements that read, when the file is an index of this version.
    void openReadOnlyIndex();
    // The statements that read rows (count, size, by key, by id).
    void prepareReads();
    // Finalises the statements and closes the connection; every statement pointer is null after.
    void closeIndex();

    std::string m_strFolder;
    int64_t m_iNextTemporaryId = -1;
    std::atomic<bool> m_bReadOnly{false}; // changed by opens only (manager thread, cache lock)
    int m_iOpenFault = 0;
    sqlite3_stmt* m_pGetInfo = nullptr;
    sqlite3_stmt* m_pSetInfo = nullptr;
    sqlite3_stmt* m_pCount = nullptr;
    sqlite3_stmt* m_pSize = nullptr;
    sqlite3_stmt* m_pOldFiles = nullptr;
    sqlite3_stmt* m_pUpdate = nullptr;
    sqlite3_stmt* m_pNew = nullptr;
    sqlite3_stmt* m_pDelete = nullptr;
    sqlite3_stmt* m_pCheck = nullptr;
    sqlite3_stmt* m_pGet = nullptr;
    sqlite3_stmt* m_pGetVersion = nullptr;
    sqlite3_stmt* m_pAll = nullptr;
};

template <class F>
void SQLite3Cache::visitRows(F f)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!readAllStart())
        return;
    Row r;
    while (readAllNext(r))
        f(r);
}
