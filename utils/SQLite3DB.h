// SQLite3DB: base of the player's SQLite databases (one file, chosen journal and synchronous
// modes, prepared transaction statements, thin statement helpers, user_version, size quota).
// Never throws: failures are false/null/0 plus one error line on the owner's logger.
// No lock: one thread at a time, or under the owner's lock.
#pragma once

#include "utils/qovlog.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class SQLite3DB {
public:
    using ustring = std::basic_string<unsigned char>;

    // Closed; every message goes to `logger`.
    explicit SQLite3DB(const qovlog::LoggerPtr& logger);
    // Closes (result ignored).
    virtual ~SQLite3DB();

    SQLite3DB(const SQLite3DB&) = delete;
    SQLite3DB& operator=(const SQLite3DB&) = delete;

    // journalMode: "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL" or "OFF"; syncMode: "OFF",
    // "NORMAL" or "FULL" (exact case). Other names: false, nothing touched. Closes a connection
    // held, then opens (creating) the file. busyTimeoutMS: how long a locked database is retried.
    // A file that cannot be read as a database (not one, corrupt, failing its quick check, a
    // folder in its place) is set aside as path + kSetAsideSuffix (its journal and WAL beside it,
    // replacing the one set aside before) with one warning, and a new one is made; when its
    // folder refuses that, lastError() is SQLITE_CANTOPEN (a storage fault).
    // exclusive: this connection alone uses the file (no other connection, no other process), so
    // the WAL index lives in its heap rather than in a shared memory map of the "-shm" file, whose
    // pages fault (SIGBUS) once the file cannot be written any more.
    bool open(const std::string& path, const std::string& journalMode, const std::string& syncMode, int busyTimeoutMS,
              bool exclusive = false);
    static constexpr const char* kSetAsideSuffix = ".unreadable";
    // Opens an existing file for reading only, as one that nothing changes while it is open,
    // for an owner that is the file's only user and finds it cannot write it (open failed with
    // a storage fault) but still serves what it holds. Nothing beside it is made, locked or
    // mapped (no journal, no "-shm"). A WAL beside it (a crash's: what was written since its
    // last checkpoint) is read through a private copy, file and WAL, in the system's temporary
    // folder (at most kReadOnlyCopyBytes), into a database in memory, the copy removed at once:
    // its whole transactions are seen, a torn last one is not. Without a WAL, or when the copy
    // cannot be made, the file is read in place (SQLite's "immutable"): its last checkpoint.
    // Every write fails (SQLITE_READONLY). Nothing is set aside: false for a file that is
    // missing or cannot be read as a database.
    bool openReadOnly(const std::string& path);
    // The most that a read-only open copies (file and WAL): the cache's index of 2,000 rows took
    // 0.55 MiB, and its WAL holds at most the 1,000 pages (4 MiB) at which SQLite checkpoints.
    static constexpr int64_t kReadOnlyCopyBytes = int64_t(64) << 20;
    // Finalises the kept statements and closes. False (handle kept, still fully usable: the
    // transaction statements stay prepared) when SQLite refuses, e.g. because a statement
    // prepared without `keep` is still alive.
    bool close();
    bool isOpen() const { return m_pDB != nullptr; }

    // Null on failure or when closed. keep: finalised by close; otherwise the caller finalises.
    sqlite3_stmt* prepare(const std::string& sql, bool keep);

    bool exec(const std::string& sql); // sqlite3_exec; failures logged
    int execi(const std::string& sql); // sqlite3_exec; returns SQLite's code, logs nothing
    // Runs to completion and resets; a statement that yields a row counts as a failure.
    bool exec(sqlite3_stmt* stmt, const char* name);
    // One step, not reset: true on a row, false when done (no message) or on failure.
    bool step(sqlite3_stmt* stmt, const char* name);
    int reset(sqlite3_stmt* stmt);    // 0 for a null statement
    int finalize(sqlite3_stmt* stmt); // sqlite3_finalize's code

    // Text and blobs are copied by SQLite. 1-based indexes.
    bool bind(sqlite3_stmt* stmt, int index, const std::string& value);
    bool bind(sqlite3_stmt* stmt, int index, const ustring& value);
    bool bind(sqlite3_stmt* stmt, int index, const char* value);
    bool bind(sqlite3_stmt* stmt, int index, int value);
    bool bind(sqlite3_stmt* stmt, int index, int64_t value);
    bool bind(sqlite3_stmt* stmt, int index, double value);
    bool bindNull(sqlite3_stmt* stmt, int index);
    bool bindZero(sqlite3_stmt* stmt, int index, uint64_t size);

    // Columns of the current row, 0-based. The string form turns NULL into ""; the blob form
    // returns false on NULL and leaves `value` unchanged.
    bool column(sqlite3_stmt* stmt, int index, std::string& value);
    bool column(sqlite3_stmt* stmt, int index, ustring& value);
    bool column(sqlite3_stmt* stmt, int index, int& value);
    bool column(sqlite3_stmt* stmt, int index, int64_t& value);
    bool column(sqlite3_stmt* stmt, int index, double& value);

    bool begin();
    bool commit();
    bool rollback();
    // The statement inside its own transaction: committed when it completes, rolled back when
    // it fails or is null (then false).
    bool commit(sqlite3_stmt* stmt, const char* name);

    int getUserVersion(); // 0 when it cannot be read
    bool setUserVersion(int version);
    // Caps the file at ceil(bytes / page size) pages; writes beyond fail with SQLITE_FULL.
    bool setQuota(uint64_t bytes);

    // One error line: "<context> returned <SQLITE_NAME> (<detail>)". Detail: `message`, else
    // the connection's error text. Quiet (setQuiet): the line goes out at debug level, for an
    // owner that reported a lasting fault once already.
    void logSQLiteError(int code, const char* context, const char* message);
    // Any thread (the owner's threads report to each other through these).
    void setQuiet(bool quiet) { m_bQuiet = quiet; }
    // For an owner that reports storage faults itself (lastError, isStorageFault): their lines
    // go out at debug level.
    void setStorageFaultsReported(bool reported) { m_bFaultsReported = reported; }
    // The code of the last failure logged (0 none); clearLastError forgets it.
    int lastError() const { return m_iLastError; }
    void clearLastError() { m_iLastError = 0; }
    // Codes of a storage fault (read-only, I/O error, full, cannot open, permission) rather than
    // of the database's content.
    static bool isStorageFault(int code);

    // "SQLITE_OK" ... "SQLITE_NOTADB", "SQLITE_ROW", "SQLITE_DONE"; "Unknwon Error" otherwise.
    static const char* codeName(int code);

