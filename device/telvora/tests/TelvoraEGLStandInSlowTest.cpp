// The EGL output end to end: the program over a stand-in card and Mesa's software GL
// (telvora-standin-card) against the file output of the same content.
#include "PNGPicture.h"
#include "PrivateBus.h"
#include "TelvoraTestSupport.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace telvoratest;

namespace {

// The guard against a player that never ends (each plays two seconds). The sanitizers' players
// on Mesa's software GL run many times slower (seen: the thread sanitizer's stand-in run took
// over 120 s on a loaded machine), so their guard is scaled as the tests' own time limit is
// under the sanitizers (300 s to 1,500 s).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kGuardSeconds = 600;
#else
constexpr int kGuardSeconds = 120;
#endif

constexpr const char* kConfig =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n";

// A still document of the card's size: a gradient under three coloured bars.
constexpr const char* kStill =
    "<svg xmlns='http://www.w3.org/2000/svg' width='1920' height='1080' viewBox='0 0 1920 1080'>"
    "<defs><linearGradient id='g' x2='1'><stop offset='0' stop-color='#102040'/>"
    "<stop offset='1' stop-color='#e0c080'/></linearGradient></defs>"
    "<rect width='1920' height='1080' fill='url(#g)'/>"
    "<rect x='200' y='200' width='400' height='600' fill='#c00000'/>"
    "<rect x='760' y='200' width='400' height='600' fill='#00a000'/>"
    "<rect x='1320' y='200' width='400' height='600' fill='#0000c0'/></svg>";

// The file output at the card's size of the default content (`content` empty) or of a document
// given by its text, run once per content for the file's tests; its frames are in the returned
// folder (empty when the run failed).
const std::string& fileOutputFrames(const std::string& content = "")
{
    static std::map<std::string, std::pair<std::unique_ptr<Scratch>, std::string>> runs;
    auto& [fileRun, folder] = runs[content];
    if (fileRun)
        return folder;
    fileRun = std::make_unique<Scratch>();
    fileRun->write("cfg.xml", kConfig);
    std::string option;
    if (!content.empty())
        option = " -content " + quote("file://" + fileRun->write("doc.svg", content));
    Outcome f = run("cd " + quote(fileRun->path()) + " && timeout " + std::to_string(kGuardSeconds) + " " +
                    quote(player()) + " -no-switch -initialDir " + quote(fileRun->path()) +
                    " -noupdate -dis file -size 1920 1080 -dur 2" + option + " cfg.xml 2>/dev/null");
    folder = f.status == 0 ? fileRun->file("tmp") : std::string();
    return folder;
}

// The content moves, so a picture is compared with the file output's frame it matches best:
// the largest channel difference to that frame (256 when no frame has the picture's size).
int bestMatch(const Picture& shown, const std::string& content = "")
{
    int best = 256;
    const std::string& folder = fileOutputFrames(content);
    if (folder.empty())
        return best;
    for (const FrameFile& f : frameFiles(folder)) {
        const Picture p = readPNG(f.path);
        if (p.width != shown.width || p.height != shown.height)
            continue;
        int worst = 0;
        for (int y = 0; y < p.height && worst < best; ++y)
            for (int x = 0; x < p.width * 4; ++x)
                if (x % 4 != 3)
                    worst = std::max(worst, std::abs(int(p.rows[y][x]) - int(shown.rows[y][x])));
        best = std::min(best, worst);
    }
    return best;
}

} // namespace

// The EGL output end to end on a stand-in card and Mesa's software GL: the program plays,
// flips every frame as one commit, and what the card shows is what the file output draws.
TEST(TelvoraEGLStandIn, showsWhatTheFileOutputDraws)
{
    Scratch dir;
    dir.write("cfg.xml", kConfig);
    Outcome r = run("cd " + quote(dir.path()) + " && LP_NUM_THREADS=2 MESA_SHADER_CACHE_DISABLE=true timeout " +
                    std::to_string(kGuardSeconds) + " " + quote(QOV_TELVORA_STANDIN) + " -no-switch -initialDir " +
                    quote(dir.path()) + " -noupdate -dis egl -dur 2 -scanout scan cfg.xml 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    const std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("Using EGL renderer on display 0 with 5 buffers and 3 deferred buffers"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Frame duration: 0.016667 s (num: 1, den: 60)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Player stopping because of rendering error"), std::string::npos) << log;
    // One commit a frame, each completed by its flip; two seconds at 60 Hz on a loaded machine
    // show far fewer frames than 120, but some.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("flip commits: ([0-9]+), flips completed: ([0-9]+)"))) << r.out;
    EXPECT_EQ(m[1].str(), m[2].str());
    EXPECT_GE(std::stoul(m[1].str()), 10u);
    std::vector<std::string> shots;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("scan"), ec))
        shots.push_back(e.path().string());
    std::sort(shots.begin(), shots.end());
    ASSERT_FALSE(shots.empty());
    // At teardown the card is given back its boot picture (here the empty 640 x 480 one): a
    // shot taken while a slow exit ran shows that, and the last one before it is the player's.
    Picture shown = readPNG(shots.back());
    while (shots.size() > 1 && shown.width == 640 && shown.height == 480) {
        shots.pop_back();
        shown = readPNG(shots.back());
    }
    ASSERT_EQ(shown.width, 1920);
    ASSERT_EQ(shown.height, 1080);

    // The file output at the card's size: at most 3 levels a channel apart.
    ASSERT_FALSE(fileOutputFrames().empty());
    EXPECT_LE(bestMatch(shown), 3);
}

// A snapshot asked for over D-Bus while the EGL output plays a still document is the picture the
// file output draws of it: the same 3 levels.
TEST(TelvoraEGLStandIn, aSnapshotEqualsWhatTheFileOutputDraws)
{
    if (geteuid() != 0 || !have("dbus-daemon") || !have("gdbus"))
        GTEST_SKIP() << "needs root, dbus-daemon and gdbus";
    Scratch dir;
    PrivateBus bus{false, {}};
    ASSERT_TRUE(bus.ok());
    dir.write("cfg.xml", kConfig);
    const std::string content = "file://" + dir.write("still.svg", kStill);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(99);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        setenv("LP_NUM_THREADS", "2", 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        alarm(120);
        execl(QOV_TELVORA_STANDIN, QOV_TELVORA_STANDIN, "-no-switch", "-initialDir", dir.path().c_str(), "-noupdate",
              "-dis", "egl", "-dur", "60", "-content", content.c_str(), "cfg.xml", static_cast<char*>(nullptr));
        _exit(98);
    }
    ASSERT_GT(pid, 0);
    const std::string reply = bus.requestSnapshot("shot.png", 600);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    ASSERT_EQ(reply.find("(uint32 1920, uint32 1080, '"), 0u) << reply;
    const Picture shot = readPNG(dir.file("shot.png"));
    ASSERT_EQ(shot.width, 1920);
    ASSERT_EQ(shot.height, 1080);
    // The document itself, not a blank read-back: the bars' centres in their colours.
    for (auto [x, rgb] : {std::pair{400, 0xc00000u}, {960, 0x00a000u}, {1520, 0x0000c0u}}) {
        const uint8_t* p = &shot.rows[500][size_t(x) * 4];
        EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], rgb) << "bar at " << x;
    }
    ASSERT_FALSE(fileOutputFrames(kStill).empty());
    EXPECT_LE(bestMatch(shot, kStill), 3);
}
