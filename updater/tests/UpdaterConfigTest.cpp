#include "updater/UpdaterConfig.h"

#include "updater/SystemPaths.h"
#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

namespace {

class UpdaterConfigTest : public ::testing::Test {
protected:
    ScratchDir dir;
    UpdaterConfig config;
    std::string savedProxy, savedUsb, savedLegacy;
    void SetUp() override
    {
        savedProxy = SystemPaths::ms_strProxyFile;
        savedUsb = SystemPaths::ms_strUsbUpdates;
        savedLegacy = SystemPaths::ms_strLegacyUsbUpdates;
        SystemPaths::ms_strProxyFile = dir.file("qovproxy.conf");
        SystemPaths::ms_strUsbUpdates = dir.file("mnt-usb-updates");
        SystemPaths::ms_strLegacyUsbUpdates = dir.file("legacy");
        initConfig(config);
    }
    void TearDown() override
    {
        SystemPaths::ms_strProxyFile = savedProxy;
        SystemPaths::ms_strUsbUpdates = savedUsb;
        SystemPaths::ms_strLegacyUsbUpdates = savedLegacy;
    }
    bool parse(const std::string& body, bool defaults = false)
    {
        return parseConfigFile(config, dir.write(defaults ? "defaults.conf" : "updater.conf", body), defaults);
    }
    std::vector<std::string> ids() const
    {
        std::vector<std::string> v;
        for (auto& r : config.repositories)
            v.push_back(r.id);
        return v;
    }
};

std::string repo(const char* id, const char* href, const char* extra = "")
{
    return std::string("<repository id='") + id + "'" + extra + "><name>N</name><location href='" + href +
           "'/></repository>";
}

} // namespace

TEST_F(UpdaterConfigTest, defaultsHoldTheDisabledLocalUsbRepository)
{
    EXPECT_EQ(config.lockTimeout, 120);
    EXPECT_EQ(config.maximumWait, 600);
    EXPECT_EQ(config.cacheDirectory, "/var/cache/updater/");
    EXPECT_EQ(config.logLevel, INFO);
    EXPECT_EQ(config.syslogFacility, LOG_DAEMON);
    ASSERT_EQ(config.repositories.size(), 1u);
    const Repository& r = config.repositories[0];
    EXPECT_EQ(r.id, "local-usb");
    EXPECT_EQ(r.name, "Updates from local USB storage");
    EXPECT_FALSE(r.enabled);
    EXPECT_TRUE(r.replaceable);
    EXPECT_EQ(r.location, dir.file("mnt-usb-updates"));
}

TEST_F(UpdaterConfigTest, legacyUsbSourceIsUsedOnlyWhenTheNewOneIsMissing)
{
    mkdir(dir.file("legacy").c_str(), 0755);
    LogCapture log;
    initConfig(config);
    EXPECT_EQ(config.repositories[0].location, dir.file("legacy"));
    EXPECT_TRUE(log.has("WARNING: falling back to legacy USB update source '" + dir.file("legacy") + "'"));
    mkdir(dir.file("mnt-usb-updates").c_str(), 0755);
    initConfig(config);
    EXPECT_EQ(config.repositories[0].location, dir.file("mnt-usb-updates"));
}

