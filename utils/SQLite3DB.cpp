#include "utils/SQLite3DB.h"

#include "utils/StringUtils.h"
#include "utils/URI.h"
#include "utils/internal/SQLiteModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {
// SQLite's calls, on paths that hold a connection or a statement (open obtained the table).
const qov::SQLiteModule& lite()
{
    return *qov::sqliteModule();
}

// The file is there but is no database SQLite can read.
bool broken(int code)
{
    return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT;
}

bool isOneOf(const std::string& s, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (s == n)
            return true;
    return false;
}
} // namespace

SQLite3DB::SQLite3DB(const qovlog::LoggerPtr& logger) : m_pLogger(logger) {}

SQLite3DB::~SQLite3DB()
{
    (void)close();
}

const char* SQLite3DB::codeName(int code)
{
    static const char* const names[] = {
        "SQLITE_OK",       "SQLITE_ERROR",      "SQLITE_INTERNAL", "SQLITE_PERM",      "SQLITE_ABORT", "SQLITE_BUSY",
        "SQLITE_LOCKED",   "SQLITE_NOMEM",      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR", "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",       "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",  "SQLITE_EMPTY", "SQLITE_SCHEMA",
        "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT", "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS", "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE",      "SQLITE_NOTADB",
    };
    if (code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]))
        return names[code];
    if (code == SQLITE_ROW)
        return "SQLITE_ROW";
    if (code == SQLITE_DONE)
        return "SQLITE_DONE";
    return "Unknwon Error"; // the system's own text: log readers match it
}

void SQLite3DB::logSQLiteError(int code, const char* context, const char* message)
{
    std::string text = codeName(code);
    const char* detail = message;
    if (detail == nullptr && m_pDB != nullptr)
        detail = lite().sqlite3_errmsg(m_pDB);
    if (detail != nullptr) {
        text += " (";
        text += detail;
        text += ")";
    }
    if (context != nullptr)
        text = std::string(context) + " returned " + text;
    m_iLastError = code;
    if (m_bHold)
        m_vHeld.push_back(text);
    else if (m_bQuiet || (m_bFaultsReported && isStorageFault(code)))
        QOVLOG_DEBUG(m_pLogger, "%s", text.c_str());
    else
        QOVLOG_ERROR(m_pLogger, "%s", text.c_str());
}

