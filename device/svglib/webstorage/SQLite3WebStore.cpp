/*
 * Keeps one origin's key/value pairs in a SQLite file, with the write time of each in
 * microseconds. The constructor does the setup in a fixed order: folder, file, quota, schema
 * migration, then the prepared statements. Each operation then takes the store's lock, binds its
 * arguments to its own statement, steps it and resets it on the way out. A statement pointer that
 * is still null marks an operation that cannot run, so a store that failed to open reads as empty
 * instead of crashing.
 */
#include "device/svglib/webstorage/SQLite3WebStore.h"

#include "device/svglib/dom/LoggerName.h"
#include "utils/AppPaths.h"
#include "utils/QOVError.h"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace svg {

namespace {

const char* const kCreate = "CREATE TABLE IF NOT EXISTS WEBSTORAGE ( KEY TEXT PRIMARY KEY, VALUE TEXT, TIMESTAMP "
                            "INTEGER DEFAULT -1 )";

const qovlog::LoggerPtr& scriptLog()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(JSCRIPT));
    return s_log;
}

// A statement that may be missing (its prepare failed, or the file did not open), reset after use.
struct Used {
    SQLite3DB& db;
    sqlite3_stmt* stmt;
    // Runs on every return path. The operations declare their Used after the lock guard, so the
    // statement is reset while the store's lock is still held.
    ~Used() { db.reset(stmt); }
};

} // namespace

std::string SQLite3WebStore::directory()
{
    return qovInitialDir() + "webstorage";
}

std::string SQLite3WebStore::fileName(const URI::Origin& origin)
{
    if (origin.getScheme() == "qov")
        return "local.db";
    static const char kHex[] = "0123456789ABCDEF";
    std::string name = origin.getScheme() + "_";
    // The byte is taken as unsigned so that the shifts below give table indexes from 0 to 15. A
    // "/" (0x2F) becomes "%2F". "%" itself becomes "%25", so a host that already contains "%2F"
    // cannot share a file with one that contains "/".
    for (unsigned char c : origin.getHostName()) {
        if (c == '/' || c == '%' || c < 0x20 || c > 0x7E) {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        } else {
            name += static_cast<char>(c);
        }
    }
    // For example, https, example.com and 443 give "https_example.com_443.db", so two ports of one
    // host get separate files.
    if (origin.getScheme() == "http" || origin.getScheme() == "https") {
        name += '_'; // appended apart: GCC 12 warns falsely (-Wrestrict) on "_" + a temporary at -O3
        name += std::to_string(origin.getPort());
    }
    return name + ".db";
}

SQLite3WebStore::SQLite3WebStore(const URI::Origin& origin, WebStorageArea area, uint32_t quota)
    : WebStore(origin, area), SQLite3DB(scriptLog())
{
    const std::string dir = directory();
    // A folder left by an earlier run is the normal case. Other errors are only logged here, and
    // the open below then decides whether the store works.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        QOVLOG_ERROR(m_pLogger, "%s",
                     QOVError::convertAPRError(errno, "Failed creating webstorage directory.").what());
    m_strPath = dir + "/" + fileName(origin);
    if (!open(m_strPath, "WAL", "NORMAL", 10000)) {
        QOVLOG_ERROR(m_pLogger, "Failed to open webstorage db.");
        return;
    }
    if (quota)
        setQuota(quota);
    // Holds for any file stamped below kUserVersion, a new one included. The steps inside must
    // therefore suit both an empty file and one with an older table.
    if (getUserVersion() <= kUserVersion - 1) {
        int tables = 0;
        if (sqlite3_stmt* count =
                prepare("SELECT COUNT(*) FROM SQLITE_MASTER WHERE TYPE='table' AND NAME='WEBSTORAGE'", false)) {
            if (step(count, "webstorage table count"))
                column(count, 0, tables);
            finalize(count);
        }
        // Only an existing table needs the column, since kCreate already includes it. The outcome
        // is not tested, so a table that already has TIMESTAMP does not stop the migration.
        if (tables != 0)
            execi("ALTER TABLE WEBSTORAGE ADD COLUMN TIMESTAMP INTEGER DEFAULT -1");
        // The version is written last, so a migration that stops earlier is tried again at the
        // next open.
        if (!exec(kCreate) || !setUserVersion(kUserVersion)) {
            close();
            return;
        }
    }
    m_pLength = prepare("SELECT COUNT(*) FROM WEBSTORAGE", true);
    m_pKey = prepare("SELECT KEY FROM WEBSTORAGE ORDER BY KEY LIMIT 1 OFFSET ?", true);
    m_pGet = prepare("SELECT VALUE, TIMESTAMP FROM WEBSTORAGE WHERE KEY IS ?", true);
    m_pSet = prepare("INSERT OR REPLACE INTO WEBSTORAGE ( KEY, VALUE, TIMESTAMP ) VALUES ( ?, ?, ? )", true);
    m_pRemove = prepare("DELETE FROM WEBSTORAGE WHERE KEY IS ?", true);
    m_pClear = prepare("DELETE FROM WEBSTORAGE", true);
    m_pEnumerate = prepare("SELECT KEY, VALUE, TIMESTAMP FROM WEBSTORAGE", true);
    m_pList = prepare("SELECT KEY FROM WEBSTORAGE", true);
}

