#include "device/resac/logs/CacheLogEntry.h"
#include "device/resac/logs/CookieLogEntry.h"
#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/ResourceFactory.h"

#include "device/resac/tests/HostileServer.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/ShallowFloor.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/CryptProtect.h"
#include "utils/JSON.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs jq on a file; the output without its last line end, or "jq failed".
std::string jq(const std::string& filter, const std::string& file)
{
    std::string cmd = "jq -r '" + filter + "' '" + file + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 512> buf{};
    while (p && fgets(buf.data(), buf.size(), p))
        out += buf.data();
    int st = p ? pclose(p) : -1;
    if (st != 0)
        return "jq failed: " + out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// --- Masking ---

TEST(HttpLogMaskingTest, everyKindOfCredentialIsMaskedKeepingTheLength)
{
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"Authorization: Bearer abcdefghijklmnop", "Authorization: Bearer abc**********nop"},
        {"authorization: basic YWxpY2U6d29uZGVy", "authorization: basic YWx**********GVy"},
        {"X-Api-Key: abcde", "X-Api-Key: *****"},
        {"Authorization: Digest username=\"alice\", response=\"6629fae49393a05397450978507c4ef1\"",
         "Authorization: Digest *************************************************************"},
        {"Authorization: AWS4-HMAC-SHA256 Credential=AKID/20260101/us-east-1/s3/aws4_request,Signature=abcdef0123",
         "Authorization: AWS4-HMAC-SHA256 Cre*****************************************************************123"},
        {"Authorization: OAuth oauth_consumer_key=\"k\", oauth_signature=\"s\"",
         "Authorization: OAuth *******************************************"},
        {"Authorization: barecredential123", "Authorization: bar***********123"},
        {"Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: Basic ************"},
        {"X-Amz-Security-Token: FQoGZXIvYXdzEJr//////////wEaDOS",
         "X-Amz-Security-Token: FQo*************************DOS"},
        {"Cookie: a=1; session=s3cr3t; empty=", "Cookie: a=*; session=******; empty="},
        {"Set-Cookie: sid=abc123; Path=/; HttpOnly", "Set-Cookie: sid=******; Path=/; HttpOnly"},
        {"GET /feed?x=1&access_token=tok123&Key=k9 HTTP/1.1", "GET /feed?x=1&access_token=******&Key=** HTTP/1.1"},
        {"GET /f?my%5Ftoken=t1&X-Amz-Signature=ab&page=2&monkey=m HTTP/1.1",
         "GET /f?my%5Ftoken=**&X-Amz-Signature=**&page=2&monkey=m HTTP/1.1"},
        {"Accept: text/plain", "Accept: text/plain"},
    };
    for (const Case& c : cases) {
        std::string text = c.line;
        HttpLogEntry::obfuscateHeaderBlock(text);
        EXPECT_EQ(text, c.expected) << c.line;
    }
}

TEST(HttpLogMaskingTest, traceLinesHideTokenParametersOfTheRequestLine)
{
    EXPECT_EQ(HttpRequest::maskHeaderLine("GET http://h.example/x?access_token=abc&a=1 HTTP/1.1"),
              "GET http://h.example/x?access_token=***&a=1 HTTP/1.1");
    EXPECT_EQ(HttpRequest::maskHeaderLine("Cookie: a=b"), "Cookie: *****");
    EXPECT_EQ(HttpRequest::maskHeaderLine("Accept: */*"), "Accept: */*");
}

TEST(HttpLogMaskingTest, entryMasksTheURIQueryAndDropsConfigurationBodies)
{
    HttpLogEntry e;
    e.uri = URI::fromString("https://h.example/p?a=1&access_token=abc&refresh_token=xyz");
    e.requestHeaders = "GET /p?access_token=abc HTTP/1.1\r\nCookie: k=v\r\n\r\n";
    e.responseHeaders = "HTTP/1.1 200 OK\r\nSet-Cookie: k=newvalue\r\n\r\n";
    e.initiatorURI = URI::fromString("qov://config/qovpasswd.xml");
    e.responseBody = "<credentials password=\"p\"/>";
    e.requestBody = "x";
    e.obfuscateCredentials();
    EXPECT_EQ(e.uri.getQuery(), "a=1&access_token=***&refresh_token=***");
    EXPECT_EQ(e.requestHeaders, "GET /p?access_token=*** HTTP/1.1\r\nCookie: k=*\r\n\r\n");
    EXPECT_EQ(e.responseHeaders, "HTTP/1.1 200 OK\r\nSet-Cookie: k=********\r\n\r\n");
    EXPECT_EQ(e.responseBody, "");
    EXPECT_EQ(e.requestBody, "");
}

// --- Entries ---

