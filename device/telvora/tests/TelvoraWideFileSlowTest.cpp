// The file output of the player's default document in the Rec2020 mode (the display configured
// for it and the document declaring HDR content) against the same document in sRGB: the frames
// of the same times, written as sRGB pictures, are within 2 levels a channel.
#include "PNGPicture.h"
#include "TelvoraTestSupport.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace telvoratest;

namespace {

std::vector<std::string> frames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".png")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Plays `document` for two seconds on the file output with the display's colour `color`.
Outcome playFile(const Scratch& dir, const std::string& color, const std::string& document)
{
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>\n"
                         "  <player><svgrender color='" +
                             color + "'/></player>\n</configFile>\n");
    return run("cd " + quote(dir.path()) + " && timeout 120 " + quote(QOV_TELVORA) + " -no-switch -initialDir " +
               quote(dir.path()) + " -noupdate -dis file -dur 2 -content " + quote("file://" + document) +
               " cfg.xml 2>/dev/null");
}

} // namespace

TEST(TelvoraWideFile, rec2020FramesWrittenAsSRGBEqualTheSRGBFramesWithinTwoLevels)
{
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2 = false, f16c = false;
    get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2, &f16c);
    if (!(avx2 && f16c))
        GTEST_SKIP() << "the half-float modes need AVX2 and F16C";
    const std::string defaults = std::string(QOV_SOURCE_DIR) + "/share/telvora/default";
    Scratch content;
    std::filesystem::copy(defaults + "/media", content.file("media"), std::filesystem::copy_options::recursive);
    // The same document with an HDR declaration: without one the player draws in sRGB.
    std::string demo = readFile(defaults + "/demo.svg");
    const std::string svgOpen = "<svg xmlns='http://www.w3.org/2000/svg'";
    const size_t at = demo.find(svgOpen);
    ASSERT_NE(at, std::string::npos);
    demo.insert(at + svgOpen.size(), " xmlns:q='http://www.morvanel.com/ns/qov'");
    const size_t defs = demo.find("<defs>");
    ASSERT_NE(defs, std::string::npos);
    demo.insert(defs, "<q:hdr q:transfer-function='gamma'/>");
    content.write("demo.svg", readFile(defaults + "/demo.svg"));
    content.write("demo-hdr.svg", demo);

    Scratch srgb, wide;
    ASSERT_EQ(playFile(srgb, "srgb", content.file("demo.svg")).status, 0);
    ASSERT_EQ(playFile(wide, "rec2020", content.file("demo-hdr.svg")).status, 0);
    const std::string log = readFile(wide.file("log/player.log"));
    EXPECT_NE(log.find("Rendering mode: Rec2020"), std::string::npos) << log;
    EXPECT_EQ(log.find("Reverting to SDR content"), std::string::npos) << log;
    const std::vector<std::string> a = frames(srgb.file("tmp")), b = frames(wide.file("tmp"));
    std::vector<std::string> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    ASSERT_GE(both.size(), 50u);
    int worst = 0;
    for (const std::string& name : both) {
        const Picture p = readPNG(srgb.file("tmp/" + name)), q = readPNG(wide.file("tmp/" + name));
        ASSERT_EQ(p.width, q.width) << name;
        ASSERT_EQ(p.rows.size(), q.rows.size()) << name;
        for (size_t y = 0; y < p.rows.size(); ++y)
            for (size_t i = 0; i < p.rows[y].size(); ++i)
                worst = std::max(worst, std::abs(int(p.rows[y][i]) - int(q.rows[y][i])));
    }
    EXPECT_LE(worst, 2);
    ::testing::Test::RecordProperty("worst", worst);
    ::testing::Test::RecordProperty("frames", static_cast<int>(both.size()));
}
