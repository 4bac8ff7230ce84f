// Click counting, actions and device handling of the power-button handler on scripted devices,
// a timer the test fires and a clock it sets; the actions run stand-in scripts.
#include "powerclick/src/Handler.h"

#include "powerclick/tests/ScriptedInput.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <libdaemon/dlog.h>
#include <sstream>
#include <syslog.h>

using namespace powerclicktest;
using powerclick::Handler;
namespace fs = std::filesystem;

namespace {

constexpr int64_t SEC = 1000000;

// Each test sets up cfg and platform, calls start(), then feeds clicks() and expire(), which run
// one poll step each. Two clocks are independent here: the event times decide which clicks belong
// together, while platform.now drives the pause between actions and moves only when a test changes
// it.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/powerclick-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        fs::create_directory(m_dir + "/input");
        // Empty files are enough, because the scan only needs the names: ScriptedPlatform opens
        // devices from its own map and refuses an entry that was not added to it.
        for (const char* e : {"event0", "event1", "event2", "event3", "mouse0"})
            std::ofstream(m_dir + "/input/" + e);
        // Stand-in for the system's poweroff: records how it was called.
        script("poweroff", "echo \"$0 $*\" >> " + m_dir + "/ran");
        cfg.inputDir = m_dir + "/input";
        cfg.poweroffCmd = m_dir + "/poweroff";
        // The tests read the log from captured stderr, and several of them look for debug
        // messages.
        daemon_log_use = DAEMON_LOG_STDERR;
        daemon_set_verbosity(LOG_DEBUG);
        m_power = platform.add("event0");
    }
    void TearDown() override
    {
        // googletest allows one stderr capture at a time, so one left open would break the next
        // test that starts its own.
        if (m_capturing)
            testing::internal::GetCapturedStderr();
        m_handler.reset();
        fs::remove_all(m_dir);
    }
    void script(const std::string& name, const std::string& body)
    {
        std::string path = m_dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    Handler& start()
    {
        // The handler receives a copy of cfg, so a later change to cfg takes effect only with
        // another start(), which replaces the handler.
        m_handler = std::make_unique<Handler>(cfg, platform);
        if (!m_capturing)
            testing::internal::CaptureStderr();
        m_capturing = true;
        EXPECT_TRUE(m_handler->init());
        return *m_handler;
    }
    // The log so far; capturing goes on.
    std::string log()
    {
        // Reading the capture ends it, so the text is added to m_log and a new capture begins. The
        // result therefore also holds messages from before earlier calls and earlier handlers.
        m_log += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return m_log;
    }
    std::string ran()
    {
        // When no script has written the file, the stream yields nothing and the result is an
        // empty string, which the tests take as "no command ran".
        std::ifstream in(m_dir + "/ran");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Clicks (press then release) on event0 at the given device times, one poll each.
    void clicks(std::initializer_list<double> times)
    {
        for (double t : times) {
            // The press comes 50 ms before the release; the times given are those of the releases,
            // which are what gets counted.
            platform.push("event0", {press(t - 0.05), release(t)});
            EXPECT_EQ(m_handler->step(), -1);
        }
    }
    void expire()
    {
        platform.fireTimer();
        EXPECT_EQ(m_handler->step(), -1);
    }

    std::string m_dir, m_log;
    Handler::Config cfg;
    ScriptedPlatform platform;
    std::shared_ptr<ScriptedDevice> m_power;
    std::unique_ptr<Handler> m_handler;
    bool m_capturing = false;
};

TEST_F(HandlerTest, scanKeepsOnlyHostBusPowerButtons)
{
    platform.add("event1")->bus = BUS_USB;
    platform.add("event2")->powerKey = false;
    platform.add("mouse0");  // not an event entry: never opened
    auto unnamed = platform.add("event3");
    // ScriptedHandle turns empty strings into null, which the log shows as '?'.
    unnamed->name.clear();
    unnamed->phys.clear();
    Handler& h = start();
    ASSERT_EQ(h.devices().size(), 2u);
    std::string l = log();
    EXPECT_NE(l.find("using event0 ('Power Button'@'LNXPWRBN/button/input0') as power button source"), std::string::npos)
        << l;
    EXPECT_NE(l.find("using event3 ('?'@'?') as power button source"), std::string::npos) << l;
    EXPECT_NE(l.find("skipping event1 (not on host bus)"), std::string::npos) << l;
    EXPECT_NE(l.find("skipping event2 (no power key)"), std::string::npos) << l;
    // Only openDevice sets readFd, so -1 proves that no open was attempted.
    EXPECT_EQ(platform.devices["mouse0"]->readFd, -1);
}

TEST_F(HandlerTest, missingInputDirectoryFailsInit)
{
    cfg.inputDir = m_dir + "/none";
    // start() expects init to succeed, so this test makes its own handler and ends its own
    // capture; m_capturing stays false and TearDown leaves the capture alone.
    Handler h(cfg, platform);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.init());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to open directory " + cfg.inputDir +
                                                          ": No such file or directory"),
              std::string::npos);
}