protected:
    qovlog::LoggerPtr m_pLogger;
    sqlite3* m_pDB = nullptr;
    sqlite3_stmt* m_pBegin = nullptr;
    sqlite3_stmt* m_pCommit = nullptr;
    sqlite3_stmt* m_pRollback = nullptr;
    std::vector<sqlite3_stmt*> m_vKept; // finalised by close

private:
    // One try of open; damaged: the file is there but is no database that SQLite can read.
    bool openOnce(const std::string& path, const std::string& journalMode, const std::string& syncMode,
                  int busyTimeoutMS, bool exclusive, bool& damaged);
    bool setAside(const std::string& path, std::string& aside);
    // openReadOnly's private copy of a file and its WAL, read into memory.
    bool openCopy(const std::string& path, int64_t fileBytes, int64_t walBytes);
    // The quick check of every page and the transaction statements, after sqlite3_open_v2.
    bool checkAndPrepare(bool& damaged);
    // A connection whose open failed: its kept statements finalised, then closed.
    void dropFailed();
    bool runToCompletion(sqlite3_stmt* stmt, const char* name);
    std::atomic<bool> m_bQuiet{false};
    std::atomic<bool> m_bFaultsReported{false};
    std::atomic<int> m_iLastError{0};
    // While open probes a file, error lines are held here: logged when the file is not damaged,
    // folded into the one warning when it is.
    bool m_bHold = false;
    std::vector<std::string> m_vHeld;
    bool runKept(sqlite3_stmt* stmt, const char* name);
};
