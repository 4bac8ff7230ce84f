#include "cloudtether/src/Info.h"

#include "cloudtether/src/tests/TestSupport.h"

#include <gtest/gtest.h>

using cttest::GLog;
using cttest::ScratchDir;

namespace {

std::string playerConfig(const std::string& player)
{
    return "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'><player>" + player + "</player></configFile>";
}

std::string credentials(const std::string& entries)
{
    return "<credits xmlns:xlink='http://www.w3.org/1999/xlink'>" + entries + "</credits>";
}

} // namespace

TEST(ReadPlayerNameTest, theLastReportingElementCounts)
{
    ScratchDir dir;
    struct Case {
        std::string player;
        const char* name;
    } cases[] = {
        {"<reporting deviceName='first'/><reporting deviceName='second'/>", "second"},
        {"<reporting deviceName='first'/><reporting/>", ""},
        {"<reporting deviceName='only'/>", "only"},
        {"", ""},
    };
    for (const auto& c : cases) {
        GLog log;
        EXPECT_EQ(read_player_name(dir.write("qovconfig.xml", playerConfig(c.player))), c.name) << c.player;
        EXPECT_TRUE(log.has(std::string("DEBUG found player name '") + c.name + "'")) << log.text();
    }
    // The configuration namespace is required: an element of another namespace is not the player's.
    EXPECT_EQ(read_player_name(dir.write("other.xml", "<configFile><player><reporting deviceName='x'/></player></configFile>")), "");
}

TEST(ReadPlayerNameTest, missingAndBrokenFilesGiveNoName)
{
    ScratchDir dir;
    GLog log;
    EXPECT_EQ(read_player_name(dir.file("none.xml")), "");
    EXPECT_TRUE(log.has("DEBUG player config file '" + dir.file("none.xml") + "' does not exist"));
    EXPECT_EQ(read_player_name(dir.write("bad.xml", "<configFile")), "");
    EXPECT_TRUE(log.has("WARNING failed parsing player config file '" + dir.file("bad.xml") + "'"));
}

TEST(DirectRpcCredentialsTest, onlyTheUploaderEntryForTheLocalRootCounts)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        std::string entries;
        bool found;
        const char* password;
    } cases[] = {
        {"match", "<creditentials xlink:href='http://127.0.0.1/' username='uploader' password='pw1'/>", true, "pw1"},
        {"empty password", "<creditentials xlink:href='http://127.0.0.1/' username='uploader' password=''/>", true, ""},
        {"last wins",
         "<creditentials xlink:href='http://127.0.0.1/' username='uploader' password='a'/>"
         "<creditentials xlink:href='http://127.0.0.1/' username='uploader' password='b'/>",
         true, "b"},
        {"other target", "<creditentials xlink:href='http://127.0.0.1:8080/' username='uploader' password='x'/>", false, ""},
        {"other user", "<creditentials xlink:href='http://127.0.0.1/' username='admin' password='x'/>", false, ""},
        {"href without namespace", "<creditentials href='http://127.0.0.1/' username='uploader' password='x'/>", false, ""},
        {"nested deeper", "<group><creditentials xlink:href='http://127.0.0.1/' username='uploader' password='x'/></group>",
         false, ""},
    };
    for (const auto& c : cases) {
        GLog log;
        cloudtether::Credentials cred;
        EXPECT_EQ(get_direct_rpc_credentials(dir.write("qovpasswd.xml", credentials(c.entries)).c_str(), cred), c.found)
            << c.what;
        EXPECT_EQ(cred.password, c.password) << c.what;
        EXPECT_EQ(cred.user, c.found ? "uploader" : "") << c.what;
        // The password never reaches the log.
        if (*c.password) {
            EXPECT_FALSE(log.has(c.password)) << log.text();
        }
    }
}

TEST(DirectRpcCredentialsTest, emptyMissingAndBrokenFilesGiveNone)
{
    ScratchDir dir;
    cloudtether::Credentials cred;
    GLog log;
    EXPECT_FALSE(get_direct_rpc_credentials("", cred));
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_FALSE(get_direct_rpc_credentials(dir.file("none.xml").c_str(), cred));
    EXPECT_TRUE(log.has("WARNING no credentials file '" + dir.file("none.xml") + "'"));
    EXPECT_FALSE(get_direct_rpc_credentials(dir.write("bad.xml", "<credits>").c_str(), cred));
    EXPECT_TRUE(log.has("WARNING failed parsing credentials file '" + dir.file("bad.xml") + "'"));
}

TEST(ReadBootIdTest, stripsTheTrailingNewline)
{
    ScratchDir dir;
    EXPECT_EQ(read_bootid(dir.write("boot_id", "0b1c2d3e-aaaa-bbbb-cccc-0123456789ab\n").c_str()),
              "0b1c2d3e-aaaa-bbbb-cccc-0123456789ab");
    std::string real = read_bootid();
    EXPECT_EQ(real.size(), 36u) << real;
    GLog log;
    EXPECT_EQ(read_bootid(dir.file("none").c_str()), "");
    EXPECT_TRUE(log.has("WARNING failed to read bootid: ")) << log.text();
}