TEST_F(HandlerTest, twoClicksPowerOffOneSecondAfterTheLastRelease)
{
    start();
    clicks({10.0});
    // Moves the clock from 100.0 s to 100.4 s so that the two armings can be told apart.
    platform.now += 4 * SEC / 10;
    clicks({10.4});
    ASSERT_EQ(platform.armedAt.size(), 2u);
    EXPECT_EQ(platform.armedAt[1], platform.now);  // re-armed by the second release
    EXPECT_EQ(platform.lastArmUs, SEC);
    EXPECT_EQ(ran(), "");
    expire();
    EXPECT_EQ(ran(), m_dir + "/poweroff \n");  // argument 0 is the path sh was given, no arguments
    EXPECT_NE(log().find("initiated shutdown"), std::string::npos);
}

TEST_F(HandlerTest, dryRunOnlyLogsTheAction)
{
    cfg.dryRun = true;
    start();
    clicks({10.0, 10.4});
    expire();
    EXPECT_EQ(ran(), "");
    EXPECT_NE(log().find("skipping 2-click action (dry-run)"), std::string::npos);
}

TEST_F(HandlerTest, threeClicksDoNothingAndALateFourthStartsAgain)
{
    Handler& h = start();
    clicks({10.0, 10.3, 10.6});
    expire();
    EXPECT_EQ(ran(), "");
    // The timer's expiry does not clear the count; the long pause before the next release does.
    // platform.now stands still in this test, so the later poweroff also shows that three clicks
    // without an action start no debounce time.
    EXPECT_EQ(h.sequences()[0].count, 3u);
    clicks({11.8});  // 1.2 s after the third
    EXPECT_EQ(h.sequences()[0].count, 1u);
    clicks({12.1});
    expire();
    EXPECT_NE(ran().find("poweroff"), std::string::npos);
}

TEST_F(HandlerTest, fiveClicksRunTheRecoveryCommandOnlyWhenGiven)
{
    start();
    // The gap limit applies between neighbouring releases, not to the whole sequence: these span 2
    // s, but each follows the last by 0.5 s, within the 1 s allowed.
    clicks({10.0, 10.5, 11.0, 11.5, 12.0});
    expire();
    EXPECT_NE(log().find("no recovery command specified, cannot initiate recovery"), std::string::npos);
    EXPECT_EQ(ran(), "");

    cfg.recoveryCmd = "echo recovery \"$0\" >> " + m_dir + "/ran";
    platform.now += 10 * SEC;
    start();
    clicks({20.0, 20.5, 21.0, 21.5, 22.0});
    expire();
    // With no arguments after the command text, $0 is the shell's own argument 0, here "sh".
    EXPECT_EQ(ran(), "recovery sh\n");
    EXPECT_NE(log().find("initiated recovery console"), std::string::npos);
}

TEST_F(HandlerTest, tenClicksRunTheFactoryResetAndReportItsExitCode)
{
    cfg.factoryResetCmd = "exit 3";
    start();
    clicks({10.0, 10.1, 10.2, 10.3, 10.4, 10.5, 10.6, 10.7, 10.8, 10.9});
    expire();
    EXPECT_NE(log().find("failed to initiate factory reset: command exited with non-zero code 3"), std::string::npos);
}

TEST_F(HandlerTest, operatorCommandTextReachesTheShellUnchanged)
{
    // The text is one argument of sh -c, as the operator wrote it: nothing is split or quoted.
    cfg.recoveryCmd = "printf '%s|' \"a b\" ';' >> " + m_dir + "/ran";
    start();
    clicks({10.0, 10.5, 11.0, 11.5, 12.0});
    expire();
    EXPECT_EQ(ran(), "a b|;|");
}

TEST_F(HandlerTest, secondSequenceWithinFiveSecondsIsIgnoredEvenAfterADryRun)
{
    cfg.dryRun = true;
    start();
    clicks({10.0, 10.4});
    expire();
    platform.now += 2 * SEC;
    clicks({13.0, 13.4});
    expire();
    std::string l = log();
    EXPECT_NE(l.find("ignoring power button multi-click due to command debounce time"), std::string::npos) << l;
    // Equal first and last positions mean the message has not appeared twice, so the second
    // sequence added none.
    EXPECT_EQ(l.find("skipping 2-click action (dry-run)"), l.rfind("skipping 2-click action (dry-run)"));
    // The actions fall at 100, 102 and 105 s. Exactly 5 s is already enough, and the ignored
    // attempt at 102 s did not restart the wait, or only 3 s would have passed.
    platform.now += 3 * SEC;  // five seconds after the first action
    clicks({16.0, 16.4});
    expire();
    l = log();
    EXPECT_NE(l.find("skipping 2-click action (dry-run)"), l.rfind("skipping 2-click action (dry-run)"));
}

