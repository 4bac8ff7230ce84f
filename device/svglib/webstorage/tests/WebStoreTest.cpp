#include "device/svglib/webstorage/SQLite3WebStore.h"
#include "device/svglib/webstorage/StlWebStore.h"

#include "WebStoreTestSupport.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

using svg::SQLite3WebStore;
using svg::StlWebStore;
using svg::WebStore;
using us = std::chrono::microseconds;

namespace {

const URI::Origin kOrigin("https", "example.org", 443);

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<WebStore>()> make;
    bool negativeIndexIsFirst; // SQLite reads a negative OFFSET as 0
    bool removeAbsentSucceeds; // a DELETE that matched no row still commits
};

std::vector<StoreKind> kinds()
{
    return {
        {"memory", [] { return std::make_unique<StlWebStore>(kOrigin, svg::WEBSTORAGE_SESSION, WebStore::kQuota); },
         false, false},
        {"sqlite", [] { return std::make_unique<SQLite3WebStore>(kOrigin, svg::WEBSTORAGE_LOCAL, WebStore::kQuota); },
         true, true},
    };
}

struct Collect : WebStore::EnumerateCallback {
    std::vector<std::string> seen;
    bool item(const std::string& k, const std::string& v, us ts) override
    {
        seen.push_back(k + "=" + v + "@" + std::to_string(ts.count()));
        return true;
    }
};

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(WebStoreTest, bothStoresKeepItemsAndAnswerTheEdgeCasesOfTheirKind)
{
    for (const StoreKind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        wstest::ScratchInitialDir dir;
        std::unique_ptr<WebStore> s = kind.make();
        std::string v, k;
        us ts{0};
        EXPECT_TRUE(s->clear()) << "clear of an empty store";
        EXPECT_EQ(s->length(), 0);
        EXPECT_FALSE(s->key(0, k));

        ASSERT_TRUE(s->set("b", "2", us(20)));
        ASSERT_TRUE(s->set("", "empty key", us(0)));
        ASSERT_TRUE(s->set("a", std::string("x\0y", 3), us(-5)));
        ASSERT_TRUE(s->set("b", "two", us(21)));
        EXPECT_EQ(s->length(), 3);
        ASSERT_TRUE(s->get("b", v, ts));
        EXPECT_EQ(v, "two");
        EXPECT_EQ(ts, us(21));
        ASSERT_TRUE(s->get("", v, ts));
        EXPECT_EQ(v, "empty key");
        EXPECT_FALSE(s->get("absent", v, ts));

        // Key order is byte order.
        const char* order[] = {"", "a", "b"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(s->key(i, k)) << i;
            EXPECT_EQ(k, order[i]);
        }
        EXPECT_FALSE(s->key(3, k)) << "index equal to the length";
        k = "unset";
        EXPECT_EQ(s->key(-1, k), kind.negativeIndexIsFirst);
        if (kind.negativeIndexIsFirst) {
            EXPECT_EQ(k, "");
        }

        std::vector<std::string> keys{"stale"};
        ASSERT_TRUE(s->list(keys));
        EXPECT_EQ(sorted(keys), (std::vector<std::string>{"", "a", "b"}));
        Collect c;
        s->enumerate(c);
        EXPECT_EQ(sorted(c.seen), (std::vector<std::string>{"=empty key@0", std::string("a=x\0y@-5", 8), "b=two@21"}));

        EXPECT_EQ(s->remove("absent"), kind.removeAbsentSucceeds);
        EXPECT_TRUE(s->remove("a"));
        EXPECT_FALSE(s->get("a", v, ts));
        ASSERT_TRUE(s->key(1, k));
        EXPECT_EQ(k, "b") << "the key order follows a removal";
        EXPECT_TRUE(s->clear());
        EXPECT_EQ(s->length(), 0);
    }
}

TEST(WebStoreTest, theMemoryQuotaRefusesGrowthPastItAndAlwaysAllowsShrinking)
{
    struct Case {
        uint32_t quota;
        const char* key;
        std::string value;
        bool stored;
        uint32_t used; // after the call
    };
    // Starts from "k" = "123456789" (10 bytes).
    const Case cases[] = {
        {10, "k", "1234567890", false, 10}, // the existing key grows past the quota: old value kept
        {10, "k", "1", true, 2},            // shrinking always works
        {10, "j", "", false, 10},           // a new key of 1 byte passes it
        {11, "j", "", true, 11},            // exactly the quota
        {0, "k", std::string(20 << 20, 'x'), true, (20u << 20) + 1}, // 0: unlimited
    };
    for (const Case& c : cases) {
        StlWebStore s(kOrigin, svg::WEBSTORAGE_SESSION, c.quota);
        ASSERT_TRUE(s.set("k", "123456789", us(1)));
        EXPECT_EQ(s.set(c.key, c.value, us(2)), c.stored) << c.quota << " " << c.key;
        EXPECT_EQ(s.bytesInUse(), c.used);
        std::string v;
        us ts{0};
        ASSERT_TRUE(s.get("k", v, ts));
        if (!c.stored) {
            EXPECT_EQ(v, "123456789");
        }
    }
    StlWebStore s(kOrigin, svg::WEBSTORAGE_SESSION, 100);
    ASSERT_TRUE(s.set("abc", "defg", us(0)));
    ASSERT_TRUE(s.remove("abc"));
    EXPECT_EQ(s.bytesInUse(), 0u);
}

