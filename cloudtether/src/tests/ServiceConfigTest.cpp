#include "cloudtether/src/ServiceConfig.h"

#include "cloudtether/src/tests/TestSupport.h"
#include "modeset/JsonObjectInput.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using cttest::GLog;
using cttest::ScratchDir;

namespace {

const char* kMinimal = R"({"certificate": "PEM", "mqtt": {"server": "iot.example"}})";

// A service file with the given mqtt members and top-level extras.
std::string service(const std::string& mqttMembers, const std::string& extra = "")
{
    return R"({"certificate": "PEM", "mqtt": {"server": "iot.example")" + (mqttMembers.empty() ? "" : ", " + mqttMembers) +
           "}" + (extra.empty() ? "" : ", " + extra) + "}";
}

class ServiceConfigTest : public testing::Test {
protected:
    // Loads text written to a fresh service.json; the log of the load is in m_log.
    bool load(const std::string& text)
    {
        m_log.reset(); // one capture at a time: each restores the handler it replaced
        m_log = std::make_unique<GLog>();
        return m_config.load(m_dir.write("service.json", text));
    }
    ScratchDir m_dir;
    ServiceConfig m_config;
    std::unique_ptr<GLog> m_log;
};

} // namespace

TEST_F(ServiceConfigTest, minimalFileGetsEveryDefault)
{
    ASSERT_TRUE(load(kMinimal)) << m_log->text();
    EXPECT_EQ(m_config.certificate, "PEM");
    EXPECT_EQ(m_config.mqtt.server, "iot.example");
    EXPECT_TRUE(m_config.mqtt.servers.empty());
    EXPECT_TRUE(m_config.mqtt.adminAccess);
    EXPECT_EQ(m_config.mqtt.maxMsgSize, 131072);
    EXPECT_TRUE(m_config.rpcConcentrators.empty());
    EXPECT_TRUE(m_config.rendererApps.empty());
    EXPECT_TRUE(m_log->has("DEBUG loaded service from " + m_dir.file("service.json")));
}

struct InvalidCase {
    const char* what;
    std::string text;
    std::string logged;
};

TEST_F(ServiceConfigTest, invalidFilesAreRefusedWithTheFirstError)
{
    const InvalidCase cases[] = {
        {"mqtt without server", R"({"certificate": "PEM", "mqtt": {"rootTopic": "R"}})",
         "WARNING ignoring invalid data in service file: missing member 'server'"},
        {"no mqtt", R"({"certificate": "PEM"})", "WARNING ignoring invalid data in service file: missing member 'mqtt'"},
        {"no certificate", R"({"mqtt": {"server": "s"}})",
         "WARNING ignoring invalid data in service file: missing member 'certificate'"},
        {"server not a string", R"({"certificate": "PEM", "mqtt": {"server": 5}})",
         "WARNING ignoring invalid data in service file: member 'server' does not hold a string"},
        {"servers element not a string", service(R"("servers": ["a", 7, "b"])"),
         "WARNING ignoring invalid data in service file: array element 1 does not hold a string"},
        {"header without v",
         service("", R"("rendererApps": [{"name": "feeds", "uri": "u", "extraRequestHeaders": [{"n": "X"}]}])"),
         "WARNING ignoring invalid data in service file: missing member 'v'"},
        {"concentrator without uri", service("", R"("rpcConcentrators": [{"concentratorId": "c1"}])"),
         "WARNING ignoring invalid data in service file: missing member 'concentratorUri'"},
        {"not JSON", "{", "WARNING failed to parse JSON from service file "},
        {"empty", "", "WARNING service file "},
        {"root an array", "[]", "WARNING ignoring invalid data in service file: expected object in JSON but got "},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(load(c.text)) << c.what;
        EXPECT_TRUE(m_log->has(c.logged)) << c.what << "\n" << m_log->text();
    }
}

