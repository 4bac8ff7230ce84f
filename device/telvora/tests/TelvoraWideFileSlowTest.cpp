// The file output of the player's default document in each wide mode, written as sRGB pictures,
// against the frames of the same times: the wide modes blend linear light, so every pixel of the
// DisplayP3 and Rec2020 frames equals the scRGB (linear sRGB) frame within 2 levels; against the
// sRGB mode's frames, which blend codes, the pixels whose 3 x 3 neighbourhood is one colour are
// compared: within 2 levels but for the translucent shadow (22 levels measured over the frames).
// An undeclared document plays in sRGB; a display keeps its wide mode for a document declaring
// the display's own description, and any other declaration plays in Rec2020.
#include "PNGPicture.h"
#include "TelvoraTestSupport.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace telvoratest;

namespace {

// A run's frames by their document time (zero-padded, so that the keys sort as the times do):
// of two documents' frames of one time, the one written last, as it was shown last.
std::map<std::string, std::string> frames(const std::string& folder)
{
    std::map<std::string, std::string> byTime;
    for (const FrameFile& f : frameFiles(folder))
        byTime[strfmt("%08ld", f.ms)] = f.path;
    return byTime;
}

// The document times that all the runs wrote a frame of.
std::vector<std::string> sharedTimes(const std::vector<const std::map<std::string, std::string>*>& runs)
{
    std::vector<std::string> times;
    for (const auto& [time, path] : *runs.front())
        if (std::all_of(runs.begin(), runs.end(), [&](const auto* r) { return r->count(time) > 0; }))
            times.push_back(time);
    return times;
}

// A hang guard for one run of the player, not a speed check: under the thread sanitizer a run of
// two seconds of content through the software wide-colour passes takes some 80 s alone (252 s for
// the three) and outlasted the guard's 120 s in a whole-tree run, so sanitizer builds give it more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kPlayLimit = "900";
#else
constexpr const char* kPlayLimit = "120";
#endif

// Plays `document` for two seconds on the file output with the display's colour `color`.
Outcome playFile(const Scratch& dir, const std::string& color, const std::string& document)
{
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>\n"
                         "  <player><svgrender color='" +
                             color + "'/></player>\n</configFile>\n");
    return run("cd " + quote(dir.path()) + " && timeout " + kPlayLimit + " " + quote(QOV_TELVORA) +
               " -no-switch -initialDir " + quote(dir.path()) + " -noupdate -dis file -dur 2 -content " +
               quote("file://" + document) + " cfg.xml 2>/dev/null");
}

// The default document with an HDR declaration among the root's children (before its defs).
std::string declared(const std::string& demo, const std::string& hdr)
{
    std::string text = demo;
    const std::string svgOpen = "<svg xmlns='http://www.w3.org/2000/svg'";
    const size_t at = text.find(svgOpen);
    if (at == std::string::npos)
        return {};
    text.insert(at + svgOpen.size(), " xmlns:q='http://www.morvanel.com/ns/qov'");
    const size_t defs = text.find("<defs>");
    if (defs == std::string::npos)
        return {};
    text.insert(defs, hdr);
    return text;
}

// The largest channel difference of two pictures, over every pixel or only over the pixels whose
// 3 x 3 neighbourhood in `a` is one colour. One thread's arithmetic on the test's own pictures,
// some ten thousand million reads over the frames: left out of the thread sanitizer's checks
// (the loops read the rows through plain pointers, with no call the sanitizer would check),
// under which it alone outlasted the test's time limit.
[[gnu::no_sanitize("thread")]] int worstDifference(const Picture& a, const Picture& b, bool plainOnly)
{
    int worst = 0;
    std::vector<const uint8_t*> rowsA, rowsB;
    for (int y = 0; y < a.height; ++y) {
        rowsA.push_back(a.rows[static_cast<size_t>(y)].data());
        rowsB.push_back(b.rows[static_cast<size_t>(y)].data());
    }
    const uint8_t* const* ra = rowsA.data();
    const uint8_t* const* rb = rowsB.data();
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint8_t* centre = ra[y] + x * 4;
            bool plain = true;
            for (int dy = -1; dy <= 1 && plainOnly && plain; ++dy) {
                const int yy = y + dy < 0 ? 0 : y + dy >= a.height ? a.height - 1 : y + dy;
                for (int dx = -1; dx <= 1 && plain; ++dx) {
                    const int xx = x + dx < 0 ? 0 : x + dx >= a.width ? a.width - 1 : x + dx;
                    const uint8_t* n = ra[yy] + xx * 4;
                    plain = n[0] == centre[0] && n[1] == centre[1] && n[2] == centre[2] && n[3] == centre[3];
                }
            }
            if (!plain)
                continue;
            for (int k = 0; k < 4; ++k) {
                const int d = int(centre[k]) - int(rb[y][x * 4 + k]);
                const int m = d < 0 ? -d : d;
                worst = m > worst ? m : worst;
            }
        }
    return worst;
}

} // namespace

