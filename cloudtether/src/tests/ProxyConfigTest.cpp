/*
 * Checks how ProxyConfig turns an XML proxy file into an enabled flag, a proxy URI and a GLib
 * proxy resolver. Each test writes its configuration into its own ScratchDir, passes the path to
 * load(), and then inspects the object or the log text caught by GLog. One helper builds the
 * well-formed files, so the cases differ only in the attributes of the last proxy element.
 */
#include "cloudtether/src/ProxyConfig.h"

#include "cloudtether/src/tests/TestSupport.h"

#include <gtest/gtest.h>

using cttest::GLog;
using cttest::ScratchDir;

namespace {

std::string proxyFile(const std::string& attrs)
{
    // The first element is a decoy: a parser that stopped there would yield port 1 on host
    // 'ignored'. attrs is pasted in unescaped, so it must already be valid XML attribute text.
    return "<proxyconf><proxy server='ignored' port='1'/><proxy " + attrs + "/></proxyconf>";
}

struct UriCase {
    const char* attrs;
    bool enabled;
    const char* uri;
};

const UriCase kUris[] = {
    {"server='proxy.lan' port='3128'", true, "http://proxy.lan:3128"},
    {"server='proxy.lan' port='65534'", true, "http://proxy.lan:65534"},
    {"server='proxy.lan' port='65535'", false, "direct://"},
    {"server='proxy.lan' port='0'", false, "direct://"},
    {"server='proxy.lan' port='-1'", false, "direct://"},
    {"server='proxy.lan' port='80.9'", true, "http://proxy.lan:80"},
    {"server='proxy.lan' port='x'", false, "direct://"},
    {"server='proxy.lan'", false, "direct://"},
    {"server='' port='80'", false, "direct://"},
    {"server='fd00::1' port='8080'", true, "http://[fd00::1]:8080"},
    {"server='[fd00::1]' port='8080'", true, "http://[fd00::1]:8080"},
    {"server='p' port='1' username='a@b:c' password='p!w=d@'", true, "http://a%40b%3Ac:p!w=d%40@p:1"},
    {"server='p' port='1' username='u'", true, "http://u:@p:1"},
    {"server='p' port='1' password='secret'", true, "http://p:1"}, // a password alone is not used
    {"server='p' port='1' username='ü s'", true, "http://%C3%BC%20s:@p:1"},
};

} // namespace

TEST(ProxyConfigTest, buildsTheProxyUriFromTheLastProxyElement)
{
    ScratchDir dir;
    for (const auto& c : kUris) {
        // A new object for each row, so no result can be left over from the row before.
        ProxyConfig p;
        ASSERT_TRUE(p.load(dir.write("qovproxy.conf", proxyFile(c.attrs)).c_str())) << c.attrs;
        EXPECT_EQ(p.enabled, c.enabled) << c.attrs;
        EXPECT_EQ(p.uri(), c.uri) << c.attrs;
    }
}

TEST(ProxyConfigTest, missingFileMeansNoProxyAndBrokenFileFails)
{
    ScratchDir dir;
    ProxyConfig p;
    // Enables the proxy first, so the check after the missing file shows that load() resets
    // earlier state.
    ASSERT_TRUE(p.load(dir.write("a.conf", proxyFile("server='p' port='1'")).c_str()));
    GLog log;
    EXPECT_TRUE(p.load(dir.file("none.conf").c_str()));
    EXPECT_FALSE(p.enabled);
    EXPECT_TRUE(log.has("DEBUG no proxy configuration file '" + dir.file("none.conf") + "'"));
    EXPECT_TRUE(p.load(""));
    EXPECT_FALSE(p.load(dir.write("bad.conf", "<proxyconf>").c_str()));
    EXPECT_TRUE(log.has("WARNING failed parsing proxy config file '" + dir.file("bad.conf") + "'"));
    EXPECT_EQ(p.glib_proxy_resolver(), nullptr);
}

TEST(ProxyConfigTest, thePasswordNeverReachesTheLog)
{
    ScratchDir dir;
    ProxyConfig p;
    GLog log;
    ASSERT_TRUE(p.load(dir.write("a.conf", proxyFile("server='p' port='1' username='user' password='hunter2'")).c_str()));
    // Proves that the proxy settings were logged at all; without it the password check would also
    // pass on an empty log.
    EXPECT_TRUE(log.has("user 'user'")) << log.text();
    EXPECT_FALSE(log.has("hunter2")) << log.text();
}

TEST(ProxyConfigTest, resolverSendsEverythingButLoopbackAndLinkLocalThroughTheProxy)
{
    ScratchDir dir;
    ProxyConfig p;
    ASSERT_TRUE(p.load(dir.write("a.conf", proxyFile("server='proxy.lan' port='3128'")).c_str()));
    GProxyResolver* r = p.glib_proxy_resolver();
    ASSERT_NE(r, nullptr);
    struct Case {
        const char* uri;
        // Expected first entry of the lookup result. fe80::5 is link-local and goes direct,
        // whereas fd00::5 is a unique local address and still uses the proxy.
        const char* proxy;
    } cases[] = {{"https://iot.example/", "http://proxy.lan:3128"},
                 {"http://localhost/rpc", "direct://"},
                 {"http://127.0.0.1/rpc", "direct://"},
                 {"http://[::1]:80/", "direct://"},
                 {"http://[fe80::5]/", "direct://"},
                 {"http://[fd00::5]/", "http://proxy.lan:3128"}};
    for (const auto& c : cases) {
        GError* error = nullptr;
        gchar** proxies = g_proxy_resolver_lookup(r, c.uri, nullptr, &error);
        ASSERT_NE(proxies, nullptr) << c.uri << (error ? error->message : "");
        EXPECT_STREQ(proxies[0], c.proxy) << c.uri;
        g_strfreev(proxies);
    }
    g_object_unref(r);
}
