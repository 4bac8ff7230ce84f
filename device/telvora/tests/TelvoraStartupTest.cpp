// The play-mode start-up past the display output, with the renderer and display doubles the
// controller tests use: each scenario runs telvora_main in a fresh process (this test binary
// started again with QOV_TELVORA_STARTUP_CHILD set), so signals, logging and GLib's shared bus
// connection are its own.
#include "device/telvora/TelvoraMain.h"

#include "PrivateBus.h"
#include "TelvoraTestSupport.h"
#include "device/svgrender/tests/PlayerDoubles.h"
#include "device/telvora/internal/DisplaySeam.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <thread>

using namespace telvoratest;

namespace {

// In the child: play mode with a display double that starts, or one that does not.
TEST(TelvoraStartupChild, playsInAFreshProcessForTheStartupTests)
{
    {
        // Without the variable this is an ordinary run of the test binary, and the test skips
        // before it replaces either factory.
        const char* scenario = std::getenv("QOV_TELVORA_STARTUP_CHILD");
        if (!scenario)
            GTEST_SKIP() << "runs only as the child process of TelvoraStartupTest";
        // Static, so the captureless lambda below can read it and still convert to a plain
        // function pointer. Any scenario word but "run" gives a display that refuses to start.
        static bool s_displayStarts = std::string(scenario) == "run";
        g_pfnNewDisplay = [](const DisplayRequest&) -> SVGDisplay* {
            auto* d = new svgrendertest::FakeDisplay;
            d->startOk = s_displayStarts;
            return d;
        };
        // Both factories must be in place before telvora_main is called, as it does not return
        // until the player has ended.
        SVGPlayer::ms_pfnNewRender = [](svg::FontDB*, const SVGRenderConfig&,
                                        ResourceFactory* f) -> std::unique_ptr<RenderControl> {
            return std::make_unique<svgrendertest::FakeRender>(f);
        };
        std::string dir = std::getenv("QOV_TELVORA_STARTUP_DIR");
        std::vector<std::string> args = {"telvora", "-no-switch", "-initialDir", dir, "-dis", "headless", "cfg.xml"};
        // The pointers refer into the strings of args, so args must stay unchanged until
        // telvora_main returns. With the seven arguments here argv holds eight entries: the
        // closing null is not counted in the size passed on.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The program's status becomes the process's own, which the parent reads in wait().
        // Returning to the test framework instead would replace it with the framework's pass or
        // fail status.
        std::_Exit(telvora_main(static_cast<int>(args.size()), argv.data()));
    }
}

class TelvoraStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || !have("dbus-daemon") || !have("gdbus"))
            GTEST_SKIP() << "needs root, dbus-daemon and gdbus";
        dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                             "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n");
    }
    // Returns the child's pid, or -1 when the binary's path cannot be read or the fork fails;
    // callers check for a positive value.
    pid_t start(const char* scenario)
    {
        // readlink writes no terminator: the zeroed array and the byte held back supply it.
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0)
                _exit(99);
            // Set after the fork, so the test process's own environment stays as it was.
            setenv("QOV_TELVORA_STARTUP_CHILD", scenario, 1);
            setenv("QOV_TELVORA_STARTUP_DIR", dir.path().c_str(), 1);
            setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(self, self, "--gtest_filter=TelvoraStartupChild.*", static_cast<char*>(nullptr));
            _exit(98);
        }
        return pid;
    }
    // Polls every 10 ms and reaps the child. Gives its exit status, -1 if a signal ended it, or -2
    // if it outlived the limit and was killed here.
    int wait(pid_t pid, int seconds)
    {
        for (int i = 0; i < seconds * 100; ++i) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid)
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -2;
    }
    std::string log() { return readFile(dir.file("log/player.log")); }
    bool logHas(const std::string& text, int seconds)
    {
        for (int i = 0; i < seconds * 100; ++i) {
            if (log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Arguments reach the shell unquoted, so the caller quotes them: "'shot.png'" loses its double
    // quotes there and gdbus parses the rest as a string. Error text is folded into the result, so
    // a failed call shows up in the reply.
    std::string gdbus(const std::string& method, const std::string& args = "")
    {
        return run("env DBUS_SYSTEM_BUS_ADDRESS=" + quote(bus.address()) +
                   " gdbus call --system -d com.morvanel.telvora -o /com/morvanel/QovPlayer/Telvora -m "
                   "com.morvanel.QovPlayer.Telvora1.Player." +
                   method + " " + args + " 2>&1")
            .out;
    }

    Scratch dir;
    PrivateBus bus{false, {}};
};

TEST_F(TelvoraStartupTest, aControllerThatDoesNotStartEndsTheProgramWithStatusOne)
{
    pid_t pid = start("nostart");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait(pid, 60), 1);
    std::string l = log();
    EXPECT_NE(l.find("Player failed to start."), std::string::npos) << l;
    // Which message is required depends on the log: with "Cannot connect to qoviot" in it, the IoT
    // daemon line must be there too, otherwise the feeds line.
    EXPECT_NE(l.find("Cannot connect to qoviot") == std::string::npos ? l.find("Feeds service not available")
                                                                         : l.find("No connection to IoT daemon"),
              std::string::npos)
        << l;
}

TEST_F(TelvoraStartupTest, aRunningPlayerServesItsInterfaceAndStopsOnSIGTERMWithStatusZero)
{
    pid_t pid = start("run");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(logHas("started with : '", 30)) << log();
    // The name is owned once the main loop runs.
    std::string reply;
    // Calls made too early return an error text, so the call is repeated, up to 100 times with 100
    // ms pauses, until the empty reply "()" arrives.
    for (int i = 0; i < 100 && reply != "()\n"; ++i) {
        reply = gdbus("ReloadConfiguration");
        if (reply != "()\n")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(reply, "()\n");
    std::string shot = gdbus("RequestSnapshot", "\"'shot.png'\"");
    EXPECT_NE(shot.find("(uint32 32, uint32 16, '"), std::string::npos) << shot;
    EXPECT_EQ(run("pngcheck -q " + quote(dir.file("shot.png"))).status, 0) << shot;
    kill(pid, SIGTERM);
    kill(pid, SIGTERM); // a second one changes nothing
    EXPECT_EQ(wait(pid, 60), 0);
    EXPECT_NE(log().find("SIGINT or SIGTERM received. Stopping player"), std::string::npos) << log();
}

} // namespace