TEST(LogEntryTest, cookieAndCacheEntriesWriteTheirKeys)
{
    CookieLogEntry c;
    c.updated = 1500000000123456789LL;
    c.domain = "h.example:80";
    c.name = "sid";
    c.value = "secret";
    c.path = "/";
    std::string text;
    c.serialize()->stringify(text, -1);
    EXPECT_EQ(text,
              "{ \"domain\": \"h.example:80\", \"engine\": \"SVG\", \"name\": \"sid\", \"updated\": 1500000000123, "
              "\"value\": \"******\" }");
    c.path = "/a";
    c.expires = 1600000000000000000LL;
    c.hostOnly = c.httpOnly = c.secure = c.engine = true;
    text.clear();
    c.serialize()->stringify(text, -1);
    EXPECT_EQ(text, "{ \"domain\": \"h.example:80\", \"engine\": \"HTML\", \"expires\": 1600000000000, \"hostOnly\": "
                    "true, \"httpOnly\": true, \"name\": \"sid\", \"path\": \"/a\", \"secure\": true, \"updated\": "
                    "1500000000123, \"value\": \"******\" }");

    CacheLogEntry k;
    k.id = 7;
    k.updated = 2000000;
    k.url = URI::fromString("http://h.example/a");
    k.version = 3;
    k.cachingTime = 5000000;
    k.downloaded = 10;
    text.clear();
    k.serialize()->stringify(text, -1);
    EXPECT_EQ(text, "{ \"cachingTime\": 5000000, \"downloaded\": 10, \"id\": 7, \"updated\": 2, \"url\": "
                    "\"http://h.example/a\", \"version\": 3 }");
    k.withByteRange = true;
    k.etag = "\"e\"";
    k.contentType = "text/plain";
    k.contentLength = 0;
    k.lastChecked = 3000000;
    k.lastModified = 4000000;
    text.clear();
    k.serialize()->stringify(text, -1);
    EXPECT_EQ(text,
              "{ \"cachingTime\": 5000000, \"contentLength\": 0, \"contentType\": \"text/plain\", \"downloaded\": "
              "10, \"etag\": \"\\\"e\\\"\", \"id\": 7, \"lastChecked\": 3, \"lastMod\": 4, \"updated\": 2, "
              "\"url\": \"http://h.example/a\", \"version\": 3, \"withByteRange\": true }");
}

// --- The factory's log files, against a loopback peer ---

class FakePeer : public qovtest::PythonPeer {
public:
    FakePeer() : PythonPeer(QOV_TEST_DATA "/fake-cloud.py", "peer") {}
};

class ResourceFactoryLogsTest : public testing::Test {
protected:
    ResourceFactoryLogsTest()
    {
        m_previousKey = cryptKeyFile();
        setCryptKeyFile(dir.file("crypt.key"));
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    }
    ~ResourceFactoryLogsTest() override
    {
        factory.reset();
        setCryptKeyFile(m_previousKey);
    }
    void make(bool logs = true)
    {
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        cfg.cookieDir = dir.file("cookies/");
        if (logs) {
            cfg.networkLog = dir.file("network.json");
            cfg.cookieLog = dir.file("cookies.json");
            cfg.cacheLog = dir.file("cache.json");
        }
        factory = std::make_unique<ResourceFactory>(&cfg, "9.9");
    }
    std::string fetch(const std::string& url, const URI& initiator = URI(),
                      const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        std::unique_ptr<HttpRequestSimple> rq = factory->newHttpRequest(URI::fromString(url), initiator, 3);
        for (const auto& [n, v] : headers)
            rq->setCustomHeader(to_ci(n), v);
        std::string body;
        rq->perform(body, nullptr, 1.0);
        return body;
    }

    ScratchDir dir;
    FakePeer peer;
    std::unique_ptr<ResourceFactory> factory;

private:
    std::string m_previousKey;
};

TEST_F(ResourceFactoryLogsTest, cookieSetByAPeerIsSentBackOnTheNextRequest)
{
    make(false);
    fetch(peer.url("/cookies/set"));
    // The Secure cookie came over plain http and was refused; pref has the longer default path.
    EXPECT_EQ(fetch(peer.url("/cookies/echo")), "pref=dark; sid=abc123");
    fetch(peer.url("/cookies/hop"));
    EXPECT_EQ(fetch(peer.url("/cookies/echo")), "pref=dark; sid=abc123; hop=1");
    // They survive a restart.
    make(false);
    EXPECT_EQ(fetch(peer.url("/cookies/echo")), "pref=dark; sid=abc123; hop=1");
}

