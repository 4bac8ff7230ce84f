/*
 * Exercises SQLite3DB on real files and checks the results from three sides: its return values,
 * the messages it logs, and what the separate sqlite3 program reads from the file. Each test gets
 * a new temporary folder and an appender that collects the log lines; reading those lines also
 * empties them, so the order of the log checks matters. The later tests damage files or kill a
 * forked writer with SIGKILL, then check what a normal or a read-only open makes of the remains.
 */
#include "utils/SQLite3DB.h"

#include "utils/tests/DamagedFile.h"

#include "utils/tests/Log4cxxLogger.h"

#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>
#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sqlite3dbtest {
using namespace log4cxx;

// Keeps the messages logged to one logger.
class CaptureAppender : public AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(CaptureAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(CaptureAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void close() override {}
    bool requiresLayout() const override { return false; }
    // Hands over the lines and empties the store, so a second call returns only what was logged in
    // between. Both vectors are emptied together to keep their indexes paired.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_m);
        m_levels.clear();
        return std::exchange(m_lines, {});
    }
    // The lines kept so far, each as "LEVEL message".
    std::vector<std::string> takeWithLevels()
    {
        // One lock covers both the pairing and the clearing, so an event logged by another thread
        // lands wholly in this result or wholly in the next.
        std::lock_guard<std::mutex> lock(m_m);
        std::vector<std::string> out;
        for (size_t i = 0; i < m_lines.size(); ++i)
            out.push_back(m_levels[i] + " " + m_lines[i]);
        m_lines.clear();
        m_levels.clear();
        return out;
    }

protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        // Text and level are pushed under one lock: entry i of m_lines belongs to entry i of
        // m_levels.
        std::lock_guard<std::mutex> lock(m_m);
        m_lines.push_back(event->getMessage());
        m_levels.push_back(event->getLevel()->toString());
    }

private:
    std::mutex m_m;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_levels;
};
IMPLEMENT_LOG4CXX_OBJECT(CaptureAppender)
} // namespace sqlite3dbtest

namespace {
using sqlite3dbtest::CaptureAppender;

// Runs the sqlite3 program on the file and returns its output without the last line break.
std::string sqlite3Program(const std::string& path, const std::string& sql)
{
    // The shell sees the path in single quotes and the SQL in double quotes. A path must therefore
    // hold no single quote, and the SQL no double quote, dollar sign or backtick. Error output is
    // merged in, so a failure of the program shows up as a text that differs from the expected
    // one.
    std::string cmd = "sqlite3 '" + path + "' \"" + sql + "\" 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "popen failed";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The whole content of a file ("" when it cannot be read).
std::string bytesOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SQLite3DBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/sqlite3dbtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_log = qovlog::getLogger("qov.test.sqlite");
        m_l4 = qovtest::log4cxxLogger(m_log);
        // Keeps the messages, many of them provoked errors, from also reaching the appenders of
        // parent loggers.
        m_l4->setAdditivity(false);
        // With every level let through, an empty capture means that nothing at all was logged, not
        // merely no errors.
        m_l4->setLevel(log4cxx::Level::getAll());
        m_capture = std::make_shared<CaptureAppender>();
        m_l4->addAppender(m_capture);
    }
    void TearDown() override
    {
        // The logger is found by name and outlives the fixture; without this, the appenders of
        // earlier tests would stay attached to it.
        m_l4->removeAppender(m_capture);
        std::filesystem::remove_all(m_dir);
    }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    // Takes all captured lines, whether or not one matches. A second call for the same event
    // therefore finds nothing, and lines logged before the call cannot satisfy a later check.
    bool logged(const std::string& text)
    {
        for (const auto& l : m_capture->take())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Reads a single integer of a query on the wrapper's own connection.
    int64_t query(SQLite3DB& db, const char* sql)
    {
        // Prepared as not kept, so it has to be finalized here; left alive, it would make a later
        // close() fail.
        sqlite3_stmt* s = db.prepare(sql, false);
        // Stays -1 when the query yields no row, so a count or a sum of positive numbers cannot be
        // mistaken for a failure.
        int64_t v = -1;
        if (db.step(s, sql))
            db.column(s, 0, v);
        db.finalize(s);
        return v;
    }

    std::string m_dir;
    qovlog::LoggerPtr m_log;
    log4cxx::LoggerPtr m_l4; // the same logger, as log4cxx has it
    std::shared_ptr<CaptureAppender> m_capture;
};

} // namespace