TEST(TelvoraWideFile, framesOfEachWideModeWrittenAsSRGBEqualEachOtherAndThePlainAreasOfTheSRGBFrames)
{
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2 = false, f16c = false;
    get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2, &f16c);
    if (!(avx2 && f16c))
        GTEST_SKIP() << "the half-float modes need AVX2 and F16C";
    const std::string defaults = std::string(QOV_SOURCE_DIR) + "/share/telvora/default";
    Scratch content;
    std::filesystem::copy(defaults + "/media", content.file("media"), std::filesystem::copy_options::recursive);
    const std::string demo = readFile(defaults + "/demo.svg");
    // The configured display's own description: SDR signal, white 400, peaks 400.
    const std::string own = declared(demo, "<q:hdr q:transfer-function='gamma' q:max-cll='400' q:max-fall='400'/>");
    // Another one (peaks 1000): the player switches to Rec2020 whatever the display's mode.
    const std::string other = declared(demo, "<q:hdr q:transfer-function='gamma'/>");
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(other.empty());
    content.write("demo.svg", demo);
    content.write("demo-own.svg", own);
    content.write("demo-other.svg", other);

    Scratch srgb;
    ASSERT_EQ(playFile(srgb, "srgb", content.file("demo.svg")).status, 0);
    const std::map<std::string, std::string> a = frames(srgb.file("tmp"));
    const struct {
        const char* color;
        const char* document;
        const char* mode;
        bool switched;
    } cases[] = {{"srgb-linear", "demo-own.svg", "scRGB", false},
                 {"display-p3", "demo-own.svg", "DisplayP3", false},
                 {"rec2020", "demo-other.svg", "Rec2020", true}};
    Scratch linearSRGB; // the scRGB frames, played first
    std::map<std::string, std::string> l;
    for (const auto& k : cases) {
        Scratch own;
        const bool first = &k == &cases[0];
        const Scratch& wide = first ? linearSRGB : own;
        ASSERT_EQ(playFile(wide, k.color, content.file(k.document)).status, 0) << k.color;
        const std::string log = readFile(wide.file("log/player.log"));
        EXPECT_NE(log.find(std::string("Rendering mode: ") + k.mode + " "), std::string::npos) << k.color << log;
        EXPECT_EQ(log.find("Rendering mode: sRGB"), std::string::npos) << k.color << log;
        EXPECT_EQ(log.find("Reverting to SDR content"), std::string::npos) << k.color << log;
        EXPECT_EQ(log.find("HDR parameters change require restart.") != std::string::npos, k.switched)
            << k.color << log;
        if (!k.switched) {
            EXPECT_EQ(log.find("Rendering mode: Rec2020"), std::string::npos) << k.color << log;
        }
        const std::map<std::string, std::string> b = frames(wide.file("tmp"));
        if (first)
            l = b;
        const std::vector<std::string> all = sharedTimes({&a, &b, &l});
        ASSERT_GE(all.size(), 50u) << k.color;
        int worstPlain = 0, worstGamut = 0;
        for (const std::string& name : all) {
            const Picture p = readPNG(a.at(name)), q = readPNG(b.at(name));
            ASSERT_EQ(p.width, q.width) << k.color << " " << name;
            ASSERT_EQ(p.rows.size(), q.rows.size()) << k.color << " " << name;
            worstPlain = std::max(worstPlain, worstDifference(p, q, true));
            if (!first) {
                const Picture r = readPNG(l.at(name));
                ASSERT_EQ(r.rows.size(), q.rows.size()) << k.color << " " << name;
                worstGamut = std::max(worstGamut, worstDifference(r, q, false));
            }
        }
        EXPECT_LE(worstPlain, 24) << k.color;
        EXPECT_LE(worstGamut, 2) << k.color;
        ::testing::Test::RecordProperty(std::string("plain_") + k.mode, worstPlain);
        ::testing::Test::RecordProperty(std::string("gamut_") + k.mode, worstGamut);
        ::testing::Test::RecordProperty(std::string("frames_") + k.mode, static_cast<int>(all.size()));
    }
}
