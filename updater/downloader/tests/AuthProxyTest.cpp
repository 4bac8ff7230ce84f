// Authentication against lighttpd and proxying through tinyproxy, over loopback peers.
#include "updater/downloader/DeviceCredentials.h"
#include "updater/downloader/Downloader.h"

#include "updater/SystemPaths.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/tests/DownloaderPeers.h"

#include <gtest/gtest.h>
#include <regex>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;
using updater::test::shellOutput;

namespace {

class AuthTest : public ::testing::Test {
protected:
    ScratchDir dir;
    updater::test::LighttpdPeer server;
    std::string saved[5];
    std::string savedCert;
    std::string defaultPassword;
    void SetUp() override
    {
        ASSERT_TRUE(server.up()) << "lighttpd did not start";
        saved[0] = SystemPaths::ms_strCpuInfo;
        saved[1] = SystemPaths::ms_strOsRelease;
        saved[2] = SystemPaths::ms_strCredentials;
        saved[3] = SystemPaths::ms_strSysRoot;
        saved[4] = SystemPaths::ms_strIdentifiers;
        SystemPaths::ms_strCpuInfo = dir.write("cpuinfo", "Hardware : Ostrel\nRevision : r9\nSerial : S1\n");
        SystemPaths::ms_strOsRelease = dir.write("os-release", "VERSION_ID=1\n");
        SystemPaths::ms_strCredentials = dir.file("qovpasswd.xml");
        SystemPaths::ms_strSysRoot = dir.path();
        SystemPaths::ms_strIdentifiers = dir.file("identifiers");
        system(("mkdir -p '" + dir.path() + "/sys/bus/i2c/drivers/Quendal-EEPROM/0-0050'").c_str());
        dir.write("sys/bus/i2c/drivers/Quendal-EEPROM/0-0050/data", std::string(21, 'E'));
        const char* old = getenv("SSL_CERT_FILE");
        savedCert = old ? old : "";
        setenv("SSL_CERT_FILE", server.caFile().c_str(), 1);
        UpdaterConfig config;
        config.userAgentBase = "UpdTest";
        config.userAgentProductName = "Box";
        URLFetcher::resetForTests();
        LogCapture quiet(ERROR);
        URLFetcher::init(config);
        defaultPassword = deriveDefaultPassword();
    }
    void TearDown() override
    {
        SystemPaths::ms_strCpuInfo = saved[0];
        SystemPaths::ms_strOsRelease = saved[1];
        SystemPaths::ms_strCredentials = saved[2];
        SystemPaths::ms_strSysRoot = saved[3];
        SystemPaths::ms_strIdentifiers = saved[4];
        if (savedCert.empty())
            unsetenv("SSL_CERT_FILE");
        else
            setenv("SSL_CERT_FILE", savedCert.c_str(), 1);
        URLFetcher::resetForTests();
    }
    void credentialsFile(const std::string& origin)
    {
        dir.write("qovpasswd.xml", "<credits xmlns:xlink='http://www.w3.org/1999/xlink'>"
                                   "<creditentials xlink:href='" +
                                       origin +
                                       "' username='alice' password='pw-alice'/>"
                                       "<creditentials xlink:href='" +
                                       origin +
                                       "' username='bob' password='pw-bob'/>"
                                       "</credits>");
    }
    // The user names offered, in order, as the fetcher logs them.
    static std::vector<std::string> offeredUsers(const LogCapture& log)
    {
        std::vector<std::string> users;
        std::string t = log.text();
        std::regex re("authentication for '([^']*)' in attempt");
        for (auto it = std::sregex_iterator(t.begin(), t.end(), re); it != std::sregex_iterator(); ++it)
            users.push_back((*it)[1]);
        return users;
    }
    std::string dest() const { return dir.file("out"); }
};

} // namespace

TEST_F(AuthTest, digestTriesFileEntriesInOrderThenTheDeviceCredentials)
{
    ASSERT_EQ(defaultPassword.size(), 12u);
    server.addUser("Box-r9", defaultPassword);
    credentialsFile(server.base());
    Downloader dl;
    ASSERT_TRUE(dl.open(server.base()));
    LogCapture log;
    ASSERT_TRUE(dl.download("digest/f.txt", dest(), false)) << log.text();
    EXPECT_EQ(shellOutput("cat '" + dest() + "'"), "digest-protected");
    EXPECT_EQ(offeredUsers(log), (std::vector<std::string>{"alice", "bob", "Box-r9"})) << log.text();
    EXPECT_FALSE(log.has(defaultPassword));
    EXPECT_FALSE(log.has("pw-alice"));
}

TEST_F(AuthTest, digestGivesUpWhenEveryCredentialWasRefused)
{
    credentialsFile(server.base());
    Downloader dl;
    ASSERT_TRUE(dl.open(server.base()));
    LogCapture log;
    EXPECT_FALSE(dl.download("digest/f.txt", dest(), false));
    EXPECT_EQ(offeredUsers(log), (std::vector<std::string>{"alice", "bob", "Box-r9"})) << log.text();
    EXPECT_TRUE(log.has("ERROR: failed fetching 'digest/f.txt' (authentication failed on server)")) << log.text();
    EXPECT_FALSE(log.has(defaultPassword));
}