TEST_F(UpdaterConfigTest, readsEveryRecognisedSection)
{
    LogCapture log;
    ASSERT_TRUE(parse(R"(<updater>
  <log level="debug"><logger type="stderr"/><logger type="syslog"><facility>local2</facility></logger>
       <logger type="carrier-pigeon"/></log>
  <product><name>Tessa</name><packages>
     <release><package><name>fw-release</name></package></release>
     <fw-upgrade-pkg><package><name>fw-up</name></package></fw-upgrade-pkg>
     <addons><package><name>a1</name></package><group><name>g1</name></group></addons>
     <preliminary><package><name>p1</name></package>
        <group><name>dropped</name></group></preliminary>
     <repo-required><package><name>r1</name><name>r2</name></package></repo-required>
  </packages></product>
  <user-agent><base>Updr</base><prodname>Box</prodname></user-agent>
  <repository id="vtqsix" enabled="true"><name>Base</name><location href="https://repo.example/base"/></repository>
</updater>)"));
    EXPECT_EQ(config.logLevel, DEBUG);
    EXPECT_TRUE(config.logToStderr);
    EXPECT_TRUE(config.logToSyslog);
    EXPECT_EQ(config.syslogFacility, LOG_LOCAL2);
    EXPECT_EQ(config.productName, "Tessa");
    EXPECT_EQ(config.firmwareReleasePackage, "fw-release");
    EXPECT_EQ(config.firmwareUpgradePackage, "fw-up");
    EXPECT_EQ(config.addonPackages, std::vector<std::string>{"a1"});
    EXPECT_EQ(config.addonGroups, std::vector<std::string>{"g1"});
    EXPECT_EQ(config.preliminaryPackages, std::vector<std::string>{"p1"});
    EXPECT_EQ(config.repoRequiredPackages, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(config.userAgentBase, "Updr");
    EXPECT_EQ(config.userAgentProductName, "Box");
    ASSERT_EQ(ids(), (std::vector<std::string>{"local-usb", "base"}));
    EXPECT_TRUE(config.repositories[1].enabled);
    EXPECT_FALSE(config.repositories[1].replaceable);
    EXPECT_EQ(config.repositories[1].location, "https://repo.example/base");
    EXPECT_TRUE(log.has("DEBUG: replacing repo ID 'vtqsix' by 'base' for backwards compatibility"));
    EXPECT_TRUE(log.has("WARNING: ignoring package group named 'dropped' in config file line 9")) << log.text();
    EXPECT_TRUE(log.has("DEBUG: ignoring unknown 'carrier-pigeon' logger type"));
}

TEST_F(UpdaterConfigTest, withoutLoggersBothOutputsStayOff)
{
    ASSERT_TRUE(parse("<updater><log level='warn'/></updater>"));
    EXPECT_FALSE(config.logToStderr);
    EXPECT_FALSE(config.logToSyslog);
    EXPECT_EQ(config.logLevel, WARNING);
}

TEST_F(UpdaterConfigTest, onlyTrueEnablesARepository)
{
    ASSERT_TRUE(parse(std::string("<updater>") + repo("a", "http://h/a", " enabled='yes'") + repo("b", "http://h/b") +
                      "</updater>"));
    EXPECT_FALSE(config.repositories[1].enabled);
    EXPECT_TRUE(config.repositories[2].enabled) << "no attribute enables";
}

TEST_F(UpdaterConfigTest, configurationReplacesDefaultsButNotItsOwnRepositories)
{
    LogCapture log;
    ASSERT_TRUE(parse(std::string("<updater>") + repo("base", "http://d/1") + repo("extra", "http://d/2") +
                          repo("base", "http://d/3") + "</updater>",
                      true));
    EXPECT_EQ(ids(), (std::vector<std::string>{"local-usb", "extra", "base"})) << "defaults may redefine";
    ASSERT_TRUE(
        parse(std::string("<updater>") + repo("base", "http://c/1") + repo("local-usb", "/mnt/x") + "</updater>"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"extra", "base", "local-usb"})) << "replaced ones move to the end";
    EXPECT_EQ(config.repositories[1].location, "http://c/1");
    EXPECT_FALSE(config.repositories[1].replaceable);
    EXPECT_TRUE(log.has("DEBUG: replacing default definition of repo 'base'"));
    EXPECT_FALSE(
        parse(std::string("<updater>") + repo("twice", "http://c/1") + repo("twice", "http://c/2") + "</updater>"));
    EXPECT_TRUE(log.has("ERROR: more than one repository with same ID"));
}

struct BadCase {
    const char* body;
    const char* message; // nullptr: no particular message
};

class BadConfigTest : public UpdaterConfigTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadConfigTest, failsTheFile)
{
    LogCapture log;
    EXPECT_FALSE(parse(GetParam().body)) << GetParam().body;
    if (GetParam().message) {
        EXPECT_TRUE(log.has(GetParam().message)) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfigTest,
    ::testing::Values(BadCase{"<config/>", "ERROR: bad top-level element, 'config' instead of 'updater'"},
                      BadCase{"<updater><repository><location href='x'/></repository></updater>",
                              "ERROR: no 'id' attribute in 'repository' element"},
                      BadCase{"<updater><repository id='a'><location/></repository></updater>",
                              "ERROR: no 'href' attribute in 'location' element"},
                      BadCase{"<updater><repository id='a'><name>n</name></repository></updater>",
                              "ERROR: no URI for repository 'a'"},
                      BadCase{"<updater><repository id='a'><name/><location href='x'/></repository></updater>",
                              nullptr},
                      BadCase{"<updater><product><packages><release><package><name>a</name><name>b</name></package>"
                              "</release></packages></product></updater>",
                              nullptr},
                      BadCase{"<updater><product><packages><release/></packages></product></updater>", nullptr},
                      BadCase{"<updater><log><logger/></log></updater>", nullptr},
                      BadCase{"<updater><log><logger type='syslog'/></log></updater>", nullptr},
                      BadCase{"<updater><log><logger type='syslog'><facility/></logger></log></updater>", nullptr},
                      BadCase{"<updater><user-agent><base/></user-agent></updater>", nullptr},
                      BadCase{"<updater><unclosed></updater>", nullptr}));

TEST_F(UpdaterConfigTest, missingFileFailsWithItsMessage)
{
    LogCapture log;
    EXPECT_FALSE(parseConfigFile(config, dir.file("none.conf"), false));
    EXPECT_TRUE(log.has("ERROR: could not open configuration file '" + dir.file("none.conf") + "'"));
}

TEST_F(UpdaterConfigTest, oversizedFileIsRefused)
{
    std::string big = "<updater>" + std::string(2 << 20, ' ') + "</updater>";
    EXPECT_FALSE(parse(big));
}

TEST_F(UpdaterConfigTest, entityExpansionIsBoundedByTheParser)
{
    std::string bomb = "<!DOCTYPE updater [<!ENTITY a 'aaaaaaaaaa'>";
    char prev = 'a';
    for (char c = 'b'; c <= 'k'; ++c) {
        bomb += std::string("<!ENTITY ") + c + " '";
        for (int i = 0; i < 10; ++i)
            bomb += std::string("&") + prev + ";";
        bomb += "'>";
        prev = c;
    }
    bomb += "]><updater><product><name>&k;</name></product></updater>";
    LogCapture log(ERROR);
    parse(bomb); // must end quickly, whatever it returns
    EXPECT_LT(config.productName.size(), 100000000u);
}

struct PortCase {
    const char* port;
    bool accepted;
    unsigned value;
};

class ProxyPortTest : public UpdaterConfigTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(ProxyPortTest, acceptsWholeBase10NumbersUpTo65534)
{
    LogCapture log;
    dir.write("qovproxy.conf", std::string("<proxyconf><proxy server='p.example' port='") + GetParam().port +
                                   "' username='u' password='s3cret-proxy'/></proxyconf>");
    ASSERT_TRUE(parse("<updater/>"));
    if (GetParam().accepted) {
        EXPECT_EQ(config.proxyServer, "p.example") << GetParam().port;
        EXPECT_EQ(config.proxyPort, GetParam().value);
        EXPECT_EQ(config.proxyPassword, "s3cret-proxy");
    } else {
        EXPECT_EQ(config.proxyServer, "") << GetParam().port;
        EXPECT_TRUE(log.has(std::string("ERROR: invalid port number '") + GetParam().port + "'")) << log.text();
    }
    EXPECT_FALSE(log.has("s3cret-proxy")) << "the proxy password never reaches the log";
}

INSTANTIATE_TEST_SUITE_P(Ports, ProxyPortTest,
                         ::testing::Values(PortCase{"8080", true, 8080}, PortCase{"+80", true, 80},
                                           PortCase{"  80", true, 80}, PortCase{"65534", true, 65534},
                                           PortCase{"65535", false, 0}, PortCase{"80 ", false, 0},
                                           PortCase{"-1", false, 0}, PortCase{"0x50", false, 0},
                                           PortCase{"99999999999999999999", false, 0}));

TEST_F(UpdaterConfigTest, proxyPortZeroMeansNoProxy)
{
    LogCapture log;
    dir.write("qovproxy.conf", "<proxyconf><proxy server='p' port='0' password='pw0'/></proxyconf>");
    ASSERT_TRUE(parse("<updater/>"));
    EXPECT_EQ(config.proxyServer, "");
    EXPECT_TRUE(log.has("WARNING: proxy 'p' has port 0, not using a proxy"));
    EXPECT_TRUE(config.proxyPassword.empty());
}

TEST_F(UpdaterConfigTest, proxyFileRulesAndTheLastProxyWins)
{
    LogCapture log;
    dir.write("qovproxy.conf",
              "<proxyconf><proxy server='one' port='1' bypassLocalNetwork='off' username='u1' password='p1'/>"
              "<proxy server='[::1]' port='2' bypassLocalNetwork='maybe'/></proxyconf>");
    ASSERT_TRUE(parse("<updater/>"));
    EXPECT_EQ(config.proxyServer, "[::1]");
    EXPECT_EQ(config.proxyPort, 2);
    EXPECT_TRUE(config.proxyBypassLocalNetwork);
    EXPECT_EQ(config.proxyUser, "") << "credentials are cleared for each proxy";
    EXPECT_TRUE(log.has("WARNING: multiple proxy servers in configuration file, using last occurence"));
    EXPECT_TRUE(log.has("DEBUG: configured proxy 'one' port 1 bypass 0"));

    initConfig(config);
    dir.write("qovproxy.conf", "<proxyconf><proxy server='one' port='1'/><proxy port='2'/></proxyconf>");
    ASSERT_TRUE(parse("<updater/>"));
    EXPECT_EQ(config.proxyServer, "one");
    EXPECT_EQ(config.proxyPort, 1);
    EXPECT_TRUE(log.has("ERROR: no 'server' attribute in 'proxy' element"));

    initConfig(config);
    dir.write("qovproxy.conf", "<proxies><proxy server='one' port='1'/></proxies>");
    ASSERT_TRUE(parse("<updater/>")) << "proxy problems never fail the configuration";
    EXPECT_EQ(config.proxyServer, "");
    EXPECT_TRUE(log.has("ERROR: bad top-level element, 'proxies' instead of 'proxyconf'"));
}

TEST_F(UpdaterConfigTest, defaultsFileDoesNotReadTheProxyFile)
{
    dir.write("qovproxy.conf", "<proxyconf><proxy server='one' port='1'/></proxyconf>");
    ASSERT_TRUE(parse("<updater/>", true));
    EXPECT_EQ(config.proxyServer, "");
    LogCapture log;
    unlink(dir.file("qovproxy.conf").c_str());
    ASSERT_TRUE(parse("<updater/>"));
    EXPECT_TRUE(log.has("DEBUG: no proxy configuration file '" + dir.file("qovproxy.conf") + "'"));
}

TEST_F(UpdaterConfigTest, findsRepositoriesById)
{
    ASSERT_NE(findRepository(config, "local-usb"), nullptr);
    EXPECT_EQ(findRepository(config, "nope"), nullptr);
}
