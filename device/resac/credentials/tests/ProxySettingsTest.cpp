#include "device/resac/credentials/ProxySettings.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool viaProxy(ProxySettings& p, const std::string& host)
{
    URI::Origin proxy;
    std::string local;
    return p.getProxyForURI(URI::Origin("http", host, 80), proxy, local);
}

TEST(ProxySettingsTest, loopbackNamesNeverUseTheProxyAndShortNamesOnlyWithoutBypass)
{
    ProxySettings p;
    EXPECT_FALSE(viaProxy(p, "example.com")); // no proxy configured
    p.setCustomProxy("http", "proxy.example", 0, true, "", "");
    for (const char* h : {"localhost", "localhost.", "127.0.0.1", "::1"})
        EXPECT_FALSE(viaProxy(p, h)) << h;
    EXPECT_FALSE(viaProxy(p, "intranet"));
    p.setCustomProxy("http", "proxy.example", 3128, false, "", "");
    EXPECT_TRUE(viaProxy(p, "intranet"));
    EXPECT_TRUE(viaProxy(p, "LOCALHOST")); // the loopback names match exactly
    EXPECT_FALSE(viaProxy(p, "::1"));
    p.setUseSystemProxy();
    EXPECT_FALSE(viaProxy(p, "intranet"));
}

TEST(ProxySettingsTest, destinationsInTheMainInterfaceSubnetAreLocal)
{
    // The loopback interface stands in for the main one: 127.0.0.0/8.
    uint32_t addr = 0, mask = 0;
    ASSERT_TRUE(ProxySettings::interfaceNetwork("lo", addr, mask));
    EXPECT_EQ(addr, 0x7F000001u);
    ProxySettings p;
    p.setMainInterface("lo");
    p.setCustomProxy("http", "proxy.example", 3128, true, "", "");
    EXPECT_FALSE(viaProxy(p, "127.0.0.2"));
    EXPECT_TRUE(viaProxy(p, "192.0.2.7"));
    EXPECT_FALSE(ProxySettings::interfaceNetwork("no-such-interface0", addr, mask));
}

// A slow name lookup for one destination must not hold the settings for every other request.
TEST(ProxySettingsTest, aSlowNameLookupDoesNotStallOtherRequests)
{
    static std::mutex gate;
    static std::atomic<bool> inLookup{false};
    auto previous = ProxySettings::ms_pfnResolve;
    ProxySettings::ms_pfnResolve = [](const std::string&) {
        inLookup = true;
        std::lock_guard<std::mutex> wait(gate); // held by the test until it is done
        return std::vector<uint32_t>{0x7F000002u};
    };
    ProxySettings p;
    p.setMainInterface("lo");
    p.setCustomProxy("http", "proxy.example", 3128, true, "", "");
    std::unique_lock<std::mutex> hold(gate);
    auto slow = std::async(std::launch::async, [&] { return viaProxy(p, "slow.example"); });
    while (!inLookup)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto other = std::async(std::launch::async, [&] { return viaProxy(p, "intranet"); });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    hold.unlock();
    EXPECT_FALSE(slow.get()); // 127.0.0.2 lies in the loopback subnet
    other.get();
    ProxySettings::ms_pfnResolve = previous;
}

TEST(ProxySettingsTest, proxyFileTakesItsLastElementAndDefaultsThePort)
{
    ProxySettings p;
    std::string error;
    ASSERT_TRUE(p.applyXML("<proxyconf><proxy server=\"a.example\"/></proxyconf>", error));
    URI::Origin proxy;
    std::string local, user, password;
    ASSERT_TRUE(p.getProxyForURI(URI::Origin("http", "x.example", 80), proxy, local, &user, &password));
    EXPECT_EQ(proxy.getPort(), 8080u);
    ASSERT_TRUE(p.applyXML("<proxyconf><proxy server=\"a.example\"/><proxy server=\"b.example\" port=\"0\" "
                           "username=\"u\" password=\"s\"/></proxyconf>",
                           error));
    ASSERT_TRUE(p.getProxyForURI(URI::Origin("http", "x.example", 80), proxy, local, &user, &password));
    EXPECT_EQ(proxy.getHostName(), "b.example");
    EXPECT_EQ(proxy.getPort(), 80u);
    EXPECT_EQ(user, "u");
    EXPECT_FALSE(p.applyXML("<proxyconf", error));
}