TEST_F(SQLite3DBTest, acceptsOnlyTheExactModeNamesAndKeepsTheOpenConnectionOtherwise)
{
    const struct {
        const char* journal;
        const char* sync;
        bool ok;
    } cases[] = {
        {"WAL", "NORMAL", true},     {"DELETE", "FULL", true},
        {"OFF", "OFF", true},        {"TRUNCATE", "FULL", true},
        {"PERSIST", "NORMAL", true}, {"MEMORY", "OFF", true},
        {"wal", "NORMAL", false},    {"WAL", "normal", false},
        {"WAL", "EXTRA", false},     {"WAL; DROP TABLE t", "FULL", false},
        {"", "FULL", false},
    };
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(path("keep.db"), "DELETE", "FULL", 1000));
    ASSERT_TRUE(db.exec("CREATE TABLE t(x)"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.journal) + "/" + c.sync);
        if (c.ok) {
            SQLite3DB other(m_log);
            EXPECT_TRUE(other.open(path("other.db"), c.journal, c.sync, 1000));
        } else {
            // Tried on the connection that is already open: bad mode names must be turned down
            // before the current file is given up.
            EXPECT_FALSE(db.open(path("other.db"), c.journal, c.sync, 1000));
            EXPECT_TRUE(db.isOpen());
            EXPECT_TRUE(db.exec("INSERT INTO t VALUES (1)")); // still the first file
        }
    }
    // Neither the good nor the bad names may log anything; the refusal is told by the return value
    // alone.
    EXPECT_TRUE(m_capture->take().empty());
    SQLite3DB wal(m_log);
    ASSERT_TRUE(wal.open(path("wal.db"), "WAL", "NORMAL", 1000));
    ASSERT_TRUE(wal.exec("CREATE TABLE w(x)"));
    EXPECT_EQ(sqlite3Program(path("wal.db"), "PRAGMA journal_mode"), "wal");
    // One row for each of the five refused cases, which shows that every insert went to keep.db
    // and none to other.db.
    EXPECT_EQ(sqlite3Program(path("keep.db"), "SELECT count(*) FROM t"), "5");
}

TEST_F(SQLite3DBTest, execOfARowStatementFailsWithSQLITE_ROWWhileStepYieldsTheRow)
{
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(path("a.db"), "DELETE", "NORMAL", 1000));
    sqlite3_stmt* sel = db.prepare("SELECT 42", true);
    ASSERT_NE(sel, nullptr);
    EXPECT_FALSE(db.exec(sel, "sel"));
    EXPECT_TRUE(logged("sqlite3_step( sel ) returned SQLITE_ROW"));
    // The row arrives only if the failed exec reset the statement. This SELECT has a single row,
    // so stepping on from where exec stopped would report the end instead.
    EXPECT_TRUE(db.step(sel, "sel"));
    int v = 0;
    EXPECT_TRUE(db.column(sel, 0, v));
    EXPECT_EQ(v, 42);
    // step returns false both at the end and on an error; only the silent log checked next tells
    // the two apart.
    EXPECT_FALSE(db.step(sel, "sel")); // done: no message
    EXPECT_TRUE(m_capture->take().empty());
    EXPECT_EQ(db.prepare("SELEC nothing", false), nullptr);
    EXPECT_TRUE(logged("sqlite3_prepare_v2( \"SELEC nothing\" ) returned SQLITE_ERROR"));
    EXPECT_FALSE(db.exec("CREATE TABLE"));
    EXPECT_TRUE(logged("sqlite3_exec( \"CREATE TABLE\" ) returned SQLITE_ERROR (incomplete input)"));
}