TEST_F(ResourceFactoryLogsTest, pooledRequestsStoreCookiesToo)
{
    make(false);
    auto pool = factory->newHttpRequestPool(2);
    auto r = pool->newHttpRequest("GET", URI::fromString(peer.url("/cookies/set")), URI(), -1);
    r->open(nullptr, 1.0);
    bool done = false;
    pool->push(std::move(r),
               [&](std::unique_ptr<HttpRequestAsync>&&, const std::string&, std::exception_ptr) { done = true; });
    pool->flush();
    EXPECT_TRUE(done);
    EXPECT_EQ(fetch(peer.url("/cookies/echo")), "pref=dark; sid=abc123");
}

TEST_F(ResourceFactoryLogsTest, cookieOfARedirectTargetBelongsToTheTargetsHost)
{
    make(false);
    std::string local = peer.url("/cookies/echo");
    local.replace(local.find("127.0.0.1"), 9, "localhost");
    std::string target = local;
    target.replace(target.find("/cookies/echo"), 13, "/cookies/hop");
    // 127.0.0.1 redirects to localhost, which sets hop=1 and redirects on.
    EXPECT_EQ(fetch(peer.url("/cookies/jump?to=" + target)), "hop=1");
    EXPECT_EQ(fetch(local), "hop=1");
    EXPECT_EQ(fetch(peer.url("/cookies/echo")), "");
}

TEST_F(ResourceFactoryLogsTest, networkLogParsesWithTheKeysAndShowsNoSecret)
{
    make();
    fetch(peer.url("/cookies/set"));
    fetch(peer.url("/secrets?access_token=querysecretvalue&page=2"), URI::fromString("http://doc.example/index.svg"),
          {{"Authorization", "Digest username=\"u\", response=\"digestsecretvalue\""},
           {"X-Api-Key", "apikeysecretvalue"},
           {"X-Amz-Security-Token", "amztokensecretvalue"}});
    fetch(peer.url("/secrets"), URI::fromString("qov://config/qovpasswd.xml"));
    fetch(peer.url("/secrets"), URI::fromString("qov://oauth/"));
    factory.reset(); // completes the files

    std::string net = dir.file("network.json");
    EXPECT_EQ(jq(".log | length", net), "3");
    EXPECT_EQ(jq(".log[1] | keys | join(\",\")", net),
              "connect,contentLength,initiator,ip,lookup,method,port,proto,requestHeaders,responseBody,"
              "responseHeaders,responseType,sent,status,time,total,uri");
    EXPECT_EQ(jq(".log[1].initiator.lineNo", net), "3");
    EXPECT_EQ(jq(".log[1].responseBody", net), "plain body");
    EXPECT_EQ(jq(".log[2].initiator.uri", net), "qov://config/qovpasswd.xml");
    EXPECT_EQ(jq(".log[2] | has(\"responseBody\")", net), "false");
    std::string text = readFile(net);
    for (const char* secret : {"querysecretvalue", "digestsecretvalue", "apikeysecretvalue", "amztokensecretvalue",
                               "abc123", "respsecretvalue"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("page=2"), std::string::npos);

    std::string cookies = dir.file("cookies.json");
    EXPECT_EQ(jq(".cookies | length", cookies), "5"); // two from /cookies/set, one from each /secrets
    EXPECT_EQ(jq(".cookies[0] | keys | join(\",\")", cookies), "domain,engine,hostOnly,name,updated,value");
    EXPECT_EQ(jq(".cookies[1] | keys | join(\",\")", cookies),
              "domain,engine,expires,hostOnly,httpOnly,name,path,updated,value");
    EXPECT_EQ(jq("[.cookies[].engine] | unique | join(\",\")", cookies), "SVG");
    EXPECT_EQ(readFile(cookies).find("abc123"), std::string::npos);
    EXPECT_EQ(readFile(dir.file("cache.json")), "{\n\t\"cache\": [\n\n\t]\n}");
}

TEST_F(ResourceFactoryLogsTest, cookieLogListsTheStoredCookiesAtStart)
{
    make(false);
    fetch(peer.url("/cookies/set"));
    make();
    factory.reset();
    EXPECT_EQ(jq("[.cookies[].name] | sort | join(\",\")", dir.file("cookies.json")), "pref,sid");
}

TEST_F(ResourceFactoryLogsTest, aCookieThatCannotBeDecryptedIsSkippedNotTheEndOfTheList)
{
    make(false);
    fetch(peer.url("/cookies/set"));
    factory.reset();
    std::string db = dir.file("cookies/cookie.db");
    auto sql = [&](const std::string& statement) {
        std::string out;
        FILE* p = popen(("sqlite3 '" + db + "' \"" + statement + "\"").c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p))
            out += buf;
        if (p)
            pclose(p);
        return out;
    };
    std::string first = sql("SELECT name FROM cookies ORDER BY rowid LIMIT 1");
    ASSERT_FALSE(first.empty());
    first.pop_back();
    sql("UPDATE cookies SET value=X'00112233' WHERE name='" + first + "'");
    make();
    factory.reset();
    std::string names = jq("[.cookies[].name] | sort | join(\",\")", dir.file("cookies.json"));
    EXPECT_EQ(names, first == "pref" ? "sid" : "pref");
}