TEST(WebStoreTest, theSQLiteFileRefusesAValuePastItsQuotaAndKeepsTheOldOne)
{
    wstest::ScratchInitialDir dir;
    SQLite3WebStore s(kOrigin, svg::WEBSTORAGE_LOCAL, WebStore::kQuota);
    ASSERT_TRUE(s.set("k", "small", us(1)));
    EXPECT_FALSE(s.set("k", std::string(9 << 20, 'x'), us(2)));
    std::string v;
    us ts{0};
    ASSERT_TRUE(s.get("k", v, ts));
    EXPECT_EQ(v, "small");
    EXPECT_EQ(ts, us(1));
    EXPECT_TRUE(s.set("k2", std::string(1 << 20, 'y'), us(3))) << "a value within the quota still fits";
}

TEST(WebStoreTest, fileNamesKeepOrdinaryHostsAndEscapeTheRest)
{
    struct Case {
        URI::Origin origin;
        const char* name;
    };
    const Case cases[] = {
        {URI::Origin("http", "example.org", 80), "http_example.org_80.db"},
        {URI::Origin("http", "example.org", 8080), "http_example.org_8080.db"},
        {URI::Origin("https", "example.org", 443), "https_example.org_443.db"},
        {URI::Origin("ftp", "example.org", 21), "ftp_example.org.db"},
        {URI::Origin("ftp", "example.org", 2121), "ftp_example.org.db"}, // other schemes: no port
        {URI::Origin("qov", "anything", 0), "local.db"},
        {URI::Origin("file", "", 0), "file_.db"},
        {URI::Origin("http", "[::1]", 80), "http_[::1]_80.db"},
        {URI::Origin("http", "../../etc/x", 80), "http_..%2F..%2Fetc%2Fx_80.db"},
        {URI::Origin("http", "50%", 80), "http_50%25_80.db"},
        {URI::Origin("http", std::string("a\0b\x7f\xc3\xa9", 6), 80), "http_a%00b%7F%C3%A9_80.db"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SQLite3WebStore::fileName(c.origin), c.name);

    wstest::ScratchInitialDir dir;
    SQLite3WebStore hostile(URI::Origin("http", "../../escape", 80), svg::WEBSTORAGE_LOCAL, WebStore::kQuota);
    ASSERT_TRUE(hostile.set("k", "v", us(0)));
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/webstorage/http_..%2F..%2Fescape_80.db"));
}

TEST(WebStoreTest, aDatabaseWithoutTimestampsMigratesAndReadsThemAsUnknown)
{
    wstest::ScratchInitialDir dir;
    std::filesystem::create_directories(dir.path() + "/webstorage");
    const std::string file = dir.path() + "/webstorage/" + SQLite3WebStore::fileName(kOrigin);
    int st = -1;
    wstest::run("sqlite3 '" + file +
                    "' \"CREATE TABLE WEBSTORAGE ( KEY TEXT PRIMARY KEY, VALUE TEXT ); INSERT INTO WEBSTORAGE "
                    "VALUES ('old', 'kept'); PRAGMA user_version = 300;\"",
                &st);
    ASSERT_EQ(st, 0);
    {
        SQLite3WebStore s(kOrigin, svg::WEBSTORAGE_LOCAL, WebStore::kQuota);
        std::string v;
        us ts{0};
        ASSERT_TRUE(s.get("old", v, ts));
        EXPECT_EQ(v, "kept");
        EXPECT_EQ(ts, us(-1));
        ASSERT_TRUE(s.set("new", "v", us(7)));
    }
    EXPECT_EQ(wstest::run("sqlite3 '" + file + "' 'PRAGMA user_version'"), "310\n");
    EXPECT_EQ(wstest::run("sqlite3 '" + file + "' 'SELECT KEY, TIMESTAMP FROM WEBSTORAGE ORDER BY KEY'"),
              "new|7\nold|-1\n");
    EXPECT_EQ(wstest::run("sqlite3 '" + file + "' 'PRAGMA journal_mode'"), "wal\n");
}

// A store that cannot be read (overwritten, cut short, pages damaged, a folder in its place) is
// set aside and a new one made: the page's storage works again at once, with one warning. An
// empty file is an empty store.
TEST(WebStoreTest, anUnreadableDatabaseIsSetAsideAndANewOneWorks)
{
    wstest::ScratchInitialDir dir;
    const std::string file = dir.path() + "/webstorage/" + SQLite3WebStore::fileName(kOrigin);
    const std::string noise = "head -c 65536 /dev/urandom";
    const struct {
        const char* name;
        std::string damage;
        bool setAside;
    } cases[] = {
        {"random bytes", "rm -f '" + file + "' && " + noise + " > '" + file + "'", true},
        {"truncated", "truncate -s 4196 '" + file + "'", true},
        {"pages damaged", noise + " | dd of='" + file + "' bs=4096 seek=1 count=2 conv=notrunc iflag=fullblock 2>/dev/null",
         true},
        {"empty file", "rm -f '" + file + "' && : > '" + file + "'", false},
        {"a folder in its place", "rm -f '" + file + "' && mkdir -p '" + file + "/x'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SQLite3WebStore s(kOrigin, svg::WEBSTORAGE_LOCAL, WebStore::kQuota);
            for (int i = 0; i < 60; ++i)
                ASSERT_TRUE(s.set("k" + std::to_string(i), std::string(300, 'v'), us(i)));
        }
        int st = -1;
        wstest::run("rm -rf '" + file + ".unreadable' && " + c.damage, &st);
        ASSERT_EQ(st, 0);
        LogCapture log(svg::loggerName(svg::JSCRIPT));
        {
            SQLite3WebStore s(kOrigin, svg::WEBSTORAGE_LOCAL, WebStore::kQuota);
            ASSERT_TRUE(s.set("after", "kept", us(1)));
            std::string v;
            us ts{0};
            ASSERT_TRUE(s.get("after", v, ts));
            EXPECT_EQ(v, "kept");
        }
        int warnings = 0, errors = 0;
        for (const std::string& line : log.lines()) {
            warnings += line.find("set aside") != std::string::npos;
            errors += line.find("ERROR") != std::string::npos;
        }
        EXPECT_EQ(warnings, c.setAside ? 1 : 0);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(std::filesystem::exists(file + ".unreadable"), c.setAside);
        EXPECT_EQ(wstest::run("sqlite3 '" + file + "' 'PRAGMA integrity_check'"), "ok\n");
    }
}

TEST(WebStoreTest, anUnwritableInitialDirectoryLogsTwiceAndEveryOperationFails)
{
    LogCapture log(svg::loggerName(svg::JSCRIPT));
    qovInitPaths("telvora", "/proc/qov-no-such-dir");
    SQLite3WebStore s(kOrigin, svg::WEBSTORAGE_LOCAL, WebStore::kQuota);
    std::string v, k;
    us ts{0};
    std::vector<std::string> keys{"x"};
    EXPECT_EQ(s.length(), 0);
    EXPECT_FALSE(s.key(0, k));
    EXPECT_FALSE(s.get("k", v, ts));
    EXPECT_FALSE(s.set("k", "v", us(0)));
    EXPECT_FALSE(s.remove("k"));
    EXPECT_FALSE(s.clear());
    EXPECT_TRUE(s.list(keys));
    EXPECT_TRUE(keys.empty());
    int dirLines = 0, dbLines = 0;
    for (const std::string& line : log.lines()) {
        dirLines += line.find("Failed creating webstorage directory.") != std::string::npos;
        dbLines += line.find("Failed to open webstorage db.") != std::string::npos;
    }
    EXPECT_EQ(dirLines, 1);
    EXPECT_EQ(dbLines, 1);
}

TEST(WebStoreTest, theRuntimeRootMakesAnSQLiteLocalStoreAndAMemorySessionStorePerOrigin)
{
    wstest::ScratchInitialDir dir;
    svg::RenderLock lock;
    svg::TopLevel root(&lock);
    WebStore* local = root.getWebStore(kOrigin, svg::WEBSTORAGE_LOCAL);
    WebStore* session = root.getWebStore(kOrigin, svg::WEBSTORAGE_SESSION);
    EXPECT_NE(dynamic_cast<SQLite3WebStore*>(local), nullptr);
    EXPECT_NE(dynamic_cast<StlWebStore*>(session), nullptr);
    EXPECT_EQ(root.getWebStore(kOrigin, svg::WEBSTORAGE_LOCAL), local);
    EXPECT_NE(root.getWebStore(URI::Origin("https", "example.org", 8443), svg::WEBSTORAGE_LOCAL), local);
    EXPECT_EQ(local->origin().getHostName(), "example.org");
    ASSERT_TRUE(local->set("persists", "yes", us(0)));
    ASSERT_TRUE(session->set("gone", "after reset", us(0)));
    root.resetWebStorage();
    std::string v;
    us ts{0};
    EXPECT_TRUE(root.getWebStore(kOrigin, svg::WEBSTORAGE_LOCAL)->get("persists", v, ts));
    EXPECT_FALSE(root.getWebStore(kOrigin, svg::WEBSTORAGE_SESSION)->get("gone", v, ts));
}