TEST(ProxySettingsTest, aMalformedFileKeepsThePreviousProxyAndNoDtdIsLoaded)
{
    ProxySettings p;
    std::string error;
    p.setCustomProxy("http", "a.example", 3128, true, "", "");
    EXPECT_FALSE(p.applyXML("<proxyconf><proxy server=\"b.example\"/><oops></proxyconf>", error));
    EXPECT_EQ(error.find("not well-formed XML at line 1"), 0u) << error;
    URI::Origin proxy;
    std::string local;
    ASSERT_TRUE(p.getProxyForURI(URI::Origin("http", "x.example", 80), proxy, local));
    EXPECT_EQ(proxy.getHostName(), "a.example");
    EXPECT_EQ(proxy.getPort(), 3128u);

    std::string dir = qovtest::makeTempDir("proxydtd");
    qovtest::writeFile(dir + "/ext.dtd", "<!ENTITY fromDtd \"dtd\"><!ATTLIST proxy port CDATA \"9\">");
    p.applyXML("<!DOCTYPE proxyconf SYSTEM \"file://" + dir +
                   "/ext.dtd\"><proxyconf><proxy server=\"b&fromDtd;.example\"/></proxyconf>",
               error);
    if (p.getProxyForURI(URI::Origin("http", "x.example", 80), proxy, local)) {
        EXPECT_EQ(proxy.getHostName().find("dtd"), std::string::npos);
        EXPECT_NE(proxy.getPort(), 9u);
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// The configuration's proxy file is read by the first proxy question, not when the factory is
// made or configured again: a run without requests never reads it (nor logs that it is missing).
TEST(ProxySettingsTest, theConfiguredProxyFileIsReadByTheFirstProxyQuestion)
{
    ScratchDir dir;
    std::string conf = dir.write("qovproxy.conf", "<proxyconf><proxy server=\"p.example\" port=\"3128\"/></proxyconf>");
    LogCapture log(Resource::loggerName(Resource::LOGGER_RESOURCE));
    auto usingLines = [&log] {
        int n = 0;
        for (const std::string& l : log.lines())
            n += l.find("Using proxy file") != std::string::npos;
        return n;
    };
    ResourceFactoryConfig config;
    config.enable = false;
    config.proxyFile = conf;
    ResourceFactory factory(&config, "1.0");
    EXPECT_EQ(usingLines(), 0) << "read before it was needed";
    URI::Origin proxy;
    std::string local;
    ASSERT_TRUE(factory.getProxyForURI(URI::Origin("http", "x.example", 80), proxy, local));
    EXPECT_EQ(proxy.getHostName(), "p.example");
    EXPECT_EQ(proxy.getPort(), 3128u);
    ASSERT_TRUE(factory.getProxyForURI(URI::Origin("http", "y.example", 80), proxy, local));
    EXPECT_EQ(usingLines(), 1) << "read once";

    // A missing file, configured again: its warning comes with the next question.
    config.proxyFile = dir.file("missing.conf");
    factory.setConfig(config);
    EXPECT_EQ(log.text().find("Error reading proxy file"), std::string::npos) << log.text();
    factory.getProxyForURI(URI::Origin("http", "x.example", 80), proxy, local);
    EXPECT_NE(log.text().find("Error reading proxy file '" + config.proxyFile + "'"), std::string::npos) << log.text();
    EXPECT_EQ(usingLines(), 2);
}

// The machine's own name resolves to 127.0.0.1 without a dot in it: with the bypass on it is local,
// with the bypass off the request goes through the proxy, which authenticates us.
TEST(ProxySettingsTest, requestsGoThroughTheAuthenticatingProxyUnlessLocal)
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    hostent* h = gethostbyname(name);
    if (!h || std::string(name).find('.') != std::string::npos ||
        std::string(inet_ntoa(*reinterpret_cast<in_addr*>(h->h_addr_list[0]))) != "127.0.0.1")
        GTEST_SKIP() << "host name does not resolve to 127.0.0.1";
    qovtest::Nginx nginx;
    qovtest::TinyProxy proxy("puser", "ppass");
    std::string conf = nginx.dir() + "/qovproxy.conf";
    qovtest::writeFile(conf, "<proxyconf><proxy server=\"127.0.0.1\" port=\"" + std::to_string(proxy.port()) +
                                 "\" username=\"puser\" password=\"ppass\" bypassLocalNetwork=\"false\"/></proxyconf>");
    ResourceFactory factory(nullptr, "1.0");
    factory.loadProxyConfig(conf);
    std::string url = "http://" + std::string(name) + ":" + std::to_string(nginx.port()) + "/echo";
    std::string body;
    auto r = factory.newHttpRequest(URI::fromString(url), URI(), -1);
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_NE(body.find("tinyproxy"), std::string::npos) << body;

    factory.setCustomProxy("http", "127.0.0.1", proxy.port(), false, "puser", "wrong");
    r->close();
    int refused = r->perform(body, nullptr, 1.0);
    EXPECT_TRUE(refused == 407 || refused == 401) << refused; // this proxy answers 401

    factory.setCustomProxy("http", "127.0.0.1", proxy.port(), true, "puser", "ppass");
    r->close();
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_EQ(body.find("tinyproxy"), std::string::npos) << body; // local: direct
}

} // namespace