TEST_F(ResourceFactoryLogsTest, disablingCompletesTheFileAndReenablingRestartsIt)
{
    make(false);
    std::string path = dir.file("net.json");
    factory->enableNetworkLog(true, path.c_str());
    EXPECT_TRUE(factory->isNetworkLogEnabled());
    EXPECT_FALSE(factory->isCookieLogEnabled());
    fetch(peer.url("/cookies/echo"));
    fetch(peer.url("/cookies/echo"));
    factory->enableNetworkLog(false, nullptr);
    EXPECT_FALSE(factory->isNetworkLogEnabled());
    EXPECT_EQ(jq(".log | length", path), "2");
    EXPECT_EQ(readFile(path).substr(0, 15), "{\n\t\"log\": [\n\t\t{");
    factory->enableNetworkLog(true, path.c_str());
    factory->enableNetworkLog(false, nullptr);
    EXPECT_EQ(readFile(path), "{\n\t\"log\": [\n\n\t]\n}");
}

TEST_F(ResourceFactoryLogsTest, unopenableLogStaysEnabledAndDropsEntries)
{
    make(false);
    LogCapture log(ResourceFactory::ms_pNetLogger->getName());
    std::string path = dir.file("missing/net.json");
    factory->enableNetworkLog(true, path.c_str());
    EXPECT_TRUE(factory->isNetworkLogEnabled());
    EXPECT_NE(log.text().find("Could not open network log file '" + path + "'"), std::string::npos);
    fetch(peer.url("/cookies/echo"));
    factory->enableNetworkLog(false, nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace

// User information, signed redirect targets and token queries reach the JSON logs masked: the
// password as "***" (or stars where a header keeps its length), secret query values as stars.
TEST(ResourceFactoryLogsMaskingTest, networkAndCacheLogsHoldNoPasswordSignatureOrToken)
{
    ScratchDir dir;
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    qovtest::HostileServer server;
    {
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        cfg.cookieDir = dir.file("cookies/");
        cfg.root = dir.file("cache/");
        cfg.credentialsFile = "";
        cfg.networkLog = dir.file("network.json");
        cfg.cacheLog = dir.file("cache.json");
        qovtest::shallowFloor(cfg);
        ResourceFactory factory(&cfg, "9.9");
        std::string withUser = server.url("/echo-headers");
        withUser.replace(withUser.find("127.0.0.1"), 9, "joe:userpwsecretvalue@127.0.0.1");
        for (const std::string& url : {withUser, server.url("/signed-redirect"),
                                       server.url("/echo-headers?access_token=querysecretvalue&page=2")}) {
            std::unique_ptr<HttpRequestSimple> rq =
                factory.newHttpRequest(URI::fromString(url), URI::fromString("http://ann:initpwsecretvalue@doc.example/"), 1);
            std::string body;
            EXPECT_EQ(rq->perform(body, nullptr, 1.0), 200) << url;
        }
        ResourceOptions o;
        o.downloadType = 0;
        o.freshness = ResourceOptions::FRESHNESS_HTTP;
        o.usage = ResourceOptions::USAGE_DATA;
        std::string cached = server.url("/echo-headers?sig=cachesigsecretvalue");
        cached.replace(cached.find("127.0.0.1"), 9, "joe:cachepwsecretvalue@127.0.0.1");
        ResAcPtr r = factory.newResAc(URI::fromString(cached), URI(), -1, o);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        r.reset();
    }
    std::string net = dir.file("network.json");
    std::string cache = dir.file("cache.json");
    // Both parse, and no string anywhere in them holds a secret.
    for (const std::string& file : {net, cache})
        EXPECT_EQ(jq("[.. | strings | select(test(\"secretvalue\"))] | length", file), "0") << readFile(file);
    EXPECT_GE(std::stoi(jq(".log | length", net)), 3);
    // The request with user information, the signed redirect's target and the cached one.
    EXPECT_EQ(jq("[.log[].uri | select(startswith(\"http://joe:***@\"))] | length", net), "3");
    EXPECT_EQ(jq("[.log[].initiator.uri | values] | unique | join(\",\")", net), "http://ann:***@doc.example/");
    EXPECT_NE(readFile(net).find("page=2"), std::string::npos);  // harmless parameters stay
    EXPECT_NE(readFile(net).find("page=3"), std::string::npos);
    EXPECT_GE(std::stoi(jq(".cache | length", cache)), 1);
    EXPECT_EQ(jq("[.cache[].url | select(startswith(\"http://joe:***@127.0.0.1:\") | not)] | length", cache), "0");
}