TEST_F(SQLite3DBTest, commitOfAStatementRollsBackWheneverItFails)
{
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(path("tx.db"), "DELETE", "FULL", 1000));
    // SQLite applies this setting to the connection, not to the file, and ignores it inside a
    // transaction, so it comes first and outside of one.
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(db.exec("CREATE TABLE t(x UNIQUE)"));
    ASSERT_TRUE(db.exec("CREATE TABLE p(id INTEGER PRIMARY KEY)"));
    // A deferred key is checked at COMMIT and not at the INSERT. That makes it possible for a
    // statement to succeed while its commit fails.
    ASSERT_TRUE(db.exec("CREATE TABLE c(pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
    sqlite3_stmt* ins = db.prepare("INSERT INTO t VALUES (?)", true);
    sqlite3_stmt* orphan = db.prepare("INSERT INTO c VALUES (7)", true);

    ASSERT_TRUE(db.bind(ins, 1, 1));
    EXPECT_TRUE(db.commit(ins, "insert"));
    // Read by another process, so the row must really be committed and not just visible on the
    // writing connection.
    EXPECT_EQ(sqlite3Program(path("tx.db"), "SELECT x FROM t"), "1");

    // Nothing is bound anew: SQLite keeps the bound 1 when a statement is reset, and the UNIQUE
    // column rejects it.
    EXPECT_FALSE(db.commit(ins, "insert")); // same value again: constraint
    EXPECT_TRUE(logged("sqlite3_step( insert ) returned SQLITE_CONSTRAINT (UNIQUE constraint failed: t.x)"));

    EXPECT_FALSE(db.commit(nullptr, "none")); // BEGIN and ROLLBACK

    // The statement succeeds and the COMMIT fails: the transaction must not stay open.
    EXPECT_FALSE(db.commit(orphan, "orphan"));
    EXPECT_TRUE(logged("sqlite3_step( commit ) returned SQLITE_CONSTRAINT"));

    // After every failure the connection is out of its transaction and the data unchanged.
    EXPECT_TRUE(db.begin());
    EXPECT_TRUE(db.rollback());
    EXPECT_EQ(query(db, "SELECT count(*) FROM t"), 1);
    EXPECT_EQ(query(db, "SELECT count(*) FROM c"), 0);
    ASSERT_TRUE(db.bind(ins, 1, 2));
    EXPECT_TRUE(db.commit(ins, "insert"));
    EXPECT_EQ(sqlite3Program(path("tx.db"), "SELECT count(*) FROM t"), "2");
}

TEST_F(SQLite3DBTest, transactionStatementsNeedAnOpenDatabase)
{
    SQLite3DB db(m_log);
    EXPECT_FALSE(db.begin());
    EXPECT_FALSE(db.commit());
    EXPECT_FALSE(db.rollback());
    // 0 is also the version of a new database, so the value alone does not tell a closed
    // connection from a fresh file.
    EXPECT_EQ(db.getUserVersion(), 0);
    EXPECT_EQ(db.prepare("SELECT 1", false), nullptr);
    // Closing what was never opened counts as success.
    EXPECT_TRUE(db.close());
    EXPECT_TRUE(m_capture->take().empty());
}

TEST_F(SQLite3DBTest, userVersionIsWrittenToTheFile)
{
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(path("v.db"), "WAL", "FULL", 1000));
    EXPECT_EQ(db.getUserVersion(), 0);
    EXPECT_TRUE(db.setUserVersion(7));
    EXPECT_EQ(db.getUserVersion(), 7);
    // The writer is still open and in WAL mode, so the other process finds the value through the
    // WAL or the file, not through this connection's cache.
    EXPECT_EQ(sqlite3Program(path("v.db"), "PRAGMA user_version"), "7");
}

TEST_F(SQLite3DBTest, quotaCapsThePageCountAndWritesBeyondItFail)
{
    const struct {
        uint64_t bytes;
        int64_t pages;
    } cases[] = {{1000000, 245}, {4096, 1}, {4097, 2}, {8192, 2}};
    // Bytes are rounded up to whole pages of 4096: 1000000 / 4096 is 244.1 and gives 245, 4097
    // gives 2, while 8192 fits 2 exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Each case has its own file, because SQLite does not lower the limit below the pages a
        // database already has.
        const std::string file = path(("q" + std::to_string(c.bytes) + ".db").c_str());
        SQLite3DB db(m_log);
        ASSERT_TRUE(db.open(file, "WAL", "NORMAL", 1000));
        // The expected page counts hold for this page size only, so another default stops the test
        // here and not with a puzzling count.
        ASSERT_EQ(query(db, "PRAGMA page_size"), 4096);
        EXPECT_TRUE(db.setQuota(c.bytes));
        EXPECT_EQ(query(db, "PRAGMA max_page_count"), c.pages);
    }
    // Enforcement, seen from the file by an independent reader.
    const std::string file = path("full.db");
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(file, "DELETE", "FULL", 1000));
    ASSERT_TRUE(db.exec("CREATE TABLE b(x BLOB)"));
    ASSERT_TRUE(db.setQuota(1000000));
    sqlite3_stmt* ins = db.prepare("INSERT INTO b VALUES (?)", true);
    bool full = false;
    // A thousand rows of 10000 bytes would make 10 MB, ten times the quota. The full disk error
    // thus has to come long before the loop runs out.
    for (int i = 0; i < 1000 && !full; ++i) {
        db.bindZero(ins, 1, 10000);
        full = !db.exec(ins, "insert");
    }
    EXPECT_TRUE(full);
    EXPECT_TRUE(logged("returned SQLITE_FULL"));
    // Closed before the outside reader looks. This succeeds with ins never finalized, since it was
    // prepared as kept.
    ASSERT_TRUE(db.close());
    // 245 is the rounded-up limit for 1000000 bytes from the table above; the integrity check then
    // shows that the failed insert left no half-written pages.
    EXPECT_LE(std::stoll(sqlite3Program(file, "PRAGMA page_count")), 245);
    EXPECT_EQ(sqlite3Program(file, "PRAGMA integrity_check"), "ok");
}