TEST_F(ServiceConfigTest, badServersEntriesAreSkippedWithOneWarningEach)
{
    ASSERT_TRUE(load(service(R"("servers": ["h1:1", "h2:99999", "[::1]"])"))) << m_log->text();
    EXPECT_EQ(m_config.mqtt.servers, (std::vector<ServerHostPort>{{"h1", 1}, {"::1", 8883}}));
    EXPECT_EQ(m_log->count("WARNING"), 1u) << m_log->text();
    EXPECT_TRUE(m_log->has("WARNING Invalid server entry 'h2:99999' in servers array: invalid port"));
}

TEST_F(ServiceConfigTest, sizeAndPollTimesFallBackToTheirDefaultsOnlyWhenNegativeOrAbsent)
{
    struct Case {
        std::string maxMsgSize; // "" absent
        int expected;
    } sizes[] = {{"", 131072}, {"-1", 131072}, {"0", 0}, {"42", 42}, {"99999999999", 2147483647}};
    for (const auto& c : sizes) {
        ASSERT_TRUE(load(service(c.maxMsgSize.empty() ? "" : "\"maxMsgSize\": " + c.maxMsgSize))) << m_log->text();
        EXPECT_EQ(m_config.mqtt.maxMsgSize, c.expected) << c.maxMsgSize;
    }
    ASSERT_TRUE(load(service("", R"("rpcConcentrators": [
        {"concentratorId": "a", "concentratorUri": "u", "fallbackPollInterval": -5, "fallbackPollStartDelay": 0},
        {"concentratorId": "b", "concentratorUri": "u", "fallbackPollStartDelay": -1},
        {"concentratorId": "c", "concentratorUri": "u", "fallbackPollInterval": 0}])")))
        << m_log->text();
    EXPECT_EQ(m_config.rpcConcentrators.at("a").fallbackPollInterval, 300);
    EXPECT_EQ(m_config.rpcConcentrators.at("a").fallbackPollStartDelay, 0);
    EXPECT_EQ(m_config.rpcConcentrators.at("b").fallbackPollInterval, 300);
    EXPECT_EQ(m_config.rpcConcentrators.at("b").fallbackPollStartDelay, 15);
    EXPECT_EQ(m_config.rpcConcentrators.at("c").fallbackPollInterval, 0);
}

TEST_F(ServiceConfigTest, repeatedAppNamesAndConcentratorIdsKeepTheLastWithAWarning)
{
    ASSERT_TRUE(load(service("", R"("rendererApps": [{"name": "feeds", "uri": "first"}, {"name": "feeds", "uri": "second",
        "authentication": "AWS4-HMAC-SHA256", "extraRequestHeaders": [{"n": "X-A", "v": ""}, {"n": "X-B", "v": "2"}]}],
        "rpcConcentrators": [{"concentratorId": "c", "concentratorUri": "1"}, {"concentratorId": "c", "concentratorUri": "2"}])")))
        << m_log->text();
    ASSERT_EQ(m_config.rendererApps.size(), 1u);
    const AppConfig& app = m_config.rendererApps.at("feeds");
    EXPECT_EQ(app.uri, "second");
    EXPECT_EQ(app.authentication, AppConfig::AUTH_AWS4_HMAC_SHA256);
    EXPECT_EQ(app.extraRequestHeaders, (std::vector<AppHeader>{{"X-A", ""}, {"X-B", "2"}}));
    EXPECT_EQ(m_config.rpcConcentrators.at("c").concentratorUri, "2");
    EXPECT_TRUE(m_log->has("WARNING multiple renderer apps with name 'feeds', last wins"));
    EXPECT_TRUE(m_log->has("WARNING multiplce RPC concentrators with ID 'c', last wins"));
}

TEST_F(ServiceConfigTest, unknownAuthenticationIsOnlyAWarningAndKeepsNone)
{
    ASSERT_TRUE(load(service("", R"("rendererApps": [{"name": "feeds", "uri": "u", "authentication": "Basic"}])")));
    EXPECT_EQ(m_config.rendererApps.at("feeds").authentication, AppConfig::AUTH_NONE);
    EXPECT_TRUE(m_log->has("WARNING rendered app with name 'feeds' uses an unknown authentication 'Basic', ignoring"));
}

TEST_F(ServiceConfigTest, equalityIgnoresAppOrderButNotServerOrder)
{
    const std::string apps1 = R"("rendererApps": [{"name": "a", "uri": "1"}, {"name": "b", "uri": "2"}])";
    const std::string apps2 = R"("rendererApps": [{"name": "b", "uri": "2"}, {"name": "a", "uri": "1"}])";
    ServiceConfig first, second;
    ASSERT_TRUE(first.load(m_dir.write("1.json", service(R"("servers": ["x", "y"])", apps1))));
    ASSERT_TRUE(second.load(m_dir.write("2.json", service(R"("servers": ["x", "y"])", apps2))));
    EXPECT_TRUE(first == second);
    ASSERT_TRUE(second.load(m_dir.write("3.json", service(R"("servers": ["y", "x"])", apps1))));
    EXPECT_FALSE(first == second);
    ASSERT_TRUE(second.load(m_dir.write("4.json", service(R"("servers": ["x", "y"], "adminAccess": false)", apps1))));
    EXPECT_FALSE(first == second);
}

TEST_F(ServiceConfigTest, aReloadStartsFromTheDefaults)
{
    ASSERT_TRUE(load(service(R"("adminAccess": false, "servers": ["a"])", R"("rendererApps": [{"name": "a", "uri": "1"}])")));
    ASSERT_TRUE(load(kMinimal));
    EXPECT_TRUE(m_config.mqtt.adminAccess);
    EXPECT_TRUE(m_config.mqtt.servers.empty());
    EXPECT_TRUE(m_config.rendererApps.empty());
}

// A file that grants remote administration by default must not be writable by anyone but its owner,
// and the owner must be root or the service user.
TEST_F(ServiceConfigTest, filesWritableByOthersOrOwnedBySomeoneElseAreRefused)
{
    std::string path = m_dir.write("service.json", kMinimal);
    struct Case {
        mode_t mode;
        uid_t owner;
        const char* reason;
    } cases[] = {{0664, geteuid(), "writable by group or others"},
                 {0646, geteuid(), "writable by group or others"},
                 {0644, 4242, "owned by uid 4242, not by root or the service user"}};
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.owner != geteuid() && (geteuid() != 0 || chown(path.c_str(), c.owner, static_cast<gid_t>(-1)) != 0))
            continue; // only root can give a file away
        GLog log;
        EXPECT_FALSE(m_config.load(path)) << c.reason;
        EXPECT_TRUE(log.has("WARNING refusing file " + path + ": " + c.reason)) << log.text();
        EXPECT_TRUE(m_config.certificate.empty());
        chown(path.c_str(), geteuid(), static_cast<gid_t>(-1));
    }
    GLog log;
    EXPECT_FALSE(m_config.load(m_dir.path()));
    EXPECT_TRUE(log.has("not a regular file")) << log.text();
    EXPECT_FALSE(m_config.load(m_dir.file("missing.json")));
    EXPECT_TRUE(log.has("cannot open it: No such file or directory")) << log.text();
}

TEST(RPCPollActionTest, readsTheRequiredConcentratorId)
{
    RPCPollAction action;
    JsonObjectInput ok(R"({"concentratorId": "c7"})", -1);
    ok >> action;
    EXPECT_EQ(ok.getError(), nullptr);
    EXPECT_EQ(action.concentratorId, "c7");
    JsonObjectInput missing("{}", -1);
    missing >> action;
    ASSERT_NE(missing.getError(), nullptr);
    EXPECT_STREQ(missing.getError(), "missing member 'concentratorId'");
}