TEST_F(HandlerTest, pressesAutorepeatOtherKeysAndBouncesAreNotCounted)
{
    Handler& h = start();
    // None of these is a release of the power key: a press (1), an autorepeat (2), a release of
    // another key and a report marker.
    platform.push("event0", {press(10.0), event(10.1, EV_KEY, KEY_POWER, 2), event(10.2, EV_KEY, KEY_A, 0),
                             event(10.3, EV_SYN, SYN_REPORT, 0)});
    EXPECT_EQ(h.step(), -1);
    EXPECT_EQ(h.sequences()[0].count, 0u);
    EXPECT_TRUE(platform.armedAt.empty());
    EXPECT_NE(log().find("got KEY_POWER (0x1:0x74) val 2 @ 10.100000 from event0"), std::string::npos);
    // A second release 9 µs after one is the same click.
    platform.push("event0", {release(11.0), release(11.000009)});
    EXPECT_EQ(h.step(), -1);
    EXPECT_EQ(h.sequences()[0].count, 1u);
    EXPECT_EQ(platform.armedAt.size(), 1u);  // once per batch
}

TEST_F(HandlerTest, failedArmingIsRetriedByTheNextReleaseOfTheBatch)
{
    Handler& h = start();
    // The first release's arming fails and is not recorded, so the single entry in armedAt comes
    // from the second. Both releases count all the same.
    platform.armFailures = 1;
    platform.push("event0", {release(10.0), release(10.3)});
    EXPECT_EQ(h.step(), -1);
    EXPECT_EQ(platform.armedAt.size(), 1u);
    EXPECT_EQ(h.sequences()[0].count, 2u);
    EXPECT_NE(log().find("timerfd_settime failed: Invalid argument"), std::string::npos);
}

TEST_F(HandlerTest, droppedEventsResynchroniseAndStillCount)
{
    Handler& h = start();
    // The two results go with the first two events. The third event finds the queue empty and
    // returns 0, which puts readFlags back to normal.
    m_power->results = {1, 1};  // SYN_DROPPED, then one event of the resynchronisation
    platform.push("event0", {event(10.0, EV_SYN, SYN_DROPPED, 0), release(10.1), release(10.5)});
    EXPECT_EQ(h.step(), -1);
    EXPECT_EQ(h.sequences()[0].count, 2u);
    EXPECT_EQ(h.devices()[0].readFlags, powerclick::InputDev::READ_NORMAL);
}

TEST_F(HandlerTest, hangUpClosesOnlyThatDevice)
{
    platform.add("event1");
    Handler& h = start();
    ASSERT_EQ(h.devices().size(), 2u);
    // Directory order is not fixed, so the index is looked up by name. A closed device keeps its
    // slot, and both indexes stay valid after the hang-up.
    size_t gone = h.devices()[0].name == "event1" ? 0 : 1;
    size_t kept = 1 - gone;
    platform.hangUp(h.devices()[gone].name);
    EXPECT_EQ(h.step(), -1);
    EXPECT_NE(log().find("hang up on event1, closing"), std::string::npos);
    EXPECT_EQ(h.devices()[gone].fd, -1);
    EXPECT_FALSE(h.devices()[gone].dev);
    EXPECT_GE(h.devices()[kept].fd, 0);
    clicks({10.0, 10.4});
    expire();
    EXPECT_NE(ran().find("poweroff"), std::string::npos);
}

TEST_F(HandlerTest, readErrorClosesTheDevice)
{
    Handler& h = start();
    m_power->results = {-EIO};
    // No events are queued, but push still writes a byte to the pipe, which wakes the poll so that
    // the -EIO is read.
    platform.push("event0", {});
    EXPECT_EQ(h.step(), -1);
    std::string l = log();
    EXPECT_NE(l.find("failure reading from event0: Input/output error"), std::string::npos) << l;
    EXPECT_NE(l.find("error on event0, closing"), std::string::npos) << l;
    EXPECT_EQ(h.devices()[0].fd, -1);
}

TEST_F(HandlerTest, terminationSignalEndsTheLoopWithZero)
{
    Handler& h = start();
    // This only queues a number and makes the signal descriptor readable; no real signal is sent.
    // It must come before run(), which would otherwise wait with nothing to wake it.
    platform.raise(SIGTERM);
    EXPECT_EQ(h.run(), 0);
    EXPECT_NE(log().find("exiting because of Terminated signal"), std::string::npos);
}

TEST_F(HandlerTest, failingClockStillActsWithoutDebounce)
{
    start();
    // Counting goes on because it uses the event times; only the time of the action is lost.
    platform.clockFails = true;
    clicks({10.0, 10.4});
    expire();
    EXPECT_NE(log().find("failed to get time to record multi-click action: Invalid argument"), std::string::npos);
    EXPECT_NE(ran().find("poweroff"), std::string::npos);
}

} // namespace
