#include "cloudtether/src/StatusMessages.h"

#include "cloudtether/src/JsonObjectOutput.h"
#include "cloudtether/src/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

DeviceInfo fullDevice()
{
    DeviceInfo d;
    d.serial = "SN1";
    d.name = "Lobby";
    d.model = "M5";
    d.mode = "normal";
    d.bootid = "b00t";
    d.fw_version = "5.1";
    d.fw_status = "normal";
    d.cfg_status = "normal";
    d.vorda_enabled = "unknown";
    return d;
}

template <typename M> std::string payload(const M& m)
{
    JsonObjectOutput out;
    out << m;
    out.finish();
    out.pretty = false;
    return out;
}

} // namespace

TEST(StatusMessagesTest, connectedMessageHasItsMembersInOrder)
{
    ConnectedMessage m(fullDevice());
    m.uptime = 42;
    m.current_time = "2026-12-17 11:00:00+00:00";
    EXPECT_EQ(payload(m), R"({"serial":"SN1","name":"Lobby","model":"M5","mode":"normal","uptime":42,"bootid":"b00t",)"
                          R"("currentTime":"2026-12-17 11:00:00+00:00","firmware":{"version":"5.1","status":"normal"},)"
                          R"("status":{"config":"normal","vordaStatus":"unknown"}})");
    // Measured at construction: the real uptime and clock.
    ConnectedMessage now(fullDevice());
    EXPECT_GT(now.uptime, 0);
    EXPECT_FALSE(now.current_time.empty());
}

TEST(StatusMessagesTest, emptyFieldsAreLeftOutButTheNestedObjectsStay)
{
    DeviceInfo d;
    d.serial = "SN1";
    ConnectedMessage m(d);
    m.uptime = 0;
    m.current_time = "";
    EXPECT_EQ(payload(m), R"({"serial":"SN1","firmware":{},"status":{}})");
    EXPECT_EQ(payload(DisconnectedMessage(d, "")), R"({"serial":"SN1","firmware":{}})");
}

TEST(StatusMessagesTest, disconnectedMessageCarriesTheReasonAndNoStatus)
{
    EXPECT_EQ(payload(DisconnectedMessage(fullDevice(), "connection-lost")),
              R"({"serial":"SN1","name":"Lobby","model":"M5","mode":"normal","bootid":"b00t","reason":"connection-lost",)"
              R"("firmware":{"version":"5.1","status":"normal"}})");
}

// The time zone is set in a child: GLib and the C library cache the local zone.
TEST(StatusMessagesTest, currentTimeCarriesTheLocalOffsetInRfc3339Form)
{
    struct Case {
        const char* tz;
        const char* suffix;
    } cases[] = {{"Etc/GMT-2", "+02:00"}, {"UTC", "+00:00"}, {"Asia/Kolkata", "+05:30"}, {"Etc/GMT+11", "-11:00"}};
    for (const auto& c : cases) {
        std::string got = cttest::inChild([&] {
            setenv("TZ", c.tz, 1);
            tzset();
            return get_current_time_rfc3339();
        });
        EXPECT_TRUE(std::regex_match(got, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << got;
        EXPECT_EQ(got.substr(got.size() - 6), c.suffix) << c.tz;
    }
}