SQLite3WebStore::~SQLite3WebStore()
{
    close();
}

int SQLite3WebStore::length()
{
    std::lock_guard<QOVMutex> hold(*this);
    if (!m_pLength)
        return 0;
    Used u{*this, m_pLength};
    int n = 0;
    if (!step(m_pLength, "webstorage length") || !column(m_pLength, 0, n) || n < 0)
        return 0;
    return n;
}

bool SQLite3WebStore::key(int index, std::string& key)
{
    std::lock_guard<QOVMutex> hold(*this);
    if (!m_pKey)
        return false;
    Used u{*this, m_pKey};
    // The offset counts from 0 in key order, so index 0 is the smallest key. An index past the
    // last row yields no row and hence false.
    return bind(m_pKey, 1, index) && step(m_pKey, "webstorage key") && column(m_pKey, 0, key);
}

bool SQLite3WebStore::get(const std::string& key, std::string& value, std::chrono::microseconds& timestamp)
{
    std::lock_guard<QOVMutex> hold(*this);
    if (!m_pGet)
        return false;
    Used u{*this, m_pGet};
    int64_t ts = -1;
    if (!bind(m_pGet, 1, key) || !step(m_pGet, "webstorage get") || !column(m_pGet, 0, value) ||
        !column(m_pGet, 1, ts))
        return false;
    timestamp = std::chrono::microseconds(ts);
    return true;
}

bool SQLite3WebStore::set(const std::string& key, const std::string& value, std::chrono::microseconds timestamp)
{
    std::lock_guard<QOVMutex> hold(*this);
    if (!m_pSet)
        return false;
    Used u{*this, m_pSet};
    if (!bind(m_pSet, 1, key) || !bind(m_pSet, 2, value) ||
        !bind(m_pSet, 3, static_cast<int64_t>(timestamp.count())))
        return false;
    return commit(m_pSet, "webstorage set");
}

bool SQLite3WebStore::remove(const std::string& key)
{
    std::lock_guard<QOVMutex> hold(*this);
    if (!m_pRemove)
        return false;
    Used u{*this, m_pRemove};
    return bind(m_pRemove, 1, key) && commit(m_pRemove, "webstorage remove");
}

bool SQLite3WebStore::clear()
{
    std::lock_guard<QOVMutex> hold(*this);
    if (!m_pClear)
        return false;
    Used u{*this, m_pClear};
    return commit(m_pClear, "webstorage clear");
}

void SQLite3WebStore::enumerate(EnumerateCallback& cb)
{
    std::lock_guard<QOVMutex> hold(*this);
    if (!m_pEnumerate)
        return;
    Used u{*this, m_pEnumerate};
    std::string k, v;
    int64_t ts = -1;
    while (step(m_pEnumerate, "webstorage enumerate")) {
        if (!column(m_pEnumerate, 0, k) || !column(m_pEnumerate, 1, v) || !column(m_pEnumerate, 2, ts))
            break;
        // The callback runs with the store's lock held and the statement in the middle of its
        // rows, so a slow callback holds up every other user of the store.
        cb.item(k, v, std::chrono::microseconds(ts));
    }
}

bool SQLite3WebStore::list(std::vector<std::string>& keys)
{
    std::lock_guard<QOVMutex> hold(*this);
    keys.clear();
    // Without a statement the store counts as empty: the caller gets true and a cleared list.
    if (!m_pList)
        return true;
    Used u{*this, m_pList};
    std::string k;
    while (step(m_pList, "webstorage list") && column(m_pList, 0, k))
        keys.push_back(k);
    return true;
}

} // namespace svg
