#include "device/telvora/internal/CloudSettings.h"

#include "TelvoraTestSupport.h"

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

TEST(CloudSettingsTest, withoutAFileThereAreNoKeysAndTheBuiltInServers)
{
    CloudSettings s;
    s.apiKeys["stale"] = "x";
    EXPECT_TRUE(readCloudSettings("/nonexistent/cloud-settings.json", s));
    EXPECT_TRUE(s.apiKeys.empty());
    EXPECT_EQ(s.authorizedServers.size(), ResourceFactory::defaultAuthorizedServers().size());
}

TEST(CloudSettingsTest, theDeploymentsKeysAndServerTableReplaceTheDefaults)
{
    Scratch dir;
    std::string f = dir.write("cloud.json", R"({"apiKeys": {"production": "k-prod", "pre-production": ""},
        "authorizedServers": {"sheets.example.com": {"version": 2, "service": "google"},
                              "api.example.com": {"version": 1, "service": "twitter", "tokenParameter": "t"}}})");
    CloudSettings s;
    ASSERT_TRUE(readCloudSettings(f, s));
    EXPECT_EQ(s.apiKeys, (std::map<std::string, std::string>{{"production", "k-prod"}}));
    ASSERT_EQ(s.authorizedServers.size(), 2u);
    EXPECT_EQ(s.authorizedServers["sheets.example.com"].version, 2);
    EXPECT_EQ(s.authorizedServers["sheets.example.com"].service, "google");
    EXPECT_EQ(s.authorizedServers["api.example.com"].tokenParameter, "t");
}

struct BadEntry {
    const char* name;
    const char* text;
    size_t servers; // entries kept
};

class CloudSettingsEntryTest : public ::testing::TestWithParam<BadEntry> {};

TEST_P(CloudSettingsEntryTest, skipsEntriesThatAreNotServers)
{
    CloudSettings s;
    EXPECT_TRUE(parseCloudSettings(GetParam().text, s));
    EXPECT_EQ(s.authorizedServers.size(), GetParam().servers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudSettingsEntryTest,
    ::testing::Values(BadEntry{"versionThree", R"({"authorizedServers": {"a": {"version": 3, "service": "s"}}})", 0},
                      BadEntry{"noService", R"({"authorizedServers": {"a": {"version": 1}}})", 0},
                      BadEntry{"stringVersion", R"({"authorizedServers": {"a": {"version": "1", "service": "s"}}})", 0},
                      BadEntry{"oneGoodOneBad",
                               R"({"authorizedServers": {"a": {"version": 1, "service": "s"}, "b": []}})", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudSettingsTest, aFileThatIsNoSettingsDocumentFallsBackToTheDefaults)
{
    Scratch dir;
    for (const char* text : {"not json", "[1, 2]", ""}) {
        CloudSettings s;
        EXPECT_FALSE(readCloudSettings(dir.write("bad.json", text), s)) << text;
        EXPECT_TRUE(s.apiKeys.empty());
        EXPECT_EQ(s.authorizedServers.size(), ResourceFactory::defaultAuthorizedServers().size());
    }
}

} // namespace
