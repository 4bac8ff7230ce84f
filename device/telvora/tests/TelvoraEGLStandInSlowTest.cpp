// The EGL output end to end: the program over a stand-in card and Mesa's software GL
// (telvora-standin-card) against the file output of the same content.
#include "PNGPicture.h"
#include "TelvoraTestSupport.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace telvoratest;

namespace {

constexpr const char* kConfig =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n";

std::vector<long> frameNames(const std::string& folder)
{
    std::vector<long> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".png")
            names.push_back(std::stol(e.path().stem().string()));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The EGL output end to end on a stand-in card and Mesa's software GL: the program plays,
// flips every frame as one commit, and what the card shows is what the file output draws.
TEST(TelvoraEGLStandIn, showsWhatTheFileOutputDraws)
{
    Scratch dir;
    dir.write("cfg.xml", kConfig);
    Outcome r = run("cd " + quote(dir.path()) + " && LP_NUM_THREADS=2 MESA_SHADER_CACHE_DISABLE=true timeout 120 " +
                    quote(QOV_TELVORA_STANDIN) + " -no-switch -initialDir " + quote(dir.path()) +
                    " -noupdate -dis egl -dur 2 -scanout scan cfg.xml 2>/dev/null");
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
    const Picture shown = readPNG(shots.back());
    ASSERT_EQ(shown.width, 1920);
    ASSERT_EQ(shown.height, 1080);

    // The file output at the card's size; the content moves, so the card's picture is compared
    // with the frame it matches best: at most 3 levels a channel apart.
    Scratch fileRun;
    fileRun.write("cfg.xml", kConfig);
    Outcome f = run("cd " + quote(fileRun.path()) + " && timeout 120 " + quote(player()) + " -no-switch -initialDir " +
                    quote(fileRun.path()) + " -noupdate -dis file -size 1920 1080 -dur 2 cfg.xml 2>/dev/null");
    ASSERT_EQ(f.status, 0);
    int best = 256;
    for (long name : frameNames(fileRun.file("tmp"))) {
        const Picture p = readPNG(fileRun.file("tmp/" + strfmt("%08ld", name) + ".png"));
        if (p.width != shown.width || p.height != shown.height)
            continue;
        int worst = 0;
        for (int y = 0; y < p.height && worst < best; ++y)
            for (int x = 0; x < p.width * 4; ++x)
                if (x % 4 != 3)
                    worst = std::max(worst, std::abs(int(p.rows[y][x]) - int(shown.rows[y][x])));
        best = std::min(best, worst);
    }
    EXPECT_LE(best, 3);
}