TEST_F(SQLite3DBTest, bindsAndReadsEveryValueKind)
{
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(path("b.db"), "MEMORY", "OFF", 1000));
    // Columns without a declared type store each value as it was bound, so the reads below are not
    // blurred by a conversion.
    ASSERT_TRUE(db.exec("CREATE TABLE v(s, b, i, l, d, n, z, e, c)"));
    sqlite3_stmt* ins = db.prepare("INSERT INTO v VALUES (?,?,?,?,?,?,?,?,?)", true);
    const SQLite3DB::ustring blob{0, 1, 2, 255};
    // The NUL inside the text shows that the length is taken from the string and not found by
    // searching for a terminator.
    EXPECT_TRUE(db.bind(ins, 1, std::string("t\0x", 3)));
    EXPECT_TRUE(db.bind(ins, 2, blob));
    EXPECT_TRUE(db.bind(ins, 3, -5));
    // Needs 41 bits, so a path that cut the value to 32 bits would read back 0.
    EXPECT_TRUE(db.bind(ins, 4, int64_t{1} << 40));
    EXPECT_TRUE(db.bind(ins, 5, 2.5));
    EXPECT_TRUE(db.bindNull(ins, 6));
    EXPECT_TRUE(db.bindZero(ins, 7, 3));
    // An empty blob has to stay distinct from NULL: column 7 reads back as true and empty, whereas
    // the NULL in column 5 makes the blob read return false.
    EXPECT_TRUE(db.bind(ins, 8, SQLite3DB::ustring()));
    EXPECT_TRUE(db.bind(ins, 9, "c-text"));
    // Parameters count from 1 and the statement has nine, while the column reads below count from
    // 0.
    EXPECT_FALSE(db.bind(ins, 10, 1)); // no such parameter
    EXPECT_TRUE(logged("sqlite3_bind_int returned SQLITE_RANGE"));
    EXPECT_TRUE(db.exec(ins, "insert"));
    EXPECT_FALSE(db.bind(nullptr, 1, 1));

    sqlite3_stmt* sel = db.prepare("SELECT * FROM v", false);
    ASSERT_TRUE(db.step(sel, "select"));
    std::string s;
    SQLite3DB::ustring b;
    int i = 0;
    int64_t l = 0;
    double d = 0;
    EXPECT_TRUE(db.column(sel, 0, s));
    EXPECT_EQ(s, std::string("t\0x", 3));
    EXPECT_TRUE(db.column(sel, 1, b));
    EXPECT_EQ(b, blob);
    EXPECT_TRUE(db.column(sel, 2, i));
    EXPECT_EQ(i, -5);
    EXPECT_TRUE(db.column(sel, 3, l));
    EXPECT_EQ(l, int64_t{1} << 40);
    EXPECT_TRUE(db.column(sel, 4, d));
    EXPECT_EQ(d, 2.5);
    // Preset to a known value, so that "unchanged" can be seen; s is preset below for the opposite
    // reason, to show that it gets cleared.
    b = blob;
    EXPECT_FALSE(db.column(sel, 5, b)); // NULL blob: unchanged
    EXPECT_EQ(b, blob);
    s = "x";
    EXPECT_TRUE(db.column(sel, 5, s)); // NULL text: empty
    EXPECT_EQ(s, "");
    EXPECT_TRUE(db.column(sel, 6, b));
    EXPECT_EQ(b, SQLite3DB::ustring(3, 0));
    EXPECT_TRUE(db.column(sel, 7, b));
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(db.column(sel, 8, s));
    EXPECT_EQ(s, "c-text");
    EXPECT_EQ(db.finalize(sel), SQLITE_OK);
}

TEST_F(SQLite3DBTest, closeRefusesWhileAnUnkeptStatementLives)
{
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(path("c.db"), "DELETE", "FULL", 1000));
    sqlite3_stmt* loose = db.prepare("SELECT 1", false);
    // SQLite will not close a connection with live statements. The caller owns a statement
    // prepared with false, so close() cannot clear it away and reports the failure.
    EXPECT_FALSE(db.close());
    EXPECT_TRUE(logged("sqlite3_close returned SQLITE_BUSY"));
    EXPECT_TRUE(db.isOpen());
    db.finalize(loose);
    EXPECT_TRUE(db.close());
    EXPECT_FALSE(db.isOpen());
}

