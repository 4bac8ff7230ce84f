// The display-information file: written atomically in a private folder, retried after a
// failure, deleted at shutdown; and the path from a monitor command to the TV.
#include "device/comportfsm/tests/CecRig.h"
#include "device/comportfsm/tests/PtyPeers.h"
#include "device/comportfsm/testing/StepAutomaton.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace comport;
using namespace comport::test;

namespace {

TEST(DisplayInfoTest, onlyTheTemporaryFileIsWrittenThenRenamed)
{
    CecRig rig;
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, rig.dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY), 0);
    rig.begin();
    std::vector<std::string> seen;
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0)
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            const std::string name = e->len ? e->name : "";
            if (name != "jq-in.json")
                seen.push_back(std::string(e->mask & IN_CLOSE_WRITE ? "close_write " : e->mask & IN_MOVED_TO ? "moved_to " : "modify ") + name);
            p += sizeof(inotify_event) + e->len;
        }
    close(in);
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each write: the temporary file is changed and closed, then moved over the file.
        if (seen[i].rfind("moved_to", 0) == 0)
            EXPECT_EQ(seen[i], "moved_to display-info");
        else
            EXPECT_EQ(seen[i].substr(seen[i].find(' ')), " display-info.tmp") << seen[i];
    }
    EXPECT_EQ(seen.back(), "moved_to display-info");
    struct stat st {};
    ASSERT_EQ(stat((rig.dir + "/display-info").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_NE(access((rig.dir + "/display-info.tmp").c_str(), F_OK), 0);
}

TEST(DisplayInfoTest, aFailedWriteIsRetriedAtMostOnceASecond)
{
    CecRig rig;
    const std::string sub = rig.dir + "/run";
    rig.cec->setDisplayInfoPath(sub + "/display-info");
    rig.begin();
    EXPECT_EQ(rig.count("ERROR failed writing display info file"), 1u) << "the folder is missing";
    mkdir(sub.c_str(), 0755);
    rig.advance(500);
    EXPECT_NE(access((sub + "/display-info").c_str(), F_OK), 0) << "not retried within a second";
    EXPECT_EQ(rig.count("ERROR failed writing display info file"), 1u);
    rig.advance(600);
    EXPECT_FALSE(readFile(sub + "/display-info").empty()) << "the change was kept and written";
    rig.cec->shutdown();
    EXPECT_NE(access((sub + "/display-info").c_str(), F_OK), 0) << "deleted at shutdown";
}

TEST(DisplayInfoTest, theFolderMustBePrivateAndNoLinkIsFollowed)
{
    CecRig rig;
    // Writable by others: refused.
    const std::string open = rig.dir + "/open";
    mkdir(open.c_str(), 0755);
    chmod(open.c_str(), 0777);
    rig.cec->setDisplayInfoPath(open + "/display-info");
    EXPECT_FALSE(rig.cec->writeDisplayInfoFile());
    EXPECT_NE(access((open + "/display-info").c_str(), F_OK), 0);
    // A link where the temporary file goes is replaced, its target left alone.
    const std::string target = rig.dir + "/target";
    qovtest::writeFile(target, "keep");
    const std::string own = rig.dir + "/own";
    mkdir(own.c_str(), 0755);
    ASSERT_EQ(symlink(target.c_str(), (own + "/display-info.tmp").c_str()), 0);
    rig.cec->setDisplayInfoPath(own + "/display-info");
    EXPECT_TRUE(rig.cec->writeDisplayInfoFile());
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_EQ(readFile(own + "/display-info").substr(0, 1), "[");
    // A failed rename leaves no temporary file behind.
    mkdir((own + "/blocked").c_str(), 0755);
    qovtest::writeFile(own + "/blocked/x", "x");
    rig.cec->setDisplayInfoPath(own + "/blocked/x/display-info"); // x is a file: no folder
    EXPECT_FALSE(rig.cec->writeDisplayInfoFile());
    rig.cec->setDisplayInfoPath(own + "/blocked");
    EXPECT_FALSE(rig.cec->writeDisplayInfoFile()) << "a non-empty folder is in the way";
    EXPECT_NE(access((own + "/blocked.tmp").c_str(), F_OK), 0);
}

TEST(DisplayInfoTest, powerStatusAndActiveSourceMembers)
{
    CecRig rig;
    rig.io->tv().answerPower = false;
    rig.begin();
    EXPECT_EQ(rig.file().find("mon_powered"), std::string::npos) << "no status known";
    EXPECT_EQ(rig.file().find("is_active_source"), std::string::npos) << "no active source known";
    rig.io->receive({0x04, 0x90, 0x01}); // a status directed to us is only logged
    rig.io->tv().answerPower = true;
    rig.advance(12000);
    EXPECT_NE(rig.file().find("\"mon_powered\": 0"), std::string::npos) << rig.file();
    rig.io->receive({0x5f, 0x82, 0x20, 0x00});
    rig.settle();
    EXPECT_NE(rig.file().find("\"is_active_source\": false"), std::string::npos) << rig.file();
}

// The back-end on one scripted adapter, on the real clock, for tests that run its thread; its
// display-information file in dir.
std::unique_ptr<TestCec> threadedCec(const std::shared_ptr<sim::FakeCecIo>& io, const std::string& dir)
{
    sim::FakeCecIo::Adapter adapter;
    io->addNode("/dev/cec0", adapter);
    auto udev = std::make_unique<sim::FakeUdev>(*io);
    udev->addDevice(internal::UdevDevice{"/sys/devices/cec0", "/dev/cec0", "/devices/cec/cec0", "", adapter.rdev});
    auto cec = std::make_unique<TestCec>(io, std::move(udev));
    cec->setDisplayInfoPath(dir + "/display-info");
    return cec;
}

// The device-control thread's monitor command reaches the TV, through both real threads.
TEST(DisplayInfoTest, powerOffMonitorCommandReachesTheTVAsStandby)
{
    auto io = std::make_shared<sim::FakeCecIo>();
    const std::string dir = qovtest::makeTempDir("cec-e2e");
    auto cec = threadedCec(io, dir);
    FakeOutputDevice device;
    device.infos.emplace_back("card0-HDMI-A-1", true, true, 0x1000, nullptr);

    const int64_t t0 = 1700000000LL * 1000000000LL;
    {
        sim::StepAutomaton a(t0);
        a.setHdmiCec(std::move(cec));
        a.setOutputDevices({&device});
        a.setUsePowerSave(true);
        a.postCommand("monitor", "PowerOff", svg::UTCClockValue(t0), {});
        ASSERT_TRUE(a.start());
        EXPECT_TRUE(waitFor([&] {
            const auto log = io->log();
            return std::find(log.begin(), log.end(), "TX 40:36 ack") != log.end();
        })) << "no standby reached the TV";
        EXPECT_TRUE(waitFor([&] {
            return readFile(dir + "/display-info").find("\"mon_power_save\": 1") != std::string::npos;
        })) << readFile(dir + "/display-info");
        EXPECT_FALSE(a.isDisplayOn());
        a.shutdown();
    }
    EXPECT_NE(access((dir + "/display-info").c_str(), F_OK), 0);
    qovtest::removeTree(dir);
}

// Requests from the device-control thread and frames from the bus arrive while the CEC thread
// runs on the real clock: the TV is left in the state asked for last.
TEST(DisplayInfoTest, requestsAndFramesFromOtherThreadsLeaveTheTVInTheLastRequestedState)
{
    auto io = std::make_shared<sim::FakeCecIo>();
    const std::string dir = qovtest::makeTempDir("cec-threads");
    const std::unique_ptr<TestCec> owned = threadedCec(io, dir);
    TestCec& cec = *owned;
    FakeOutputDevice device;
    device.infos.emplace_back("card0-HDMI-A-1", true, true, 0x1000, nullptr);
    ASSERT_TRUE(cec.init({&device}));
    ASSERT_TRUE(cec.start());

    std::thread bus([&] {
        for (int i = 0; i < 100; ++i) {
            io->receive({0x0f, 0x82, 0x00, 0x00});            // the TV is the active source
            io->receive({0x04, 0x90, uint8_t(i % 2 ? 0 : 1)}); // a power status nobody asked for
            io->receive({0x4f, 0x86, 0x10, 0x00});            // Set Stream Path to us
        }
    });
    for (int i = 0; i < 100; ++i)
        cec.setDisplayPowerState(i % 2 == 0);
    bus.join();
    cec.setDisplayPowerState(false);
    // A question the thread answers in a pass that reads the request after the last one.
    io->receive({0x04, 0x46}); // Give OSD Name
    const auto sent = [&](const std::string& frame) {
        for (const auto& f : io->sent())
            if (CecRig::hex(f) == frame)
                return true;
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return sent("40:00:46:00"); })) << "no Feature Abort of Give OSD Name";
    // The last power command the TV got is Standby, and the file says power save.
    const auto lastPowerFrame = [&] {
        std::string last;
        for (const auto& f : io->sent())
            if (f.size() >= 2 && (f[0] & 0x0f) == 0 && (f[1] == 0x36 || f[1] == 0x04 || f[1] == 0x0d))
                last = CecRig::hex(f);
        return last;
    };
    EXPECT_TRUE(waitFor([&] {
        return lastPowerFrame() == "40:36" &&
               readFile(dir + "/display-info").find("\"mon_power_save\": 1") != std::string::npos;
    })) << lastPowerFrame() << " " << readFile(dir + "/display-info");
    cec.shutdown();
    qovtest::removeTree(dir);
}

} // namespace