TEST_F(AuthTest, basicNeverReceivesTheDeviceCredentials)
{
    server.addUser("Box-r9", defaultPassword);
    credentialsFile(server.base());
    Downloader dl;
    ASSERT_TRUE(dl.open(server.base()));
    LogCapture log;
    EXPECT_FALSE(dl.download("basic/f.txt", dest(), false));
    EXPECT_EQ(offeredUsers(log), (std::vector<std::string>{"alice", "bob"})) << log.text();
    EXPECT_FALSE(log.has("default user")) << log.text();
}

TEST_F(AuthTest, fileEntriesWorkForBasicOverHttps)
{
    server.addUser("bob", "pw-bob");
    credentialsFile(server.base());
    Downloader dl;
    ASSERT_TRUE(dl.open(server.base()));
    ASSERT_TRUE(dl.download("basic/f.txt", dest(), false));
    EXPECT_EQ(shellOutput("cat '" + dest() + "'"), "basic-protected");
}

class ProxyTest : public ::testing::Test {
protected:
    ScratchDir dir;
    updater::test::NginxPeer nginx;
    qovtest::TinyProxy proxy{"proxyuser", "proxy-secret"};
    std::string saved[3];
    void SetUp() override
    {
        ASSERT_TRUE(nginx.up());
        nginx.put("file.txt", "via");
        saved[0] = SystemPaths::ms_strCpuInfo;
        saved[1] = SystemPaths::ms_strOsRelease;
        saved[2] = SystemPaths::ms_strCredentials;
        SystemPaths::ms_strCpuInfo = dir.write("cpuinfo", "Serial : S1\n");
        SystemPaths::ms_strOsRelease = dir.write("os-release", "VERSION_ID=1\n");
        SystemPaths::ms_strCredentials = dir.file("none.xml");
    }
    void TearDown() override
    {
        SystemPaths::ms_strCpuInfo = saved[0];
        SystemPaths::ms_strOsRelease = saved[1];
        SystemPaths::ms_strCredentials = saved[2];
        URLFetcher::resetForTests();
    }
    void init(bool bypass, const std::string& password)
    {
        UpdaterConfig config;
        config.userAgentBase = "UpdTest";
        config.proxyServer = "127.0.0.1";
        config.proxyPort = static_cast<uint16_t>(proxy.port());
        config.proxyBypassLocalNetwork = bypass;
        config.proxyUser = "proxyuser";
        config.proxyPassword = password;
        URLFetcher::resetForTests();
        LogCapture quiet(ERROR);
        URLFetcher::init(config);
    }
};

TEST_F(ProxyTest, downloadsThroughAnAuthenticatingProxy)
{
    init(false, "proxy-secret");
    LogCapture log;
    Downloader dl;
    ASSERT_TRUE(dl.open(nginx.http()));
    ASSERT_TRUE(dl.download("file.txt", dir.file("out"), false)) << log.text();
    EXPECT_TRUE(log.has("DEBUG: using proxy for 127.0.0.1"));
    EXPECT_NE(nginx.accessLog().find("tinyproxy"), std::string::npos) << nginx.accessLog();
    EXPECT_FALSE(log.has("proxy-secret"));
}

TEST_F(ProxyTest, wrongProxyPasswordIsTriedOnceAndExplained)
{
    init(false, "wrong-secret");
    LogCapture log;
    Downloader dl;
    ASSERT_TRUE(dl.open(nginx.http()));
    EXPECT_FALSE(dl.download("file.txt", dir.file("out"), false));
    // tinyproxy answers a wrong password with 401, which plain HTTP never answers; either way the
    // proxy credentials go out once per request.
    std::string t = log.text();
    size_t first = t.find("attempting proxy authentication as user 'proxyuser'");
    ASSERT_NE(first, std::string::npos) << t;
    EXPECT_EQ(t.find("attempting proxy authentication", first + 1), std::string::npos) << t;
    EXPECT_FALSE(log.has("wrong-secret"));
}

TEST_F(ProxyTest, hostInALocalSubnetBypassesTheProxy)
{
    init(true, "proxy-secret");
    LogCapture log;
    Downloader dl;
    ASSERT_TRUE(dl.open(nginx.http()));
    ASSERT_TRUE(dl.download("file.txt", dir.file("out"), false));
    EXPECT_TRUE(log.has("DEBUG: bypassing proxy since 127.0.0.1 is local"));
    EXPECT_EQ(nginx.accessLog().find("tinyproxy"), std::string::npos) << nginx.accessLog();
}

TEST_F(ProxyTest, unresolvableHostUsesTheProxy)
{
    init(true, "proxy-secret");
    LogCapture log;
    Downloader dl;
    ASSERT_TRUE(dl.open("http://no-such-host.invalid/repo"));
    EXPECT_TRUE(log.has("ERROR: failed resolving address 'no-such-host.invalid' ("));
    EXPECT_TRUE(log.has("WARNING: could not check if addresses for host 'no-such-host.invalid' are in local net, "
                        "using proxy"));
    EXPECT_TRUE(log.has("DEBUG: using proxy for no-such-host.invalid"));
}