TEST_F(SQLite3DBTest, aRefusedCloseLeavesAConnectionWhoseTransactionsStillWork)
{
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(path("r.db"), "DELETE", "FULL", 1000));
    ASSERT_TRUE(db.exec("CREATE TABLE t(x)"));
    sqlite3_stmt* kept = db.prepare("INSERT INTO t VALUES (1)", true);
    sqlite3_stmt* loose = db.prepare("SELECT count(*) FROM t", false);
    ASSERT_FALSE(db.close());
    ASSERT_TRUE(db.isOpen());
    // A close that gave up the transaction statements before finding out that it was refused would
    // fail here.
    EXPECT_TRUE(db.begin());
    EXPECT_TRUE(db.exec(kept, "kept insert")) << "kept statements survive a refused close";
    EXPECT_TRUE(db.commit());
    // The second insert runs in a transaction of its own; with the one above, the table holds the
    // two rows counted below.
    EXPECT_TRUE(db.commit(kept, "kept insert"));
    EXPECT_TRUE(db.step(loose, "count"));
    EXPECT_EQ(sqlite3_column_int(loose, 0), 2);
    db.finalize(loose);
    // Only the loose statement had to go first. The kept one is still unfinalized and does not
    // block the close.
    EXPECT_TRUE(db.close());
    EXPECT_EQ(sqlite3Program(path("r.db"), "SELECT count(*) FROM t"), "2");
}

TEST_F(SQLite3DBTest, namesResultCodesAndAddsTheDetail)
{
    const struct {
        int code;
        const char* context;
        const char* message;
        const char* expected;
    } cases[] = {
        {19, "ctx", "why", "ctx returned SQLITE_CONSTRAINT (why)"},
        {5, nullptr, "m", "SQLITE_BUSY (m)"},
        {261, nullptr, nullptr, "Unknwon Error"}, // extended code
        {27, "c", nullptr, "c returned Unknwon Error"},
        {100, nullptr, nullptr, "SQLITE_ROW"},
        {101, nullptr, nullptr, "SQLITE_DONE"},
        {26, nullptr, nullptr, "SQLITE_NOTADB"},
        {0, nullptr, nullptr, "SQLITE_OK"},
    };
    SQLite3DB db(m_log); // closed: no connection text to add
    // A null context drops the "returned" part and a null message drops the parentheses. The name
    // is looked up by the whole number: 261 is 256 + 5, yet it is not reported as the SQLITE_BUSY
    // of code 5.
    for (const auto& c : cases) {
        db.logSQLiteError(c.code, c.context, c.message);
        EXPECT_EQ(m_capture->take(), std::vector<std::string>{c.expected});
    }
}

// A writer killed in the middle of a transaction leaves the last committed state behind.
class SQLite3DBKillTest : public SQLite3DBTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SQLite3DBKillTest, databaseStaysConsistentWhenItsWriterIsKilledMidTransaction)
{
    const std::string file = path("kill.db");
    {
        // The inner scope ends this connection before fork(), because an SQLite connection must
        // not be carried into a child process.
        SQLite3DB db(m_log);
        ASSERT_TRUE(db.open(file, GetParam(), "FULL", 1000));
        ASSERT_TRUE(db.exec("CREATE TABLE t(i INTEGER, pad BLOB)"));
        ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                            "INSERT INTO t SELECT i, zeroblob(500) FROM n"));
    }
    // The child writes one byte here once its changes are under way but not committed. The parent
    // kills it only after that byte, so the moment of the kill does not depend on timing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        alarm(30); // never outlive a broken parent
        SQLite3DB db(nullptr);
        // Failures leave by _exit with distinct codes, so the child never runs the test
        // framework's cleanup or returns into the parent's remaining tests.
        if (!db.open(file, GetParam(), "FULL", 1000) || !db.exec("PRAGMA cache_size = 2") || !db.begin())
            _exit(2);
        // With a tiny cache the changes spill into the file before the commit.
        db.exec("UPDATE t SET i = -i");
        // About 1 MB of random rows against a cache of two pages forces uncommitted pages out to
        // disk, which gives recovery something to undo.
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO t SELECT i, randomblob(500) FROM n");
        if (write(ready[1], "x", 1) != 1)
            _exit(3);
        pause();
        _exit(4);
    }
    // With the parent's copy of the write end closed, a child that dies early ends the pipe: poll
    // wakes at once, read returns 0 and got stays false, with no wait for the full 20 seconds.
    close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    const bool midway = poll(&pfd, 1, 20000) == 1;
    char c = 0;
    const bool got = midway && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    // The kill and the wait come before the assertions, since a failing ASSERT leaves the test and
    // would leave the child running behind it.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(got) << "the writer did not reach the middle of its transaction";
    // Proves that the kill ended the child; had it left through one of its _exit calls, there
    // would have been no transaction to interrupt.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The killed writer left its journal behind: reopening has to recover.
    const std::string journal = file + (std::string(GetParam()) == "WAL" ? "-wal" : "-journal");
    ASSERT_TRUE(std::filesystem::exists(journal));
    // The size matters as well: TRUNCATE mode keeps an empty journal after every finished
    // transaction, so only one with content shows that a transaction was cut off.
    EXPECT_GT(std::filesystem::file_size(journal), 0u);

    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(file, GetParam(), "FULL", 1000));
    // Surviving changes would show in each number: the extra rows would raise the count above 100,
    // and the negated ones would make the minimum -100. The untouched rows 1 to 100 add up to
    // 5050.
    EXPECT_EQ(query(db, "SELECT count(*) FROM t"), 100);
    EXPECT_EQ(query(db, "SELECT min(i) FROM t"), 1);
    EXPECT_EQ(sqlite3Program(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqlite3Program(file, "SELECT sum(i) FROM t"), "5050");
}

