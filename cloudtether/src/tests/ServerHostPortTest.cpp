#include "cloudtether/src/ServerHostPort.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Case {
    const char* text;
    const char* host; // null: refused with reason
    int port;
    const char* reason;
};

const Case kCases[] = {
    {"broker.example", "broker.example", 8883, nullptr},
    {"broker.example:1883", "broker.example", 1883, nullptr},
    {"[::1]:1884", "::1", 1884, nullptr},
    {"[fe80::1]", "fe80::1", 8883, nullptr},
    {"10.0.0.1:1", "10.0.0.1", 1, nullptr},
    {"h:65535", "h", 65535, nullptr},
    {"h:0", nullptr, 0, "invalid port"},
    {"h:99999", nullptr, 0, "invalid port"},
    {"h:65536", nullptr, 0, "invalid port"},
    {"h:000000000000000001", "h", 1, nullptr},
    {"h:00000", nullptr, 0, "invalid port"},
    {"[fe80::1", nullptr, 0, "invalid format"},
    {"::1", nullptr, 0, "invalid format"},     // an IPv6 address needs its brackets
    {"[g::1]", nullptr, 0, "invalid format"},  // not a hexadecimal address
    {"h:", nullptr, 0, "invalid format"},
    {"h:12a", nullptr, 0, "invalid format"},
    {"", nullptr, 0, "invalid format"},
    {" host", " host", 8883, nullptr},         // taken as written; resolving refuses it later
};

} // namespace

TEST(ServerHostPortTest, parsesHostsPortsAndBracketedAddressesOrGivesTheReason)
{
    for (const auto& c : kCases) {
        if (c.host) {
            ServerHostPort s(c.text);
            EXPECT_EQ(s.host, c.host) << c.text;
            EXPECT_EQ(s.port, c.port) << c.text;
        } else {
            try {
                ServerHostPort s(c.text);
                ADD_FAILURE() << c.text << " was accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.reason) << c.text;
            }
        }
    }
}

TEST(ServerHostPortTest, refusesOverlongTextsWithoutRunningThePattern)
{
    std::string longHost(200000, 'a');
    EXPECT_THROW(ServerHostPort{longHost}, std::invalid_argument);
    std::string ok(ServerHostPort::MAX_TEXT - 5, 'a');
    EXPECT_EQ(ServerHostPort(ok + ":1883").port, 1883);
}
