// The hardware-type readers as tables, and the LED writes in a private mount namespace where a
// tmpfs stands in for the LED class. The LED part runs this test binary again inside a Sandbox.
#include "linkminder/Leds.h"

#include "linkminder/NetState.h"
#include "linkminder/tests/Sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <net/if.h>
#include <string>

using namespace linkminder;

namespace {

// The stream reads the string's own buffer, so the string must outlive it and stay unchanged until
// fclose.
FILE* memFile(std::string& text)
{
    return fmemopen(text.data(), text.size() ? text.size() : 1, "r");
}

struct CpuCase {
    std::string cpuinfo;
    int want;
};

class CpuinfoTypeTest : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuinfoTypeTest, theFirstHardwareLineNamesALegacyTypeOrFallsThrough)
{
    // The NUL becomes part of the stream, so a text without a final line feed ends in a NUL byte
    // and not directly at end of file.
    std::string t = GetParam().cpuinfo + std::string(1, '\0');
    FILE* f = memFile(t);
    EXPECT_EQ(hw_type_from_cpuinfo(f), GetParam().want);
    fclose(f);
}

// 1 to 3 are the legacy types, and 0 means that this reader found none. The line feed is needed:
// the same tessaro line gives 3 with it and 0 without.
INSTANTIATE_TEST_SUITE_P(Table, CpuinfoTypeTest,
                         ::testing::Values(CpuCase{"processor\t: 0\nHardware\t: Quendal\n", 1},
                                           CpuCase{"Hardware\t: Ostrel\n", 2}, CpuCase{"Hardware : tessaro\n", 3},
                                           CpuCase{"Hardware : tessaro", 0},   // the codename ends the line
                                           CpuCase{"Hardware : Tessaro\n", 0}, // case matters
                                           CpuCase{"Hardware : other\nHardware : tessaro\n", 0}, // only the first
                                           CpuCase{"Serial : 12\n", 0}, CpuCase{"", 0}));

struct IdCase {
    std::string identifiers;
    int want;
};

class IdentifiersTypeTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdentifiersTypeTest, theFirstHardwareTypeKeyDecides)
{
    std::string t = GetParam().identifiers + std::string(1, '\0');
    FILE* f = memFile(t);
    EXPECT_EQ(hw_type_from_identifiers(f), GetParam().want);
    fclose(f);
}

// Here -1 means no known type. Quotes must pair up and blanks around the equals sign are refused,
// but blanks before the key or after the value are not. PLOV needs its bar: PLOV|x1 gives 5, PLOV
// alone -1. A key with no equals sign does not decide, so the line after it still yields 4.
INSTANTIATE_TEST_SUITE_P(Table, IdentifiersTypeTest,
                         ::testing::Values(IdCase{"QOV_HW_TYPE=vespari\n", 4}, IdCase{"QOV_HW_TYPE=\"vespari\"\n", 4},
                                           IdCase{"QOV_HW_TYPE='vespari'  \n", 4}, IdCase{"  QOV_HW_TYPE=vespari\n", 4},
                                           IdCase{"QOV_HW_TYPE= vespari\n", -1}, IdCase{"QOV_HW_TYPE =vespari\n", -1},
                                           IdCase{"QOV_HW_TYPE=\"vespari\n", -1},
                                           IdCase{"QOV_HW_TYPE=\"vespari'\n", -1}, IdCase{"QOV_HW_TYPE=\"\n", -1},
                                           IdCase{"QOV_HW_TYPE=PLOV|x1\n", 5}, IdCase{"QOV_HW_TYPE=PLOV\n", -1},
                                           IdCase{"#QOV_HW_TYPE=vespari\nQOV_HW_TYPE=PLOV|\n", 5},
                                           IdCase{"QOV_HW_TYPE=other\nQOV_HW_TYPE=vespari\n", -1},
                                           IdCase{"QOV_SN=1\n", -1}, IdCase{"QOV_HW_TYPE\nQOV_HW_TYPE=vespari", 4},
                                           IdCase{"", -1}));

// This order fixes the order of the entries in the expected strings, whatever order the writes
// happened in.
const char* kAttrs[] = {"brightness", "trigger", "delay_on", "delay_off", "pattern", "repeat"};

// Inside the sandbox: requests the states and prints what each request wrote, emptying the
// attribute files after each look.
std::string writesOf(led_state s, const char* name)
{
    led_set(s, name);
    std::string out;
    for (const char* colour : {"red", "green"})
        for (const char* a : kAttrs) {
            std::string path = std::string("/sys/class/leds/wireless:") + colour + ":wlan/" + a;
            std::string v = qovtest::readFile(path);
            if (!v.empty())
                out += std::string(colour) + "/" + a + "=" + v + ";";
            // Emptied so that the next call reports just its own writes; without this, AGAIN would
            // show the values of NOADDR.
            qovtest::writeFile(path, "");
        }
    return out;
}

