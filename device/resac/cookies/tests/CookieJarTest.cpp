#include "device/resac/cookies/CookieJar.h"

#include "device/resac/tests/TestDirs.h"
#include "utils/CryptProtect.h"
#include "utils/URI.h"
#include "utils/tests/DamagedFile.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// --- Cookie dates ---

struct DateCase {
    const char* text;
    int64_t expected;
};

void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class CookieDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(CookieDateTest, readsTheDateAsRfc6265Does)
{
    EXPECT_EQ(CookieJar::parseCookieDate(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, CookieDateTest,
    testing::Values(
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777}, DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        DateCase{"Sun Nov  6 08:49:37 1994", 784111777}, DateCase{"Thu, 10 Apr 2008 13:30:00 GMT", 1207834200},
        DateCase{"Thu, 10 Apr 2008 13:30:00.0 GMT", 1207834200}, // "00.0" is no time: a day
        DateCase{"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894}, DateCase{"09 Jun 2021 10:18:14", 1623233894},
        DateCase{"Jun 09 10:18:14 2021", 1623233894}, DateCase{"1 Jan 69 00:00:00", 3124224000},
        DateCase{"1 Jan 70 00:00:00", 0}, DateCase{"1 Jan 1970 00:00:01", 1}, DateCase{"1 Jan 1600 00:00:00", -1},
        DateCase{"1 Jan 1601 00:00:00", 0}, DateCase{"31 Dec 1969 23:59:59", 0},
        DateCase{"1 Jan 2040 00:00:00", 2208988800}, DateCase{"1 Jan 2000 24:00:00", -1},
        DateCase{"32 Jan 2000 00:00:00", -1}, DateCase{"0 Jan 2000 00:00:00", -1}, DateCase{"1 Jan 2000 23:60:00", -1},
        DateCase{"1 Jan 2000 8:5:3", 946713903}, DateCase{"31 Feb 2001 00:00:00", 983577600}, // rolls over into March
        DateCase{"Sun, 06 Nov 1994", -1}, DateCase{"06 Nov 08:49:37 GMT", -1},
        DateCase{"Foo, 06 Xyz 1994 08:49:37 GMT", -1}, DateCase{"", -1},
        DateCase{"06 NOVEMBER 1994 08:49:37", 784111777}, DateCase{"06 Nov 19945 08:49:37", 784111777},
        DateCase{"1 Jan 123 00:00:00", -1}));

// --- Matching ---

struct MatchCase {
    const char* a;
    const char* b;
    bool expected;
};

void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.a << " / " << c.b;
}

class CookieDomainMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(CookieDomainMatchTest, matchesTheHostAgainstTheCookieDomain)
{
    EXPECT_EQ(CookieJar::domainMatches(GetParam().a, GetParam().b), GetParam().expected)
        << GetParam().a << " / " << GetParam().b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CookieDomainMatchTest,
    testing::Values(MatchCase{"example.com", "example.com", true}, MatchCase{"www.example.com", "example.com", true},
                    MatchCase{"a.b.example.com", "example.com", true},
                    MatchCase{"wwwexample.com", "example.com", false},
                    MatchCase{"example.com", "www.example.com", false}, MatchCase{"example.com", "com", true},
                    MatchCase{"192.168.0.1", "192.168.0.1", true}, MatchCase{"10.192.168.0.1", "192.168.0.1", false},
                    MatchCase{"192.168.0.1", "0.1", false}, MatchCase{"x.org", "", false}));

class CookiePathMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(CookiePathMatchTest, matchesTheRequestPathAgainstTheCookiePath)
{
    EXPECT_EQ(CookieJar::requestPathMatchesCookiePath(GetParam().a, GetParam().b), GetParam().expected)
        << GetParam().a << " / " << GetParam().b;
}

INSTANTIATE_TEST_SUITE_P(Table, CookiePathMatchTest,
                         testing::Values(MatchCase{"/docs", "/docs", true}, MatchCase{"/docs", "/", true},
                                         MatchCase{"/docsx", "/docs", false}, MatchCase{"/docs/x", "/docs", true},
                                         MatchCase{"/docs/x", "/docs/", true}, MatchCase{"/docs", "/docs/", false},
                                         MatchCase{"/doc", "/docs", false}, MatchCase{"/docs", "", false},
                                         MatchCase{"/docs", "docs", false}, MatchCase{"/Docs", "/docs", false}));

TEST(CookieJarPathTest, defaultPathIsTheRequestPathUpToItsLastSlash)
{
    const std::pair<const char*, const char*> cases[] = {{"http://h.example/a/b/c", "/a/b"},
                                                         {"http://h.example/a", "/"},
                                                         {"http://h.example", "/"},
                                                         {"http://h.example/a/b/", "/a/b"},
                                                         {"http://h.example/", "/"}};
    for (const auto& [uri, path] : cases)
        EXPECT_EQ(CookieJar::getDefaultPath(URI::fromString(uri)), path) << uri;
}

// --- Set-Cookie parsing ---

struct Parsed {
    bool ok = false;
    std::string name, value, domain, path;
    int64_t expires = 0;
    bool hostOnly = false, httpOnly = false, secure = false;
};

Parsed parse(const std::string& header, const std::string& uri = "http://www.example.co.uk/a/b", int64_t now = 1000)
{
    Parsed p;
    p.ok = CookieJar::parseCookieString(header, URI::fromString(uri), now, p.name, p.value, p.expires, p.domain, p.path,
                                        p.hostOnly, p.httpOnly, p.secure);
    return p;
}

TEST(CookieJarParseTest, plainPairIsAHostOnlySessionCookieKeyedByHostAndPort)
{
    Parsed p = parse("  sid = \"abc\"  ");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.name, "sid");
    EXPECT_EQ(p.value, "\"abc\""); // quotes stay part of the value
    EXPECT_EQ(p.expires, -1);
    EXPECT_EQ(p.domain, "www.example.co.uk:80");
    EXPECT_EQ(p.path, "/a");
    EXPECT_TRUE(p.hostOnly);
    EXPECT_FALSE(p.httpOnly);
    EXPECT_FALSE(p.secure);
    EXPECT_EQ(parse("k=v", "https://h.example/").domain, "h.example:443");
    EXPECT_EQ(parse("k=v", "http://h.example:8080/").domain, "h.example:8080");
}