bool SQLite3DB::isStorageFault(int code)
{
    switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

bool SQLite3DB::open(const std::string& path, const std::string& journalMode, const std::string& syncMode,
                     int busyTimeoutMS, bool exclusive)
{
    // Checked names only: they are pasted into the PRAGMA texts below.
    if (!isOneOf(journalMode, {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"}) ||
        !isOneOf(syncMode, {"OFF", "NORMAL", "FULL"}))
        return false;
    if (!close())
        return false;
    // SQLite joins the process with the first database that opens.
    if (!qov::sqliteModule()) {
        QOVLOG_ERROR(m_pLogger, "Cannot open '%s': the SQLite module is not available", path.c_str());
        return false;
    }
    bool damaged = false;
    m_bHold = true;
    m_vHeld.clear();
    const bool ok = openOnce(path, journalMode, syncMode, busyTimeoutMS, exclusive, damaged);
    m_bHold = false;
    std::vector<std::string> held;
    held.swap(m_vHeld);
    if (ok || !damaged) {
        // Quiet: the owner reported the fault already and opens again until it is gone; an
        // owner that reports storage faults itself reports an open that failed with one.
        const bool own = !ok && m_bFaultsReported && isStorageFault(m_iLastError);
        for (const std::string& line : held)
            if (m_bQuiet || own)
                QOVLOG_DEBUG(m_pLogger, "%s", line.c_str());
            else
                QOVLOG_ERROR(m_pLogger, "%s", line.c_str());
        return ok;
    }
    // A database nobody can read would fail every start the same way: the file is kept for a
    // person to look at, and the owner starts over with an empty one.
    std::string aside;
    const std::string why = held.empty() ? "not a database" : held.front();
    if (!setAside(path, aside)) {
        const int error = errno;
        QOVLOG_ERROR(m_pLogger, "Database '%s' cannot be read (%s) and cannot be set aside: %s", path.c_str(),
                     why.c_str(), std::strerror(error));
        // A folder that refuses the rename is storage that refuses writes: a fault for an owner
        // that waits for its storage, not one of the file's content.
        if (error == EROFS || error == EACCES || error == EPERM)
            m_iLastError = SQLITE_CANTOPEN;
        return false;
    }
    QOVLOG_WARN(m_pLogger, "Database '%s' cannot be read (%s): set aside as '%s', a new one is made", path.c_str(),
                why.c_str(), aside.c_str());
    return openOnce(path, journalMode, syncMode, busyTimeoutMS, exclusive, damaged);
}

bool SQLite3DB::openOnce(const std::string& path, const std::string& journalMode, const std::string& syncMode,
                         int busyTimeoutMS, bool exclusive, bool& damaged)
{
    damaged = false;
    m_iLastError = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        damaged = true;
        m_vHeld.push_back("not a file");
        return false;
    }
    auto fail = [this] {
        dropFailed();
        return false;
    };
    sqlite3* db = nullptr;
    const int rc = lite().sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    m_pDB = db; // so that the log line carries the connection's error text
    if (rc != SQLITE_OK) {
        logSQLiteError(rc, "sqlite3_open_v2", nullptr);
        damaged = broken(rc);
        return fail();
    }
    lite().sqlite3_busy_timeout(m_pDB, busyTimeoutMS);
    // Before the first access: once in WAL mode, the WAL index stays where it was first made.
    if (exclusive && !exec("PRAGMA locking_mode = EXCLUSIVE"))
        return fail();
    // The first statement reads the file's header: a file that is not a database fails here.
    if (!exec(strfmt("PRAGMA journal_mode = %s", journalMode.c_str())) ||
        !exec(strfmt("PRAGMA synchronous = %s", syncMode.c_str()))) {
        damaged = broken(m_iLastError);
        return fail();
    }
    return checkAndPrepare(damaged) || fail();
}

bool SQLite3DB::checkAndPrepare(bool& damaged)
{
    // Pages past the first are read only by later statements: a quick check of every page now,
    // so that a damaged file is found at open rather than by each statement of the run.
    static const char* const kCheck = "PRAGMA quick_check(1)";
    sqlite3_stmt* check = prepare(kCheck, false);
    if (check == nullptr) {
        damaged = broken(m_iLastError);
        return false;
    }
    std::string verdict;
    m_iLastError = 0;
    const bool row = step(check, kCheck) && column(check, 0, verdict);
    const int stepCode = m_iLastError;
    lite().sqlite3_finalize(check);
    if (!row || verdict != "ok") {
        if (row)
            m_vHeld.push_back(verdict);
        damaged = row || broken(stepCode);
        return false;
    }
    m_pBegin = prepare("BEGIN TRANSACTION", true);
    m_pCommit = prepare("COMMIT", true);
    m_pRollback = prepare("ROLLBACK", true);
    return m_pBegin != nullptr && m_pCommit != nullptr && m_pRollback != nullptr;
}

bool SQLite3DB::openReadOnly(const std::string& path)
{
    if (!close())
        return false;
    if (!qov::sqliteModule()) {
        QOVLOG_ERROR(m_pLogger, "Cannot open '%s': the SQLite module is not available", path.c_str());
        return false;
    }
    m_iLastError = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A WAL holds what was written since its last checkpoint (everything, after a crash of a
    // connection that never checkpointed). SQLite reads a WAL only with a lock it cannot take on
    // a file it cannot write, or through a "-shm" map: the WAL's whole transactions are read
    // from a private copy instead. Without one (or a copy that cannot be made), the file alone
    // is its last whole state.
    struct stat wal {};
    const bool withWal = ::stat((path + "-wal").c_str(), &wal) == 0 && S_ISREG(wal.st_mode) && wal.st_size > 0;
    if (withWal) {
        if (openCopy(path, st.st_size, wal.st_size))
            return true;
        QOVLOG_WARN(m_pLogger, "The WAL of '%s' cannot be read: what it holds past its last checkpoint is not seen",
                    path.c_str());
    }
    // A URI, so that "immutable" can be given: every byte of the path but the unreserved ones
    // and "/" is escaped (a "?" or "#" in a folder's name would start the query).
    const std::string uri =
        "file:" + URI::escapeURIComponent(std::filesystem::absolute(path).string(), "/") + "?mode=ro&immutable=1";
    sqlite3* db = nullptr;
    const int rc = lite().sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    m_pDB = db;
    bool damaged = false;
    if (rc == SQLITE_OK && checkAndPrepare(damaged))
        return true;
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_open_v2", nullptr);
    m_vHeld.clear(); // a failed check's verdict: the owner reports the open that failed
    dropFailed();
    return false;
}

bool SQLite3DB::openCopy(const std::string& path, int64_t fileBytes, int64_t walBytes)
{
    if (fileBytes + walBytes > kReadOnlyCopyBytes)
        return false;
    std::error_code ec;
    std::string folder = (std::filesystem::temp_directory_path(ec) / "qov-db-XXXXXX").string();
    if (ec || ::mkdtemp(folder.data()) == nullptr)
        return false;
    struct RemoveFolder {
        const std::string& folder;
        ~RemoveFolder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removeFolder{folder};
    const std::string copy = folder + "/copy.db";
    if (!std::filesystem::copy_file(path, copy, ec) || !std::filesystem::copy_file(path + "-wal", copy + "-wal", ec))
        return false;
    // The copies keep the mode of files that may be read-only (0444): SQLite writes its copy.
    for (const std::string& f : {copy, copy + "-wal"})
        if (::chmod(f.c_str(), 0600) != 0)
            return false;
    // The copy is this connection's alone (exclusive: its WAL index in heap memory, no "-shm"):
    // its first read recovers the WAL's whole transactions, a torn last one left out.
    sqlite3* source = nullptr;
    int rc = lite().sqlite3_open_v2(copy.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = lite().sqlite3_exec(source, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3* memory = nullptr;
    if (rc == SQLITE_OK)
        rc = lite().sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = lite().sqlite3_backup_init(memory, "main", source, "main");
        rc = backup == nullptr ? SQLITE_ERROR : lite().sqlite3_backup_step(backup, -1);
        if (backup != nullptr)
            lite().sqlite3_backup_finish(backup);
    }
    lite().sqlite3_close(source);
    if (rc != SQLITE_DONE) {
        lite().sqlite3_close(memory);
        return false;
    }
    // Writes fail in SQLite as they would on the file (SQLITE_READONLY).
    m_pDB = memory;
    bool damaged = false;
    if (exec("PRAGMA query_only = 1") && checkAndPrepare(damaged))
        return true;
    m_vHeld.clear();
    dropFailed();
    return false;
}

void SQLite3DB::dropFailed()
{
    for (sqlite3_stmt* s : m_vKept)
        lite().sqlite3_finalize(s);
    m_vKept.clear();
    m_pBegin = m_pCommit = m_pRollback = nullptr;
    lite().sqlite3_close(m_pDB);
    m_pDB = nullptr;
}

bool SQLite3DB::setAside(const std::string& path, std::string& aside)
{
    aside = path + kSetAsideSuffix;
    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 0777) : 0600;
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return false;
    // The journal and the WAL belong to the file set aside: replayed into the new one they
    // would bring its damage back.
    for (const char* side : {"-wal", "-journal"}) {
        std::filesystem::remove_all(aside + side, ec);
        if (::rename((path + side).c_str(), (aside + side).c_str()) != 0 && errno != ENOENT)
            ::unlink((path + side).c_str());
    }
    ::unlink((path + "-shm").c_str());
    // The new file gets the old one's permissions (a store of credentials stays its owner's).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0)
        ::close(fd);
    return true;
}

bool SQLite3DB::close()
{
    if (m_pDB == nullptr) {
        m_vKept.clear();
        m_pBegin = m_pCommit = m_pRollback = nullptr;
        return true;
    }
    // A statement the caller still holds makes SQLite refuse: then nothing is finalised, so the
    // connection that stays open keeps working transactions.
    for (sqlite3_stmt* s = lite().sqlite3_next_stmt(m_pDB, nullptr); s != nullptr;
         s = lite().sqlite3_next_stmt(m_pDB, s)) {
        if (std::find(m_vKept.begin(), m_vKept.end(), s) == m_vKept.end()) {
            logSQLiteError(SQLITE_BUSY, "sqlite3_close",
                           "unable to close due to unfinalized statements or unfinished backups");
            return false;
        }
    }
    for (sqlite3_stmt* s : m_vKept)
        lite().sqlite3_finalize(s);
    m_vKept.clear();
    m_pBegin = m_pCommit = m_pRollback = nullptr;
    const int rc = lite().sqlite3_close(m_pDB);
    if (rc != SQLITE_OK) {
        // Refused for another reason (an unfinished backup): the transaction statements come back.
        logSQLiteError(rc, "sqlite3_close", nullptr);
        m_pBegin = prepare("BEGIN TRANSACTION", true);
        m_pCommit = prepare("COMMIT", true);
        m_pRollback = prepare("ROLLBACK", true);
        return false;
    }
    m_pDB = nullptr;
    return true;
}

sqlite3_stmt* SQLite3DB::prepare(const std::string& sql, bool keep)
{
    if (m_pDB == nullptr)
        return nullptr;
    sqlite3_stmt* stmt = nullptr;
    const int rc = lite().sqlite3_prepare_v2(m_pDB, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt, nullptr);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, strfmt("sqlite3_prepare_v2( \"%s\" )", sql.c_str()).c_str(), nullptr);
    if (stmt != nullptr && keep)
        m_vKept.push_back(stmt);
    return stmt;
}

bool SQLite3DB::exec(const std::string& sql)
{
    if (m_pDB == nullptr)
        return false;
    char* error = nullptr;
    const int rc = lite().sqlite3_exec(m_pDB, sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK)
        return true;
    logSQLiteError(rc, strfmt("sqlite3_exec( \"%s\" )", sql.c_str()).c_str(), error);
    lite().sqlite3_free(error);
    return false;
}

int SQLite3DB::execi(const std::string& sql)
{
    if (m_pDB == nullptr)
        return SQLITE_MISUSE;
    return lite().sqlite3_exec(m_pDB, sql.c_str(), nullptr, nullptr, nullptr);
}

bool SQLite3DB::runToCompletion(sqlite3_stmt* stmt, const char* name)
{
    const int rc = lite().sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        lite().sqlite3_reset(stmt);
        return true;
    }
    logSQLiteError(rc, name ? strfmt("sqlite3_step( %s )", name).c_str() : "sqlite3_step", nullptr);
    lite().sqlite3_reset(stmt);
    return false;
}

bool SQLite3DB::exec(sqlite3_stmt* stmt, const char* name)
{
    if (stmt == nullptr)
        return false;
    return runToCompletion(stmt, name);
}

bool SQLite3DB::step(sqlite3_stmt* stmt, const char* name)
{
    if (stmt == nullptr)
        return false;
    const int rc = lite().sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        logSQLiteError(rc, name ? strfmt("sqlite3_step( %s )", name).c_str() : "sqlite3_step", nullptr);
    return false;
}

int SQLite3DB::reset(sqlite3_stmt* stmt)
{
    return stmt == nullptr ? 0 : lite().sqlite3_reset(stmt);
}

int SQLite3DB::finalize(sqlite3_stmt* stmt)
{
    return stmt == nullptr ? SQLITE_OK : lite().sqlite3_finalize(stmt); // as sqlite3_finalize(NULL)
}

bool SQLite3DB::bind(sqlite3_stmt* stmt, int index, const std::string& value)
{
    if (stmt == nullptr)
        return false;
    const int rc =
        lite().sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_bind_text", nullptr);
    return rc == SQLITE_OK;
}

bool SQLite3DB::bind(sqlite3_stmt* stmt, int index, const ustring& value)
{
    if (stmt == nullptr)
        return false;
    const int rc =
        lite().sqlite3_bind_blob(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_bind_blob", nullptr);
    return rc == SQLITE_OK;
}

bool SQLite3DB::bind(sqlite3_stmt* stmt, int index, const char* value)
{
    if (stmt == nullptr)
        return false;
    // A null text binds NULL rather than crashing in strlen.
    const int rc =
        lite().sqlite3_bind_text(stmt, index, value, value ? static_cast<int>(strlen(value)) : 0, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_bind_text", nullptr);
    return rc == SQLITE_OK;
}

bool SQLite3DB::bind(sqlite3_stmt* stmt, int index, int value)
{
    if (stmt == nullptr)
        return false;
    const int rc = lite().sqlite3_bind_int(stmt, index, value);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_bind_int", nullptr);
    return rc == SQLITE_OK;
}

bool SQLite3DB::bind(sqlite3_stmt* stmt, int index, int64_t value)
{
    if (stmt == nullptr)
        return false;
    const int rc = lite().sqlite3_bind_int64(stmt, index, value);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_bind_int64", nullptr);
    return rc == SQLITE_OK;
}

bool SQLite3DB::bind(sqlite3_stmt* stmt, int index, double value)
{
    if (stmt == nullptr)
        return false;
    const int rc = lite().sqlite3_bind_double(stmt, index, value);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_bind_double", nullptr);
    return rc == SQLITE_OK;
}

bool SQLite3DB::bindNull(sqlite3_stmt* stmt, int index)
{
    if (stmt == nullptr)
        return false;
    const int rc = lite().sqlite3_bind_null(stmt, index);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_bind_null", nullptr);
    return rc == SQLITE_OK;
}

bool SQLite3DB::bindZero(sqlite3_stmt* stmt, int index, uint64_t size)
{
    if (stmt == nullptr)
        return false;
    const int rc = lite().sqlite3_bind_zeroblob64(stmt, index, size);
    if (rc != SQLITE_OK)
        logSQLiteError(rc, "sqlite3_bind_zeroblob", nullptr);
    return rc == SQLITE_OK;
}

bool SQLite3DB::column(sqlite3_stmt* stmt, int index, std::string& value)
{
    if (stmt == nullptr)
        return false;
    const unsigned char* text = lite().sqlite3_column_text(stmt, index);
    if (text == nullptr)
        value.clear();
    else
        value.assign(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(lite().sqlite3_column_bytes(stmt, index)));
    return true;
}

bool SQLite3DB::column(sqlite3_stmt* stmt, int index, ustring& value)
{
    if (stmt == nullptr || lite().sqlite3_column_type(stmt, index) == SQLITE_NULL)
        return false;
    const void* blob = lite().sqlite3_column_blob(stmt, index);
    const int size = lite().sqlite3_column_bytes(stmt, index);
    if (blob == nullptr || size <= 0)
        value.clear();
    else
        value.assign(static_cast<const unsigned char*>(blob), static_cast<size_t>(size));
    return true;
}

bool SQLite3DB::column(sqlite3_stmt* stmt, int index, int& value)
{
    if (stmt == nullptr)
        return false;
    value = lite().sqlite3_column_int(stmt, index);
    return true;
}

bool SQLite3DB::column(sqlite3_stmt* stmt, int index, int64_t& value)
{
    if (stmt == nullptr)
        return false;
    value = lite().sqlite3_column_int64(stmt, index);
    return true;
}

bool SQLite3DB::column(sqlite3_stmt* stmt, int index, double& value)
{
    if (stmt == nullptr)
        return false;
    value = lite().sqlite3_column_double(stmt, index);
    return true;
}

bool SQLite3DB::runKept(sqlite3_stmt* stmt, const char* name)
{
    if (stmt == nullptr)
        return false;
    const bool ok = runToCompletion(stmt, name);
    lite().sqlite3_reset(stmt);
    return ok;
}

bool SQLite3DB::begin()
{
    return runKept(m_pBegin, "begin");
}

bool SQLite3DB::commit()
{
    return runKept(m_pCommit, "commit");
}

bool SQLite3DB::rollback()
{
    return runKept(m_pRollback, "rollback");
}

bool SQLite3DB::commit(sqlite3_stmt* stmt, const char* name)
{
    if (!begin())
        return false;
    bool ok = false;
    if (stmt != nullptr && runToCompletion(stmt, name)) {
        ok = commit();
        // A failed COMMIT (deferred constraint, busy) leaves the transaction open, and every
        // later BEGIN would fail: this call owns the transaction, so it ends it.
        if (!ok && lite().sqlite3_get_autocommit(m_pDB) == 0)
            rollback();
    } else {
        rollback();
    }
    if (stmt != nullptr)
        lite().sqlite3_reset(stmt);
    return ok;
}

int SQLite3DB::getUserVersion()
{
    static const char* const sql = "PRAGMA user_version";
    sqlite3_stmt* stmt = prepare(sql, false);
    if (stmt == nullptr)
        return 0;
    int version = 0;
    if (step(stmt, sql))
        version = lite().sqlite3_column_int(stmt, 0);
    lite().sqlite3_finalize(stmt);
    return version;
}

bool SQLite3DB::setUserVersion(int version)
{
    return exec(strfmt("PRAGMA user_version = %d", version));
}

bool SQLite3DB::setQuota(uint64_t bytes)
{
    static const char* const sql = "PRAGMA page_size";
    int64_t pageSize = 1024;
    if (sqlite3_stmt* stmt = prepare(sql, false)) {
        if (step(stmt, sql))
            pageSize = lite().sqlite3_column_int64(stmt, 0);
        lite().sqlite3_finalize(stmt);
        if (pageSize <= 0)
            return false;
    }
    const uint64_t size = static_cast<uint64_t>(pageSize);
    const uint64_t pages = (bytes + size - 1) / size;
    return exec(strfmt("PRAGMA max_page_count = %ld", static_cast<long>(pages)));
}