// One test in two roles, chosen by QOV_LEDS_INNER. The inner process prints one tagged line per
// request and checks nothing; the outer one prepares the files, starts the inner one and judges
// its output. The requests must share one process and keep their order, since a repeated state is
// expected to write nothing.
TEST(LedsTest, writesTheLedClassPerStateOncePerChange)
{
    if (getenv("QOV_LEDS_INNER")) {
        printf("NOADDR %s\n", writesOf(LED_NO_ADDR, "wlan0").c_str());
        printf("AGAIN %s\n", writesOf(LED_NO_ADDR, "wlan0").c_str());
        printf("ZEROCONF %s\n", writesOf(LED_ZEROCONF, "wlan0").c_str());
        printf("OK %s\n", writesOf(LED_OK, "wlan0").c_str());
        printf("WIRED %s\n", writesOf(LED_NO_ADDR, "eth0").c_str());
        printf("OFF %s\n", writesOf(LED_OFF, nullptr).c_str());
        printf("TYPE %i\n", get_hw_type());
        return;
    }
    if (!qovtest::Sandbox::usable())
        GTEST_SKIP() << "needs root and namespaces";
    qovtest::Sandbox box;
    std::string leds = box.dir() + "/class/leds";
    // The attributes have to exist beforehand, as a write to a missing one fails.
    for (const char* colour : {"red", "green"})
        for (const char* a : kAttrs)
            qovtest::writeFile(leds + "/wireless:" + colour + ":wlan/" + a, "");
    // A board that is no legacy type, so that the type has to come from the identifiers file and
    // TYPE prints 4.
    qovtest::writeFile(box.dir() + "/cpuinfo", "processor\t: 0\nHardware\t: generic board\n");
    box.bind(box.dir() + "/class", "/sys/class");
    box.bind(box.dir() + "/cpuinfo", "/proc/cpuinfo");
    box.file("/etc/morvanel/identifiers", "QOV_SN=77\nQOV_HW_TYPE=\"vespari\"\n");
    // Set before the run so that the inner process takes the printing branch, and removed
    // afterwards so that a repeat in this process does not.
    setenv("QOV_LEDS_INNER", "1", 1);
    std::string out;
    // The link names the running test binary, and the filter limits the inner run to this one
    // test.
    int rc = box.run("",
                     {std::filesystem::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=LedsTest.writesTheLedClassPerStateOncePerChange"},
                     &out);
    unsetenv("QOV_LEDS_INNER");
    ASSERT_EQ(rc, 0) << out;
    // Finds a tag at the start of a line and returns the rest of that line. For TYPE the offset is
    // 4 + 2, past the line feed, the tag and the blank, which lands on the 4. A lost line gives
    // <missing>, which keeps it apart from AGAIN and WIRED, where an empty result is expected.
    auto line = [&](const std::string& tag) {
        size_t p = out.find("\n" + tag + " ");
        if (p == std::string::npos)
            return std::string("<missing>");
        p += tag.size() + 2;
        return out.substr(p, out.find('\n', p) - p);
    };
    EXPECT_EQ(line("NOADDR"), "red/brightness=255;red/trigger=timer;red/delay_on=500;red/delay_off=500;"
                              "green/brightness=0;");
    EXPECT_EQ(line("AGAIN"), "");
    // The patterns are pairs of brightness and milliseconds, and a zero time makes the step
    // abrupt. Red is dark for 500 ms and then lit for 500 ms while green does the reverse, so the
    // two alternate.
    EXPECT_EQ(line("ZEROCONF"), "red/brightness=255;red/trigger=pattern;red/pattern=0 500 0 0 255 500 255 0;"
                                "red/repeat=-1;green/brightness=255;green/trigger=pattern;"
                                "green/pattern=255 500 255 0 0 500 0 0;green/repeat=-1;");
    EXPECT_EQ(line("OK"), "red/brightness=0;green/brightness=255;green/trigger=none;");
    EXPECT_EQ(line("WIRED"), "") << "only a wireless interface has LEDs";
    // A null name is accepted for this state, which is how the daemon calls it on its way out.
    EXPECT_EQ(line("OFF"), "red/brightness=0;green/brightness=0;");
    EXPECT_EQ(line("TYPE"), "4");
}

TEST(LedStateTest, followsTheWatchedSlot)
{
    net_state st;
    net_state_init(&st, "wlan0");
    tracked_link& l = st.links[0];
    l.track_flags |= LINK_VALID;
    EXPECT_EQ(led_state_of(&st), LED_NO_ADDR);
    l.if_flags = IFF_UP | IFF_RUNNING;
    // One address, and that one zeroconf: nothing routable is left.
    l.in_nr_addr = l.in_nr_zconf = 1;
    EXPECT_EQ(led_state_of(&st), LED_ZEROCONF);
    // Losing IFF_RUNNING outweighs the zeroconf address, which is still counted.
    l.if_flags = IFF_UP;
    EXPECT_EQ(led_state_of(&st), LED_NO_ADDR);
    // Two addresses less one zeroconf leave one routable. Together with LINK_CONFIGURED that gives
    // LED_OK, although IFF_RUNNING is still clear from the step before.
    l.in_nr_addr = 2;
    l.track_flags |= LINK_CONFIGURED;
    EXPECT_EQ(led_state_of(&st), LED_OK);
}

TEST(SysfsValueTest, aMissingAttributeIsAFailure)
{
    EXPECT_EQ(write_sysfs_value("/nonexistent/qov/brightness", "1"), -1);
    char tmpl[] = "/tmp/qovsysfs.XXXXXX";
    int fd = mkstemp(tmpl);
    // Only the file is needed; write_sysfs_value opens it again by its path.
    close(fd);
    EXPECT_EQ(write_sysfs_value(tmpl, "255"), 0);
    EXPECT_EQ(qovtest::readFile(tmpl), "255");
    unlink(tmpl);
}

} // namespace