TEST(CookieJarParseTest, valueWithoutPairIsRefusedAndEmptyNameAccepted)
{
    EXPECT_FALSE(parse("bareword").ok);
    EXPECT_FALSE(parse("bare; path=/x").ok);
    EXPECT_FALSE(parse("").ok);
    Parsed p = parse("=value; Secure; HttpOnly");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.value, "value");
    EXPECT_TRUE(p.secure);
    EXPECT_TRUE(p.httpOnly);
}

TEST(CookieJarParseTest, maxAgeWinsOverExpiresInEitherOrder)
{
    const std::pair<const char*, int64_t> cases[] = {
        {"a=b; Max-Age=10; Expires=Sun, 06 Nov 1994 08:49:37 GMT", 1010},
        {"a=b; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=10", 1010},
        {"a=b; Expires=Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"a=b; Max-Age=10; Max-Age=20", 1020},
        {"a=b; max-age=0", 1000},
        {"a=b; Max-Age=-5", 0},
        {"a=b; Max-Age=-0", 1000},
        {"a=b; Max-Age=-", 1000},
        {"a=b; Max-Age=12a", -1},
        {"a=b; Max-Age=12345678901234567890", -1},
        {"a=b; Max-Age=9223372036854775808", -1},
        {"a=b; Max-Age=9223372036854775807", 0}, // beyond what now plus it holds
        {"a=b; Max-Age=", -1},
        {"a=b; Expires=garbage", -1},
        {"a=b; Max-Age=12a; Expires=Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
    };
    for (const auto& [header, expires] : cases) {
        Parsed p = parse(header);
        ASSERT_TRUE(p.ok) << header;
        EXPECT_EQ(p.expires, expires) << header;
    }
}

TEST(CookieJarParseTest, domainAttributeMustCoverTheHostAndNotBeAPublicSuffix)
{
    struct {
        const char* header;
        const char* domain;
        bool hostOnly;
    } cases[] = {
        {"a=b; Domain=example.co.uk", "example.co.uk", false},
        {"a=b; Domain=..Example.CO.uk..", "example.co.uk", false},
        {"a=b; Domain=www.example.co.uk", "www.example.co.uk", false},
        {"a=b; Domain=co.uk", "www.example.co.uk:80", true},              // public suffix
        {"a=b; Domain=uk", "www.example.co.uk:80", true},                 // single label
        {"a=b; Domain=other.co.uk", "www.example.co.uk:80", true},        // sibling
        {"a=b; Domain=mail.example.co.uk", "www.example.co.uk:80", true}, // not covering
        {"a=b; Domain=...", "www.example.co.uk:80", true},
        {"a=b; Domain=example.co.uk; Domain=...", "example.co.uk", false}, // ignored, earlier stays
        {"a=b; Domain=bad_host!.co.uk", "www.example.co.uk:80", true},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.header);
        ASSERT_TRUE(p.ok) << c.header;
        EXPECT_EQ(p.domain, c.domain) << c.header;
        EXPECT_EQ(p.hostOnly, c.hostOnly) << c.header;
    }
}

TEST(CookieJarParseTest, pathAttributeMustStartWithASlash)
{
    EXPECT_EQ(parse("a=b; Path=/x/y").path, "/x/y");
    EXPECT_EQ(parse("a=b; Path=x").path, "/a");
    EXPECT_EQ(parse("a=b; Path=/x; Path=").path, "/a");
    EXPECT_EQ(parse("a=b; SameSite=Strict; Path=/").path, "/");
}

// --- The jar ---

class CookieJarTest : public testing::Test {
protected:
    CookieJarTest()
    {
        m_previousKey = cryptKeyFile();
        setCryptKeyFile(dir.file("crypt.key"));
        jar = std::make_unique<CookieJar>(log.logger(), nullptr);
        EXPECT_TRUE(jar->open(dbDir()));
    }
    ~CookieJarTest() override
    {
        jar.reset();
        setCryptKeyFile(m_previousKey);
    }
    std::string dbDir() const { return dir.path() + "/jar/"; }
    void reopen()
    {
        jar = std::make_unique<CookieJar>(log.logger(), nullptr);
        ASSERT_TRUE(jar->open(dbDir()));
    }
    std::string get(const std::string& uri, int64_t now = kNow) { return jar->getCookies(URI::fromString(uri), now); }
    bool set(const std::string& uri, const std::string& header, int64_t now = kNow)
    {
        return jar->setCookie(URI::fromString(uri), now, header);
    }
    std::string sql(const std::string& command)
    {
        std::string cmd = "sqlite3 '" + dbDir() + "cookie.db' '" + command + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        std::array<char, 256> buf{};
        while (p && fgets(buf.data(), buf.size(), p))
            out += buf.data();
        if (p)
            pclose(p);
        return out;
    }

    static constexpr int64_t kNow = 1700000000;
    ScratchDir dir;
    LogCapture log{"qov.test.cookiejar"};
    std::unique_ptr<CookieJar> jar;

private:
    std::string m_previousKey;
};

TEST_F(CookieJarTest, hostOnlyCookieGoesBackToTheSameHostAndPortOnly)
{
    ASSERT_TRUE(set("http://h.example/a/b", "sid=1"));
    EXPECT_EQ(get("http://h.example/a/c"), "sid=1");
    EXPECT_EQ(get("http://h.example:80/a"), "sid=1");
    EXPECT_EQ(get("http://h.example/b"), "");
    EXPECT_EQ(get("http://h.example:8080/a/c"), "");
    EXPECT_EQ(get("http://sub.h.example/a/c"), "");
    EXPECT_EQ(sql("SELECT domain, path, flags FROM cookies"), "h.example:80|/a|1\n");
}

TEST_F(CookieJarTest, domainCookieGoesToEveryHostUnderTheDomain)
{
    ASSERT_TRUE(set("http://www.example.co.uk/", "d=1; Domain=example.co.uk; Path=/"));
    EXPECT_EQ(get("http://other.example.co.uk/x"), "d=1");
    EXPECT_EQ(get("https://a.b.example.co.uk:8443/x"), "d=1");
    EXPECT_EQ(get("http://example.co.uk/"), "d=1");
    EXPECT_EQ(get("http://example2.co.uk/"), "");
    EXPECT_EQ(sql("SELECT domain, flags FROM cookies"), "example.co.uk|0\n");
}

TEST_F(CookieJarTest, secureCookieGoesOnlyOverHttpsAndIsRefusedFromPlainHttp)
{
    ASSERT_TRUE(set("https://h.example/", "s=1; Secure; Domain=h.example"));
    EXPECT_EQ(get("https://h.example/"), "s=1");
    EXPECT_EQ(get("http://h.example/"), "");
    // A plain-text peer could otherwise plant or overwrite the secure cookie.
    EXPECT_FALSE(set("http://h.example/", "s=evil; Secure; Domain=h.example"));
    EXPECT_EQ(get("https://h.example/"), "s=1");
}

TEST_F(CookieJarTest, longerPathsComeFirstThenOlderCookiesAndReplacementKeepsThePlace)
{
    ASSERT_TRUE(set("http://h.example/", "a=1; Path=/a", kNow));
    ASSERT_TRUE(set("http://h.example/", "b=2; Path=/a/b", kNow + 1));
    ASSERT_TRUE(set("http://h.example/", "c=3; Path=/a", kNow + 2));
    EXPECT_EQ(get("http://h.example/a/b/c", kNow + 3), "b=2; a=1; c=3");
    // Replacing a keeps its creation time, so it stays before c.
    ASSERT_TRUE(set("http://h.example/", "a=9; Path=/a; HttpOnly", kNow + 4));
    EXPECT_EQ(get("http://h.example/a/b/c", kNow + 5), "b=2; a=9; c=3");
    EXPECT_EQ(sql("SELECT created, accessed, flags FROM cookies WHERE name = \"a\""),
              std::to_string(kNow) + "|" + std::to_string(kNow + 4) + "|3\n");
}

TEST_F(CookieJarTest, maxAgeZeroRemovesAStoredCookieAndStoresNothingNew)
{
    ASSERT_TRUE(set("http://h.example/", "a=1"));
    ASSERT_TRUE(set("http://h.example/", "a=1; Max-Age=0"));
    EXPECT_EQ(get("http://h.example/"), "");
    EXPECT_TRUE(set("http://h.example/", "n=1; Max-Age=0"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cookies"), "0\n");
}

TEST_F(CookieJarTest, expiredCookiesAreNeverServed)
{
    ASSERT_TRUE(set("http://h.example/", "a=1; Max-Age=10"));
    EXPECT_EQ(get("http://h.example/", kNow + 9), "a=1");
    EXPECT_EQ(get("http://h.example/", kNow + 10), "");
    EXPECT_TRUE(jar->removeExpiredCookies(kNow + 10));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cookies"), "0\n");
}

TEST_F(CookieJarTest, sessionCookieLivesFortyEightHoursAcrossRestarts)
{
    ASSERT_TRUE(set("http://h.example/", "s=1"));
    ASSERT_TRUE(set("http://h.example/", "p=2; Max-Age=864000"));
    reopen();
    EXPECT_EQ(get("http://h.example/", kNow + CookieJar::SESSION_LIFETIME - 1), "s=1; p=2");
    EXPECT_EQ(get("http://h.example/", kNow + CookieJar::SESSION_LIFETIME), "p=2");
    EXPECT_TRUE(jar->removeAllSessionCookies());
    EXPECT_EQ(sql("SELECT name FROM cookies"), "p\n");
}

TEST_F(CookieJarTest, valuesAreStoredProtected)
{
    ASSERT_TRUE(set("http://h.example/", "token=plain-secret-value"));
    std::string stored = sql("SELECT value FROM cookies");
    EXPECT_EQ(stored.find("plain-secret-value"), std::string::npos) << stored;
    EXPECT_EQ(get("http://h.example/"), "token=plain-secret-value");
}

TEST_F(CookieJarTest, fiftyFirstCookieOfADomainEvictsItsLeastRecentlyStored)
{
    for (int i = 0; i < CookieJar::DEFAULT_MAX_PER_DOMAIN; ++i)
        ASSERT_TRUE(set("http://h.example/", "c" + std::to_string(i) + "=v", kNow + i));
    ASSERT_TRUE(set("http://other.example/", "keep=v", kNow));
    // c0 is refreshed, so c1 is now the oldest of the domain.
    ASSERT_TRUE(set("http://h.example/", "c0=w", kNow + 100));
    ASSERT_TRUE(set("http://h.example/", "new=v", kNow + 101));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cookies WHERE domain = \"h.example:80\""), "50\n");
    EXPECT_EQ(sql("SELECT name FROM cookies WHERE name IN (\"c0\", \"c1\", \"new\", \"keep\") ORDER BY name"),
              "c0\nkeep\nnew\n");
}

TEST_F(CookieJarTest, cookieBeyondTheJarTotalEvictsTheJarsLeastRecentlyStored)
{
    // 60 domains of 50 cookies fill the jar; inserted directly, so the test stays quick.
    std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
        "INSERT INTO cookies SELECT \"d\" || (i / 50) || \".example:80\", \"/\", \"c\" || i, \"x\", -1, 1, " +
        std::to_string(kNow) + " + i, " + std::to_string(kNow) + " + i FROM n";
    ASSERT_EQ(sql(fill), "");
    ASSERT_TRUE(set("http://new.example/", "n=1", kNow + 5000));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cookies"), "3000\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cookies WHERE name = \"c0\""), "0\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cookies WHERE name IN (\"c1\", \"n\")"), "2\n");
}