INSTANTIATE_TEST_SUITE_P(JournalModes, SQLite3DBKillTest, ::testing::Values("DELETE", "WAL", "TRUNCATE"));

namespace {
// A database of a few hundred pages of 4 KiB, closed, in DELETE mode.
void makeDatabase(const qovlog::LoggerPtr& log, const std::string& file)
{
    SQLite3DB db(log);
    ASSERT_TRUE(db.open(file, "DELETE", "FULL", 1000));
    ASSERT_TRUE(db.exec("CREATE TABLE t ( i INTEGER PRIMARY KEY, b BLOB )"));
    ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                        "INSERT INTO t SELECT i, randomblob(300) FROM n"));
    ASSERT_TRUE(db.close());
}

// Also called for paths where nothing exists yet, in which case the noise becomes the whole file.
void overwrite(const std::string& file, off_t at, size_t bytes)
{
    ASSERT_TRUE(qovtest::writeNoise(file, at, bytes)) << file;
}
} // namespace

// A file that cannot be read as a database fails every start alike: it is kept under another
// name, one warning says so, and a new database works at once. An empty file is a database.
TEST_F(SQLite3DBTest, anUnreadableFileIsSetAsideWithOneWarningAndANewDatabaseIsMade)
{
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
        bool setAside;
    } cases[] = {
        {"random bytes", [](const std::string& f) { overwrite(f, 0, 65536); }, true},
        {"truncated", [&](const std::string& f) { makeDatabase(m_log, f); std::filesystem::resize_file(f, 4096 * 5 + 100); },
         true},
        {"header kept, pages corrupt",
         [&](const std::string& f) {
             // Page 1 with the header and the schema stays whole and pages 4 to 23 turn to noise,
             // so looking at the header alone would not reveal the damage.
             makeDatabase(m_log, f);
             overwrite(f, 4096 * 3, 4096 * 20);
         },
         true},
        {"first page corrupt after the header",
         [&](const std::string& f) {
             // SQLite's file header is 100 bytes long. It stays valid here, while the schema right
             // behind it is destroyed.
             makeDatabase(m_log, f);
             overwrite(f, 100, 4000);
         },
         true},
        {"empty file", [](const std::string& f) { std::fclose(std::fopen(f.c_str(), "wb")); }, false},
        {"a folder in its place",
         [](const std::string& f) {
             // The inner folder makes the outer one non-empty, so it cannot be removed as an empty
             // folder and has to be moved as it is.
             std::filesystem::create_directories(f + "/inside");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("damaged.db");
        // All cases share one file name, so the previous database and the file set aside for it
        // must go first, or the later exists() check would see old remains.
        std::filesystem::remove_all(file);
        std::filesystem::remove_all(file + SQLite3DB::kSetAsideSuffix);
        c.damage(file);
        // A WAL of the damaged file must not be replayed into the new one.
        if (c.setAside)
            overwrite(file + "-wal", 0, 1000);
        // Drops whatever building and damaging the file logged, so that the counts below belong to
        // the open and its first statements.
        m_capture->take();
        {
            SQLite3DB db(m_log);
            ASSERT_TRUE(db.open(file, "WAL", "NORMAL", 1000));
            EXPECT_TRUE(db.exec("CREATE TABLE IF NOT EXISTS fresh ( v INTEGER )"));
            EXPECT_TRUE(db.exec("INSERT INTO fresh VALUES ( 7 )"));
            EXPECT_EQ(query(db, "SELECT v FROM fresh"), 7);
        }
        std::vector<std::string> lines = m_capture->takeWithLevels();
        int warnings = 0, errors = 0;
        for (const auto& l : lines) {
            // rfind with position 0 tests for a prefix only, so a message that merely mentions the
            // word is not counted; each true adds 1.
            warnings += l.rfind("WARN ", 0) == 0;
            errors += l.rfind("ERROR ", 0) == 0;
        }
        EXPECT_EQ(errors, 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(warnings, c.setAside ? 1 : 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(std::filesystem::exists(file + SQLite3DB::kSetAsideSuffix), c.setAside);
        EXPECT_EQ(sqlite3Program(file, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(sqlite3Program(file, "SELECT v FROM fresh"), "7");
        // Once rebuilt, the next start opens it as it is.
        SQLite3DB again(m_log);
        ASSERT_TRUE(again.open(file, "WAL", "NORMAL", 1000));
        EXPECT_EQ(query(again, "SELECT v FROM fresh"), 7);
        // A second warning here would mean that the rebuilt database is taken for damaged again at
        // each start.
        EXPECT_TRUE(m_capture->takeWithLevels().empty());
    }
}

// The file set aside keeps the permissions of the old one: a store of credentials made anew
// must not become readable by others.
TEST_F(SQLite3DBTest, theNewDatabaseKeepsTheOldFilesPermissions)
{
    const std::string file = path("private.db");
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("this is not a database, not even close to one ....................................", out);
        std::fclose(out);
    }
    // Stricter than the 0644 that SQLite gives a new file under the usual umask, so a database
    // made without regard to the old mode would fail the comparison.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    SQLite3DB db(m_log);
    ASSERT_TRUE(db.open(file, "WAL", "NORMAL", 1000));
    // Looks at the original path, which by now holds the new database.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A database opened for reading only, as a file nothing changes: its rows are read, every
// write fails as read-only, nothing is made beside it (no WAL, no "-shm"), whatever its
// folder's name holds; a file that is missing or damaged is not opened, not made and not set
// aside.
TEST_F(SQLite3DBTest, aReadOnlyOpenReadsTheRowsAndMakesNothing)
{
    // The name is full of characters with a meaning in SQLite's URI file names, such as the ? that
    // starts the parameters. Passed on unescaped in a URI, it would point to another file.
    const std::string folder = path("a ?#%&=folder");
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const std::string file = folder + "/kept.db";
    {
        SQLite3DB db(m_log);
        ASSERT_TRUE(db.open(file, "WAL", "NORMAL", 1000, true));
        ASSERT_TRUE(db.exec("CREATE TABLE t ( v INTEGER )"));
        ASSERT_TRUE(db.exec("INSERT INTO t VALUES ( 41 ), ( 1 )"));
    }
    // The read-only part relies on this: all rows are in the main file, so no WAL is needed to see
    // them.
    ASSERT_FALSE(std::filesystem::exists(file + "-wal")) << "a clean close leaves the WAL checkpointed";
    m_capture->take();
    {
        SQLite3DB db(m_log);
        ASSERT_TRUE(db.openReadOnly(file));
        EXPECT_EQ(query(db, "SELECT SUM(v) FROM t"), 42);
        EXPECT_FALSE(db.exec("INSERT INTO t VALUES ( 3 )"));
        // The mask keeps the primary result code, whichever extended form of the read-only error
        // was recorded.
        EXPECT_EQ(db.lastError() & 0xff, SQLITE_READONLY);
        EXPECT_TRUE(SQLite3DB::isStorageFault(db.lastError()));
        EXPECT_EQ(query(db, "SELECT SUM(v) FROM t"), 42);
        for (const char* side : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(file + side)) << side;
    }
    // The outside reader, which may write, still finds 41 + 1, so the refused insert of 3 left no
    // trace in the file.
    EXPECT_EQ(sqlite3Program(file, "SELECT SUM(v) FROM t"), "42");

    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } refused[] = {
        {"missing", [](const std::string&) {}},
        {"random bytes", [](const std::string& f) { overwrite(f, 0, 65536); }},
        {"a folder in its place", [](const std::string& f) { std::filesystem::create_directories(f); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string other = path("refused.db");
        std::filesystem::remove_all(other);
        c.make(other);
        // Taken after make and before the open, so one comparison covers both a missing file that
        // must not appear and a damaged one that must not vanish.
        const bool was = std::filesystem::exists(other);
        SQLite3DB db(m_log);
        EXPECT_FALSE(db.openReadOnly(other));
        EXPECT_FALSE(db.isOpen());
        EXPECT_EQ(std::filesystem::exists(other), was) << "made or removed";
        EXPECT_FALSE(std::filesystem::exists(other + SQLite3DB::kSetAsideSuffix));
    }
}

// A writer killed (kill -9) in WAL mode with its own exclusive connection leaves everything it
// wrote in the WAL. Opened for reading only in a folder that cannot be written, the database
// has what the WAL's whole transactions hold; a torn last transaction is left out; without a
// temporary folder for the private copy it is the last checkpoint's state (here: nothing), with
// a warning. The file and its WAL stay as they were, nothing is made beside them and the copy
// is gone.
TEST_F(SQLite3DBTest, aReadOnlyOpenAfterACrashReadsTheWholeTransactionsOfTheWal)
{
    const struct {
        const char* name;
        // Each insert is a transaction of its own, so cutting 100 bytes spoils only the last page
        // written, the one of the insert of 5. The sum falls from 15 to 10.
        long tear;          // bytes cut off the WAL's end
        bool temporary;     // a temporary folder that can be written
        int64_t sum;        // of the rows seen; -1: no table
    } cases[] = {
        {"the WAL whole", 0, true, 1 + 2 + 3 + 4 + 5},
        {"its last transaction torn", 100, true, 1 + 2 + 3 + 4},
        {"no temporary folder", 0, false, -1},
    };
    const char* const oldTmp = getenv("TMPDIR");
    // A copy, since setenv may invalidate the text getenv pointed to; afterwards oldTmp only
    // serves to tell whether the variable was set.
    const std::string savedTmp = oldTmp ? oldTmp : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = path("crashed");
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        const std::string file = folder + "/index.db";
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            alarm(30); // never outlive a broken parent
            SQLite3DB db(nullptr);
            if (!db.open(file, "WAL", "NORMAL", 1000, true) || !db.exec("CREATE TABLE t ( v INTEGER )"))
                _exit(2);
            // Single statements without BEGIN commit one by one, which gives the WAL five separate
            // transactions after the one that made the table.
            for (int v = 1; v <= 5; ++v)
                if (!db.exec("INSERT INTO t VALUES ( " + std::to_string(v) + " )"))
                    _exit(3);
            if (write(ready[1], "x", 1) != 1)
                _exit(4);
            pause();
            _exit(5);
        }
        close(ready[1]);
        pollfd pfd{ready[0], POLLIN, 0};
        char x = 0;
        const bool written = poll(&pfd, 1, 20000) == 1 && read(ready[0], &x, 1) == 1;
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(written) << "the writer did not write its rows";
        // Makes sure that the rows are still in the WAL; had they been moved into the main file,
        // the cases would all read the same sum.
        ASSERT_GT(std::filesystem::file_size(file + "-wal"), 0u);
        if (c.tear > 0)
            std::filesystem::resize_file(file + "-wal", std::filesystem::file_size(file + "-wal") - c.tear);
        // Taken after the tear and before the open, as the reference for the final comparison.
        const std::string fileBefore = bytesOf(file), walBefore = bytesOf(file + "-wal");
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        // Without write permission on the folder nothing can be created beside the file. It has to
        // be given back at the end of the round, or the next remove_all could not empty the
        // folder.
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const std::string tmp = path("tmp");
        std::filesystem::create_directories(tmp);
        // Set only once the writer is dead, so it affects the read-only open alone.
        setenv("TMPDIR", c.temporary ? tmp.c_str() : path("no such folder").c_str(), 1);
        m_capture->take();
        {
            SQLite3DB db(m_log);
            const bool opened = db.openReadOnly(file);
            // Restored before the first assertion, because a failing ASSERT would leave the
            // changed variable to later tests. A variable that was unset is removed again and not
            // left as an empty one.
            if (oldTmp)
                setenv("TMPDIR", savedTmp.c_str(), 1);
            else
                unsetenv("TMPDIR");
            ASSERT_TRUE(opened);
            // Asked once and stored, since logged() empties the capture; only the round without a
            // usable temporary folder may give this warning.
            const bool warned = logged("cannot be read");
            EXPECT_EQ(warned, !c.temporary);
            if (c.sum >= 0) {
                EXPECT_EQ(query(db, "SELECT SUM(v) FROM t"), c.sum);
                EXPECT_FALSE(db.exec("INSERT INTO t VALUES ( 6 )"));
                EXPECT_EQ(db.lastError() & 0xff, SQLITE_READONLY);
            } else {
                // The main file alone has no table t, so even a SELECT fails. This shows that the
                // open fell back to the last checkpoint.
                EXPECT_FALSE(db.exec("SELECT v FROM t")) << "the table was made in the WAL only";
            }
            // Checked while the connection is still open, so the copy's name must already be gone
            // during use and not only after the close.
            EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private copy was left behind";
        }
        ::chmod(folder.c_str(), 0755);
        // Byte equality rules out a checkpoint, which would have moved the WAL's pages into the
        // main file.
        EXPECT_EQ(bytesOf(file), fileBefore);
        EXPECT_EQ(bytesOf(file + "-wal"), walBefore);
        // "-wal" is left out here on purpose: the crashed writer's own WAL has to remain.
        for (const char* side : {"-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(file + side)) << side;
    }
}
