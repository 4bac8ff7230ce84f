// linkminder for real: its command line, and its watch of a veth link in a namespace of the
// test's own, with ifupdown's ifup applying a static stanza and a stand-in shutdown.
#include "linkminder/Watchdog.h"

#include "linkminder/tests/WatchdogFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using qovtest::readFile;
using qovtest::WatchdogFixture;

namespace {

struct OptionCase {
    std::vector<std::string> args;
    int status;
    const char* message;
};

class WatchdogOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(WatchdogOptionsTest, refusesWhatItDoesNotTakeWithStatusOne)
{
    std::string cmd = QOV_LINKMINDER_BIN;
    for (auto& a : GetParam().args)
        cmd += " '" + a + "'";
    std::string out = qovtest::shOut(cmd + " 2>&1; echo \"status=$?\"");
    EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
    EXPECT_NE(out.find("status=" + std::to_string(GetParam().status)), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Lines, WatchdogOptionsTest,
                         ::testing::Values(OptionCase{{"-x"}, 1, "invalid option 'x'"},
                                           OptionCase{{"-m", "-5"}, 1, "invalid value -5 for argument of option 'm'"},
                                           OptionCase{{"-k", "-1"}, 1, "invalid value -1 for argument of option 'k'"},
                                           OptionCase{{"-m"}, 1, "missing argument for option 'm'"},
                                           OptionCase{{"-f", "extra"}, 1, "no arguments supported, exiting"}));

TEST(WatchdogHelpTest, printsTheTenUsageLinesAndEndsWithZero)
{
    std::string out = qovtest::shOut(std::string(QOV_LINKMINDER_BIN) + " -h 2>/dev/null; echo \"status=$?\"");
    EXPECT_EQ(out, "linkminder: [-h] [-m <secs>] [-k <secs>]\n"
                   "Monitors the system configured network interface.\n"
                   "Options:\n"
                   "  -h\t\tShow this message and exit\n"
                   "  -m <secs>\tReboot if no assigned IP address is present for the specified\n"
                   "\t\tnumber of seconds. Zero means infinity, default is zero.\n"
                   "  -k <secs>\tReboot if an assigned IP address is lost before the specified\n"
                   "\t\tnumber of seconds elapses. Default is zero.\n"
                   "  -f\tDo not daemonize.\n"
                   "  -d\tEnable debug messages.\n"
                   "status=0\n");
}

class WatchdogTest : public WatchdogFixture {};

TEST_F(WatchdogTest, walksFromNoDeviceToConfiguredAndRebootsWhenTheAddressGoesTooSoon)
{
    pid_t client = orphan("dhcpcd");
    m_box->file("/run/dhcpcd/v0.pid", std::to_string(client) + "\n");
    start({"-f", "-d", "-k", "60"});
    ASSERT_GE(waitLog("v0 not found"), 0) << logs();
    ASSERT_TRUE(makePair());
    ASSERT_GE(waitLog("successfully set iface v0 up"), 0) << logs();
    ASSERT_GE(waitLog("status changed from 100 to 67"), 0) << logs();
    ASSERT_TRUE(peerUp());
    ASSERT_GE(waitLog("ifup 'v0' executed OK"), 0) << logs();
    ASSERT_GE(waitLog("found process dhcpcd[" + std::to_string(client) + "] to watch for v0"), 0) << logs();
    std::vector<int> walk = statuses();
    std::vector<int> want = {ENODEV, ENOLINK, ENETRESET, 0};
    auto it = walk.begin();
    for (int w : want) {
        it = std::find(it, walk.end(), w);
        ASSERT_NE(it, walk.end()) << "status " << w << " missing from the walk\n" << logs();
    }

    ASSERT_TRUE(m_box->ip(m_ns, "addr flush dev v0"));
    ASSERT_GE(waitLog("terminating previous dhcpcd[" + std::to_string(client) + "] for v0"), 0) << logs();
    ASSERT_GE(waitLog("minimum time (60s) to keep IP address not met"), 0) << logs();
    ASSERT_GE(waitLog("initiating reboot"), 0) << logs();
    for (int i = 0; i < 50 && exists(client); ++i)
        usleep(100000);
    EXPECT_FALSE(exists(client)) << "the watched client was stopped";
    size_t mark = m_box->logCount();
    qovtest::signalOne(m_pid, SIGHUP);
    ASSERT_GE(waitLog("received signal to force refresh", kPatience, mark), 0) << logs();
    ASSERT_GE(waitLog("iface v0 has no IP address, reboot pending", kPatience, mark), 0) << logs();
    EXPECT_EQ(shutdownCalls(), "-r now\n");
    EXPECT_EQ(logs().find("configuring 'v0'", logs().find("initiating reboot")), std::string::npos)
        << "no ifup once a reboot is pending";
    qovtest::signalOne(m_pid, SIGTERM);
    EXPECT_EQ(m_box->wait(m_pid, kPatience), -2 - SIGTERM) << "it ends by the signal that stopped it\n" << logs();
    EXPECT_GE(waitLog("terminated by signal #15"), 0) << logs();
}

TEST_F(WatchdogTest, aShutdownThatFailsEndsTheWatchWithStatusOne)
{
    shutdownExits(1);
    ASSERT_TRUE(configuredPair());
    start({"-f", "-k", "60"});
    ASSERT_GE(waitLog("iface v0 OK (link on)"), 0) << logs();
    ASSERT_TRUE(m_box->ip(m_ns, "addr flush dev v0"));
    EXPECT_EQ(m_box->wait(m_pid, kPatience), 1) << logs();
    EXPECT_GE(waitLog("shutdown failed with exit code 1"), 0) << logs();
    EXPECT_GE(waitLog("exiting"), 0) << logs();
    EXPECT_EQ(shutdownCalls(), "-r now\n");
}

TEST_F(WatchdogTest, aNinthAddressOnlyWarns)
{
    ASSERT_TRUE(configuredPair());
    start({"-f"});
    ASSERT_GE(waitLog("iface v0 OK (link on)"), 0) << logs();
    for (int i = 10; i < 19; ++i)
        ASSERT_TRUE(m_box->ip(m_ns, "addr add 10.232.0." + std::to_string(i) + "/24 dev v0"));
    ASSERT_GE(waitLog("exceeded max number of IP addresses"), 0) << logs();
    usleep(300000);
    EXPECT_TRUE(m_box->alive(m_pid)) << logs();
    qovtest::signalOne(m_pid, SIGTERM);
    EXPECT_EQ(m_box->wait(m_pid, kPatience), -2 - SIGTERM) << logs();
}

TEST_F(WatchdogTest, aPidFileNamingAnotherProgramIsNotSignalled)
{
    pid_t other = orphan("sleep");
    m_box->file("/run/dhcpcd/v0.pid", std::to_string(other) + "\n");
    ASSERT_TRUE(configuredPair());
    start({"-f"});
    ASSERT_GE(waitLog("is not dhcpcd, not watching it"), 0) << logs();
    ASSERT_TRUE(m_box->ip(m_ns, "addr flush dev v0"));
    ASSERT_GE(waitLog("iface v0 has no IP address"), 0) << logs();
    EXPECT_EQ(logs().find("terminating previous"), std::string::npos) << logs();
    EXPECT_TRUE(exists(other));
    qovtest::signalOne(m_pid, SIGTERM);
    m_box->wait(m_pid, kPatience);
}

TEST_F(WatchdogTest, aWatchedPointToPointLinkIsStartedByIfupAndNeverSetUpByFlags)
{
    interfaces("auto ppp0\n");
    start({"-f", "-d"});
    ASSERT_GE(waitLog("iface ppp0 is a nonexistent device, starting up"), 0) << logs();
    ASSERT_GE(waitLog("configuring 'ppp0'"), 0) << logs();
    ASSERT_TRUE(m_box->ip(m_ns, "link add ppp0 type veth peer name ppp0p"));
    ASSERT_GE(waitLog("ppp0 added: down"), 0) << logs();
    ASSERT_GE(waitLog("status changed from 19 to 100"), 0) << logs();
    usleep(1500000);
    EXPECT_EQ(logs().find("successfully set iface ppp0 up"), std::string::npos) << logs();
    std::string link = qovtest::shOut("ip -n " + m_ns + " -o link show ppp0");
    EXPECT_EQ(link.find(",UP"), std::string::npos) << link;
    EXPECT_NE(logs().find("(dynamic = 1)"), std::string::npos);
    qovtest::signalOne(m_pid, SIGINT);
    EXPECT_EQ(m_box->wait(m_pid, kPatience), -2 - SIGINT) << logs();
}

TEST_F(WatchdogTest, aMaximumBelowTheMinimumRunsWithTheMinimum)
{
    struct {
        const char* value;
        bool raised;
    } cases[] = {{"30", true}, {"0", false}, {"120", false}};
    for (auto& c : cases) {
        size_t mark = m_box->logCount();
        start({"-f", "-m", c.value});
        ASSERT_GE(waitLog("max no assigned IP time " + std::string(c.value) + "s", kPatience, mark), 0) << logs();
        ASSERT_GE(waitLog("v0 not found", kPatience, mark), 0) << logs();
        long raised = waitLog("increasing max no assigned IP time to minimum (120s)", 0.2, mark);
        EXPECT_EQ(raised >= 0, c.raised) << c.value << "\n" << logs();
        qovtest::signalOne(m_pid, SIGTERM);
        m_box->wait(m_pid, kPatience);
    }
}

TEST_F(WatchdogTest, theLedsAreSwitchedOffAtExitOnTheWirelessHardware)
{
    std::string leds = m_box->dir() + "/class/leds";
    for (const char* colour : {"red", "green"}) {
        qovtest::writeFile(leds + "/wireless:" + colour + ":wlan/brightness", "9");
        qovtest::writeFile(leds + "/wireless:" + colour + ":wlan/trigger", "");
    }
    qovtest::writeFile(m_box->dir() + "/cpuinfo", "processor\t: 0\n");
    m_box->bind(m_box->dir() + "/cpuinfo", "/proc/cpuinfo");
    m_box->file("/etc/morvanel/identifiers", "QOV_HW_TYPE=vespari\n");
    // The LED class is bound in after sysfs, so the daemon sees it there.
    m_box->prepare("mount --bind " + m_box->dir() + "/class /sys/class");
    ASSERT_TRUE(configuredPair());
    start({"-f", "-d"});
    ASSERT_GE(waitLog("iface v0 OK (link on)"), 0) << logs();
    EXPECT_EQ(readFile(leds + "/wireless:red:wlan/brightness"), "9") << "a wired link shows nothing";
    qovtest::signalOne(m_pid, SIGTERM);
    m_box->wait(m_pid, kPatience);
    EXPECT_EQ(readFile(leds + "/wireless:red:wlan/brightness"), "0") << logs();
    EXPECT_EQ(readFile(leds + "/wireless:green:wlan/brightness"), "0") << logs();
    EXPECT_NE(logs().find("detected hardware type 4"), std::string::npos) << logs();
}

} // namespace