TEST_F(CookieJarTest, sizeLimitCountsNameAndValueAndLimitsOnlyRise)
{
    std::string name = "n";
    EXPECT_TRUE(set("http://h.example/", name + "=" + std::string(4095, 'v')));
    EXPECT_FALSE(set("http://h.example/", name + "=" + std::string(4096, 'v')));
    EXPECT_NE(log.text().find("Cookies discarded because the size exceed maximum allowed size"), std::string::npos);
    jar->setLimits(100, 10, 10);
    EXPECT_EQ(jar->maxCookieSize(), 4096);
    EXPECT_EQ(jar->maxPerDomain(), 50);
    EXPECT_EQ(jar->maxCookies(), 3000);
    jar->setLimits(8192, 60, 4000);
    EXPECT_EQ(jar->maxCookieSize(), 8192);
    EXPECT_TRUE(set("http://h.example/", name + "=" + std::string(4096, 'v')));
}

TEST_F(CookieJarTest, databaseHasItsSchemaVersionAndOwnerOnlyMode)
{
    std::ifstream in(QOV_TEST_DATA "/cookie-schema.sql");
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(sql(".schema"), expected.str());
    EXPECT_EQ(sql("PRAGMA user_version"), "400\n");
    struct stat st {};
    ASSERT_EQ(stat((dbDir() + "cookie.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CookieJarTest, newerSchemaVersionIsUsedAsItIs)
{
    jar.reset();
    ASSERT_EQ(sql("DROP INDEX accessed_idx; PRAGMA user_version = 401"), "");
    reopen();
    EXPECT_EQ(sql(".schema").find("accessed_idx"), std::string::npos);
    EXPECT_TRUE(set("http://h.example/", "a=1"));
}

TEST_F(CookieJarTest, vendorClidCookieSurvivesErasingAndClearing)
{
    ASSERT_TRUE(jar->setCookie(kNow, "clid", "x", CookieJar::VENDOR_DOMAIN, "/", -1, false, false, false));
    ASSERT_TRUE(jar->setCookie(kNow, "other", "x", CookieJar::VENDOR_DOMAIN, "/", -1, false, false, false));
    ASSERT_TRUE(set("http://h.example/", "clid=1"));
    ASSERT_TRUE(set("http://h.example/", "gone=1"));
    EXPECT_FALSE(jar->eraseCookie(CookieJar::VENDOR_DOMAIN, "/", "clid"));
    EXPECT_TRUE(jar->clearAllCookies());
    EXPECT_EQ(sql("SELECT domain, name FROM cookies ORDER BY domain, name"),
              "h.example:80|clid\nmorvanel.com|clid\nmorvanel.com|other\n");
    EXPECT_TRUE(jar->eraseCookie(CookieJar::VENDOR_DOMAIN, "/", "other"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cookies"), "2\n");
}

// A cookie store that cannot be read (overwritten, cut short, pages damaged, a folder in its
// place) is set aside and a new one made with the owner-only mode, so that cookies work again at
// once; an empty file is an empty store.
TEST_F(CookieJarTest, anUnreadableStoreIsSetAsideAndANewOneWorks)
{
    const std::string db = dbDir() + "cookie.db";
    auto noise = [](const std::string& file, off_t at, size_t bytes) { ASSERT_TRUE(qovtest::writeNoise(file, at, bytes)); };
    const struct {
        const char* name;
        std::function<void()> damage;
        bool setAside;
    } cases[] = {
        {"random bytes", [&] { std::remove(db.c_str()); noise(db, 0, 65536); ::chmod(db.c_str(), 0600); }, true},
        {"truncated", [&] { ::truncate(db.c_str(), 4096 + 100); }, true},
        {"pages damaged", [&] { noise(db, 4096, 8192); }, true},
        {"empty file", [&] { std::remove(db.c_str()); std::ofstream(db).flush(); ::chmod(db.c_str(), 0600); }, false},
        {"a folder in its place", [&] { std::remove(db.c_str()); ::mkdir(db.c_str(), 0700); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE(set("http://d" + std::to_string(i) + ".example/", "c=" + std::string(200, 'v')));
        jar.reset();
        std::string aside = db + ".unreadable";
        std::system(("rm -rf '" + aside + "'").c_str());
        c.damage();
        reopen();
        EXPECT_TRUE(set("http://h.example/", "a=1"));
        EXPECT_EQ(get("http://h.example/"), "a=1");
        struct stat st {};
        EXPECT_EQ(::stat(aside.c_str(), &st) == 0, c.setAside);
        ASSERT_EQ(::stat(db.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(CookieJarTest, setCookiesStoresEveryLineOfTheHeader)
{
    jar->setCookies(URI::fromString("http://h.example/"), kNow, "a=1\r\nbare\r\nb=2; Path=/");
    EXPECT_EQ(get("http://h.example/"), "a=1; b=2");
}

TEST_F(CookieJarTest, requestThreadsShareTheJar)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::string uri = "http://t" + std::to_string(t) + ".example/";
            for (int i = 0; i < 40; ++i) {
                if (!set(uri, "c" + std::to_string(i) + "=" + std::to_string(t), kNow + i))
                    ++failures;
                if (get(uri, kNow + i).find("c" + std::to_string(i) + "=" + std::to_string(t)) == std::string::npos)
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cookies"), "320\n");
}

TEST(CookieJarDisabledTest, unopenableDirectoryDisablesCookiesWithoutThrowing)
{
    ScratchDir dir;
    LogCapture log{"qov.test.cookiejar.disabled"};
    dir.write("file", "not a folder");
    CookieJar jar(log.logger(), nullptr);
    EXPECT_FALSE(jar.open(dir.file("file") + "/"));
    EXPECT_NE(log.text().find("Cannnot open cookie jar db file, cookies disabled"), std::string::npos);
    EXPECT_EQ(jar.getCookies(URI::fromString("http://h.example/"), 1000), "");
    EXPECT_FALSE(jar.setCookie(URI::fromString("http://h.example/"), 1000, "a=b"));
    EXPECT_NE(log.text().find("Cookies discarded because CryptedValue failed"), std::string::npos);
    EXPECT_FALSE(jar.removeAllSessionCookies());
}

} // namespace
