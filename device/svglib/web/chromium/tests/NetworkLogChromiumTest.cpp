// The network log of a real browser's page: entries through the resource factory's log, with
// the body cut near 1 MiB, the browser's error names, and the page's secrets masked or left out.
#include "ChromiumEngineFixture.h"
#include "utils/JSON.h"

#include <gtest/gtest.h>

namespace svg::chromiumtest {
namespace {

// The world's engine with its factory's network log on for the test.
class NetworkLogChromiumTest : public ChromiumFixture {
protected:
    void SetUp() override
    {
        ChromiumFixture::SetUp();
        if (IsSkipped())
            return;
        m_strLog = world().scratch() + "/network.json";
        world().factory()->enableNetworkLog(true, m_strLog.c_str());
    }
    void TearDown() override
    {
        if (world().factory())
            world().factory()->enableNetworkLog(false, nullptr);
        ChromiumFixture::TearDown();
    }
    std::string m_strLog;
};

TEST_F(NetworkLogChromiumTest, aPagesTrafficIsLoggedCutAndMasked)
{
    qovtest::writeFile(world().web().www + "/big.txt", std::string(3 << 20, 'b'));
    const std::string url =
        page("netlog.html", "<script>(async () => {"
                            "await fetch('/big.txt').then(r => r.text());"
                            "await fetch('http://nowhere.test/x').catch(() => 0);"
                            "await fetch('/login', {method: 'POST', headers: {'Content-Type':"
                            " 'application/x-www-form-urlencoded'}, body: 'user=alice&password=' + 'hunter' + '2pass'});"
                            "await fetch('/tok.txt?access_token=' + 'token' + 'secret77', {headers: {"
                            "Authorization: 'Bearer ' + 'bearer' + 'secret55'}});"
                            "await fetch('/marker.txt').catch(() => 0);"
                            "console.log('netlog done')})()</script>");
    qovtest::writeFile(world().web().www + "/tok.txt", "t");
    auto v = makeView();
    ASSERT_TRUE(v);
    const size_t from = world().sent().size();
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    ASSERT_TRUE(waitLog("netlog done"));
    // The browser's network events may come after the page's console: wait until the bodies of
    // the page, its three fetches and the marker were asked for (a favicon may come between).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (world().sent().matching(from, {"Network.getResponseBody"}).size() < 5 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The bodies are asked for in order; an answer to a later question comes after theirs.
    JSON::Ptr q = JSON::Object();
    q->setString("requestId", "none");
    world().engine()->client()->call("Network.getResponseBody", std::move(q), v->sessionId(), std::chrono::seconds(5));
    v.reset();
    world().factory()->enableNetworkLog(false, nullptr);
    const std::string text = qovtest::fileText(m_strLog);
    JSON::Ptr log = JSON::parse(text);
    ASSERT_TRUE(log && log->get("log")) << text.substr(0, 2000);
    std::map<std::string, const JSON*> byPath;
    for (const JSON::Ptr& e : log->get("log")->values()) {
        const URI u = URI::fromString(devtools::stringOf(e.get(), "uri"));
        byPath[u.getHostName() == "nowhere.test" ? std::string("nowhere") : u.getPath().toString()] = e.get();
    }
    ASSERT_TRUE(byPath.count("/big.txt")) << text.substr(0, 2000);
    const JSON* big = byPath["/big.txt"];
    EXPECT_EQ(devtools::numberOf(big, "status"), 200);
    EXPECT_EQ(devtools::stringOf(big, "proto"), "HTTP/1.1");
    const size_t body = devtools::stringOf(big, "responseBody").size();
    EXPECT_GE(body, 0xFFFFFu);
    EXPECT_LE(body, 0x100000u);
    ASSERT_TRUE(byPath.count("nowhere"));
    EXPECT_EQ(devtools::stringOf(byPath["nowhere"], "error"), "ERR_NAME_NOT_RESOLVED");
    ASSERT_TRUE(byPath.count("/login")) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    EXPECT_EQ(devtools::stringOf(byPath["/login"], "method"), "POST");
    // No secret of the page anywhere in the log (the page itself holds them only in pieces).
    for (const char* secret : {"hunter2pass", "tokensecret77", "bearersecret55"})
        EXPECT_EQ(text.find(secret), std::string::npos)
            << secret << ": " << text.substr(text.find(secret) > 300 ? text.find(secret) - 300 : 0, 400);
    EXPECT_TRUE(byPath.count("/tok.txt"));
}

TEST_F(NetworkLogChromiumTest, anHTTP2ResponseIsLoggedWithItsProtocol)
{
    qovtest::Nginx* tls = world().tls();
    if (!tls)
        GTEST_SKIP() << "no test TLS server";
    // One page over HTTP/2 (the TLS server offers it), then one over HTTP/1.1 in the same log.
    qovtest::writeFile(tls->www + "/h2.html", "<script>console.log('h2 page shown')</script>");
    const std::string h2 = "https://127.0.0.1:" + std::to_string(world().tlsPort()) + "/h2.html";
    const std::string h1 = page("h1.html", "<script>console.log('h1 page shown')</script>");
    auto v = makeView();
    ASSERT_TRUE(v);
    const size_t from = world().sent().size();
    ASSERT_TRUE(v->setURI(URI::fromString(h2), ClockValue()));
    ASSERT_TRUE(waitLog("h2 page shown"));
    ASSERT_TRUE(v->setURI(URI::fromString(h1), ClockValue()));
    ASSERT_TRUE(waitLog("h1 page shown"));
    // Each page's entry is complete once its body was asked for.
    ASSERT_TRUE(waitSent(from, {"Network.getResponseBody"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (world().sent().matching(from, {"Network.getResponseBody"}).size() < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    JSON::Ptr q = JSON::Object();
    q->setString("requestId", "none");
    world().engine()->client()->call("Network.getResponseBody", std::move(q), v->sessionId(), std::chrono::seconds(5));
    v.reset();
    world().factory()->enableNetworkLog(false, nullptr);
    const std::string text = qovtest::fileText(m_strLog);
    JSON::Ptr log = JSON::parse(text);
    ASSERT_TRUE(log && log->get("log")) << text.substr(0, 2000);
    std::map<std::string, std::string> protoOf;
    for (const JSON::Ptr& e : log->get("log")->values())
        protoOf[devtools::stringOf(e.get(), "uri")] = devtools::stringOf(e.get(), "proto");
    EXPECT_EQ(protoOf[h2], "HTTP/2") << text.substr(0, 2000);
    EXPECT_EQ(protoOf[h1], "HTTP/1.1") << text.substr(0, 2000);
}

TEST_F(ChromiumFixture, cookiesTheBrowserStoresGoToTheCookieLogMasked)
{
    const std::string path = world().scratch() + "/cookies.json";
    world().factory()->enableCookieLog(true, path.c_str());
    auto v = makeView();
    ASSERT_TRUE(v);
    const size_t from = world().sent().size();
    ASSERT_TRUE(v->setURI(URI::fromString(page("cookie.html", "<script>fetch('/setcookie').then(r => r.text()).then("
                                                              "t => console.log('cookie ' + t))</script>")),
                          ClockValue()));
    EXPECT_TRUE(waitLog("cookie set"));
    EXPECT_TRUE(waitSent(from, {"Network.getCookies"}));
    // The answer to a later browser question comes after the cookies'.
    world().engine()->client()->call("Network.getCookies", nullptr, v->sessionId(), std::chrono::seconds(5));
    world().factory()->enableCookieLog(false, nullptr);
    const std::string text = qovtest::fileText(path);
    EXPECT_EQ(text.find("cookiesecret42"), std::string::npos) << text;
    JSON::Ptr log = JSON::parse(text);
    ASSERT_TRUE(log) << text;
    const JSON* found = nullptr;
    for (const auto& [key, list] : log->each())
        for (const JSON::Ptr& e : list->values())
            if (devtools::stringOf(e.get(), "name") == "tok")
                found = e.get();
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(devtools::stringOf(found, "domain"), "127.0.0.1");
    EXPECT_TRUE(devtools::boolOf(found, "hostOnly"));
    EXPECT_TRUE(devtools::boolOf(found, "httpOnly"));
    EXPECT_EQ(devtools::stringOf(found, "value"), std::string(14, '*'));
    EXPECT_EQ(devtools::stringOf(found, "engine"), "HTML");
}

} // namespace
} // namespace svg::chromiumtest
