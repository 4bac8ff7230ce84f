/*
 * Runs the interfaces-file reader over a table of small in-memory files and compares the name
 * found, or the refusal.
 */
#include "linkminder/IfaceConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
    std::string text;
    const char* want; // null: refused
};

class IfaceConfigTest : public ::testing::TestWithParam<Case> {};

TEST_P(IfaceConfigTest, findsTheFirstAutoInterfaceThatIsNotLoopback)
{
    std::string text = GetParam().text;
    FILE* f = fmemopen(text.data(), text.size(), "r");
    // An empty text is served by /dev/null, a stream that is at its end from the start.
    if (text.empty())
        f = fopen("/dev/null", "r");
    ASSERT_NE(f, nullptr);
    // Room for 15 characters and the NUL, the same size the daemon passes.
    char name[16] = {};
    int rc = linkminder::find_watched_iface(f, name);
    fclose(f);
    if (GetParam().want) {
        EXPECT_EQ(rc, 0);
        EXPECT_STREQ(name, GetParam().want);
    } else {
        EXPECT_EQ(rc, -1);
    }
}

// Limits are tried from both sides: a name of 15 letters is accepted and one of 16 refused; 254
// characters and a line feed make 255 bytes and pass, while an overlong line causes refusal even
// though it is a comment. Carriage return, vertical tab and form feed count as blanks.
INSTANTIATE_TEST_SUITE_P(
    Files, IfaceConfigTest,
    ::testing::Values(Case{"auto lo\nauto eth0\n", "eth0"}, Case{"auto lo eth0\n", "eth0"},
                      Case{"# auto wlan9\nallow-hotplug eth1\niface eth1 inet dhcp\nauto\twlan0 eth2\n", "wlan0"},
                      Case{"  auto eth3\n", "eth3"}, Case{"auto lo\r\nauto\vppp0\f\n", "ppp0"},
                      Case{"auto lo\n", nullptr}, Case{"", nullptr}, Case{"iface eth0 inet dhcp\n", nullptr},
                      Case{"auto abcdefghijklmno\n", "abcdefghijklmno"}, Case{"auto abcdefghijklmnop\n", nullptr},
                      Case{"auto eth0", nullptr}, // the last line has no line feed
                      Case{"# " + std::string(300, 'x') + "\nauto eth0\n", nullptr},
                      Case{std::string(254, '#') + "\nauto eth4\n", "eth4"}));

} // namespace
