#include "modeset/VidMode.h"

#include "modeset/tests/RecordingLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

using modeset::ScanParams;

namespace {

drmModeModeInfo parse(const std::string& line)
{
    drmModeModeInfo m;
    modeset::parse_modeline(m, line);
    return m;
}

std::string parseError(const std::string& line)
{
    try {
        parse(line);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

std::string run(const std::string& cmd)
{
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

ScanParams request(uint32_t w, uint32_t h, double r, const char* scan = "", const char* ar = "")
{
    ScanParams p;
    p.width = w;
    p.height = h;
    p.vrefresh = r;
    p.scan = scan;
    p.ar = ar;
    return p;
}

} // namespace

TEST(VidModeTest, parsesTheExampleLine)
{
    drmModeModeInfo m = parse("1920x1080 = 1920 1080 60 148 88 36 4 44 5 ++ p 16:9");
    EXPECT_STREQ(m.name, "1920x1080");
    EXPECT_EQ(m.clock, 148500u);
    EXPECT_EQ(m.hsync_start, 2008);
    EXPECT_EQ(m.hsync_end, 2052);
    EXPECT_EQ(m.htotal, 2200);
    EXPECT_EQ(m.vsync_start, 1084);
    EXPECT_EQ(m.vsync_end, 1089);
    EXPECT_EQ(m.vtotal, 1125);
    EXPECT_EQ(m.vrefresh, 60u);
    EXPECT_EQ(m.flags, DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_PVSYNC | (2u << 19));
    EXPECT_EQ(m.type, 32u);
    EXPECT_EQ(modeset::vidmode_modeline_str(m), "1920x1080 = 1920 1080 60 148 88 36 4 44 5 ++ p 16:9");
}

TEST(VidModeTest, namesComeFromTheNamePartWithoutBlanksOrFromTheSize)
{
    EXPECT_STREQ(parse("1280 720 60 220 110 20 5 40 5 ++ p").name, "1280x720");
    EXPECT_STREQ(parse("  my mode = 1280 720 60 220 110 20 5 40 5 ++ p").name, "mymode");
    EXPECT_STREQ(parse(std::string(40, 'n') + "= 1280 720 60 220 110 20 5 40 5 ++ p").name,
                 std::string(31, 'n').c_str());
    EXPECT_STREQ(parse(" = 1280 720 60 220 110 20 5 40 5 ++ p").name, "1280x720");
}

TEST(VidModeTest, errorTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1920 1080 60 148 88 36 4 44 5 + + p", "Invalid horizontal / vertical polarity in mode line"},
        {"1920 1080 60 148 88 36 4 44 5 *+ p", "Invalid horizontal / vertical polarity in mode line"},
        {"1920 1080 60 148 88 36 4 44 5 ++ x", "Invalid scan mode in mode line"},
        {"1920 1080 1200.01 148 88 36 4 44 5 ++ p", "Invalid refresh rate in mode line"},
        {"1920 1080 1 148 88 36 4 44 5 ++ p", "Invalid refresh rate in mode line"},
        {"1920 1080 nan 148 88 36 4 44 5 ++ p", "Invalid refresh rate in mode line"},
        {"0 1080 60 148 88 36 4 44 5 ++ p", "Invalid active width or height in mode line"},
        {"1920 1080 60 0 88 36 4 44 5 ++ p", "Invalid margin size in mode line"},
        {"1920 1080 60 148 88 36 0 44 5 ++ p", "Invalid margin size in mode line"},
        {"1920 1080 60 148 88 36 4 0 5 ++ p", "Invalid horizontal / vertical sync size in mode line"},
        {"65535 1080 60 148 88 36 4 44 5 ++ p", "Invalid mode line: horizontal total is too high"},
        {"1920 65500 60 148 88 36 4 44 5 ++ p", "Invalid mode line: vertical total is too high"},
        {"1920 1080 60 148 88 36 4 44 5 ++", "Invalid mode line syntax"},
        {"1920 1080 60 148 88 36 4 44 5 +", "Invalid mode line syntax"},
        {"1920 1080 sixty 148 88 36 4 44 5 ++ p", "Invalid mode line syntax"},
        {"", "Invalid mode line syntax"},
        {"1920 1080 60 148 88 36 4 44 5 ++ p 5:4", "unknown aspect ratio '5:4' in mode line"},
        {"60000 60000 1200 1 1 1 1 1 1 ++ d", "Invalid mode line: pixel clock is too high"},
    };
    for (auto [line, error] : cases)
        EXPECT_EQ(parseError(line), error) << line;
}

TEST(VidModeTest, refreshLimitsAndPolarityCombinations)
{
    EXPECT_EQ(parse("640 480 1200 48 16 33 10 96 2 -- p").vrefresh, 1200u);
    const std::pair<const char*, uint32_t> pol[] = {{"++", 0x5}, {"+-", 0x9}, {"-+", 0x6}, {"--", 0xa}};
    for (auto [p, flags] : pol)
        EXPECT_EQ(parse(std::string("640 480 60 48 16 33 10 96 2 ") + p + " p").flags, flags) << p;
}

TEST(VidModeTest, interlacedLinesHoldHalfTheClockAndTheSameRefresh)
{
    drmModeModeInfo p = parse("1920 1080 60 148 88 31 4 44 10 ++ p");
    drmModeModeInfo i = parse("1920 1080 60 148 88 31 4 44 10 ++ i");
    EXPECT_EQ(i.clock, p.clock / 2);
    EXPECT_EQ(i.flags & DRM_MODE_FLAG_INTERLACE, DRM_MODE_FLAG_INTERLACE);
    EXPECT_DOUBLE_EQ(modeset::get_mode_vrefresh(i), modeset::get_mode_vrefresh(p));
    drmModeModeInfo d = parse("640 480 60 48 16 33 10 96 2 -- d");
    EXPECT_EQ(d.clock, 2 * parse("640 480 60 48 16 33 10 96 2 -- p").clock);
    EXPECT_NEAR(modeset::get_mode_vrefresh(d), 60.0, 0.01);
}

TEST(VidModeTest, scanAndAspectWords)
{
    const std::pair<const char*, uint32_t> scans[] = {
        {"", 0},     {"p", 0},        {"progressive", 0}, {"i", 0x10}, {"interlace", 0x10}, {"interlaced", 0x10},
        {"d", 0x20}, {"double", 0x20}};
    for (auto [w, bits] : scans) {
        uint32_t f = 0x30 | 0x5;
        modeset::parse_mode_scan(f, w);
        EXPECT_EQ(f, bits | 0x5) << w;
    }
    const std::pair<const char*, uint32_t> ars[] = {
        {"", 0},           {"0:0", 0},         {"x:x", 0},          {"16:10", 0},
        {"4:3", 1u << 19}, {"16:9", 2u << 19}, {"64:27", 3u << 19}, {"256:135", 4u << 19}};
    for (auto [w, bits] : ars) {
        uint32_t f = (15u << 19) | 0x10;
        modeset::parse_mode_ar(f, w);
        EXPECT_EQ(f, bits | 0x10) << w;
    }
    uint32_t f = 0;
    try {
        modeset::parse_mode_scan(f, "P");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown scan mode 'P' in vidmode");
    }
    EXPECT_THROW(modeset::parse_mode_ar(f, "21:9"), std::invalid_argument);
}

TEST(VidModeTest, printedAspectWords)
{
    drmModeModeInfo m = parse("1920 1200 60 80 48 26 3 32 6 +- p");
    EXPECT_EQ(modeset::vidmode_modeline_str(m), "1920x1200 = 1920 1200 60 80 48 26 3 32 6 +- p 16:10");
    m = parse("1280 1024 60 248 48 38 1 112 3 ++ p");
    EXPECT_EQ(modeset::vidmode_modeline_str(m), "1280x1024 = 1280 1024 60.00 248 48 38 1 112 3 ++ p 0:0");
    m.flags |= 9u << 19;
    EXPECT_EQ(modeset::vidmode_modeline_str(m), "1280x1024 = 1280 1024 60.00 248 48 38 1 112 3 ++ p x:x");
    m = parse("x = 1920 1080 59.94 148 88 36 4 44 5 ++ p 16:9");
    EXPECT_EQ(modeset::vidmode_modeline_str(m), "x = 1920 1080 59.94 148 88 36 4 44 5 ++ p 16:9");
}

TEST(VidModeTest, databaseFixtureAgreesWithTheReferenceProgram)
{
    RecordingLogger log;
    std::vector<drmModeModeInfo> db;
    modeset::load_vidmode_db(QOV_TEST_DATA "/vid.modes", db, log);
    ASSERT_EQ(db.size(), 9u);
    EXPECT_THAT(log.at(flog::Error), ::testing::ElementsAre("ignored invalid video modes DB line 'bad line here'"));
    // name in the fixture, the program's arguments
    const std::pair<const char*, const char*> refs[] = {
        {"1080p60", "--vic 16"},   {"720p60", "--vic 4"},   {"vga", "--dmt 0x04"},   {"1080i60", "--vic 5"},
        {"dmt1024", "--dmt 0x10"}, {"2160p30", "--vic 95"}, {"2160p60", "--vic 97"},
    };
    if (run("edid-decode --vic 16").empty())
        GTEST_SKIP() << "edid-decode is not installed";
    std::regex head(R"(([0-9.]+) Hz .* ([0-9.]+) MHz)");
    for (auto [name, args] : refs) {
        auto it = std::find_if(db.begin(), db.end(), [&](auto& m) { return strcmp(m.name, name) == 0; });
        ASSERT_NE(it, db.end()) << name;
        std::string out = run(std::string("edid-decode ") + args);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, head)) << out;
        double hz = std::stod(m[1]);
        double mhz = std::stod(m[2]);
        EXPECT_EQ(it->clock, std::lround(mhz * 1000)) << name;
        EXPECT_NEAR(modeset::get_mode_vrefresh(*it), hz, 1e-6) << name;
        drmModeModeInfo again = parse(modeset::vidmode_modeline_str(*it));
        // The text carries the refresh with two decimals, so the clock may move by that rounding;
        // every timing value stays.
        EXPECT_EQ(memcmp(&again.hdisplay, &it->hdisplay,
                         offsetof(drmModeModeInfo, vrefresh) - offsetof(drmModeModeInfo, hdisplay)),
                  0)
            << name;
        EXPECT_NEAR(again.clock, it->clock, it->clock * 1e-4) << name;
        EXPECT_EQ(again.flags, it->flags) << name;
    }
}

TEST(VidModeTest, lastLineWithoutNewlineAndMissingFile)
{
    RecordingLogger log;
    std::vector<drmModeModeInfo> db;
    modeset::load_vidmode_db(QOV_TEST_DATA "/vid-no-newline.modes", db, log);
    ASSERT_EQ(db.size(), 1u);
    EXPECT_STREQ(db[0].name, "1080p50");
    try {
        modeset::load_vidmode_db("/nonexistent/vid.modes", db, log);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_THAT(e.what(), ::testing::StartsWith("open vidmode DB '/nonexistent/vid.modes'"));
    }
    EXPECT_THAT(log.at(flog::Warning).back(),
                ::testing::StartsWith("failed to open vidmode DB '/nonexistent/vid.modes': "));
}

TEST(VidModeTest, searchesTakeTheFirstMatchInFileOrder)
{
    RecordingLogger log;
    std::vector<drmModeModeInfo> db;
    modeset::load_vidmode_db(QOV_TEST_DATA "/vid.modes", db, log);
    drmModeModeInfo m;
    struct Case {
        ScanParams req;
        const char* name; // nullptr: no match
    } cases[] = {
        {request(1920, 1080, 59.94), "1080p60"},
        {request(1920, 1080, 60, "p", "16:10"), "1080p60"},
        {request(1920, 1080, 60, "i", "16:9"), "1080i60"},
        {request(640, 480, 60, "", "16:9"), nullptr},
        {request(640, 480, 60, "p", "4:3"), "vga"},
        {request(1920, 1080, 61), nullptr},
        {request(3840, 2160, 30), "2160p30"},
        {request(1280, 720, 50), nullptr},
    };
    for (auto& c : cases) {
        bool found = modeset::get_from_modedb(m, db, c.req, log);
        EXPECT_EQ(found, c.name != nullptr) << c.req.width << "x" << c.req.height << "@" << c.req.vrefresh;
        if (found && c.name) {
            EXPECT_STREQ(m.name, c.name);
        }
    }
    EXPECT_THROW(modeset::get_from_modedb(m, db, request(1920, 1080, 60, "x"), log), std::invalid_argument);
}

TEST(VidModeTest, processWideDatabaseRetriesAfterAFailedLoad)
{
    RecordingLogger log;
    drmModeModeInfo m;
    modeset::set_vidmode_db_path("/nonexistent/vid.modes");
    EXPECT_THROW(modeset::get_from_modedb(m, request(1920, 1080, 60), log), std::system_error);
    EXPECT_THROW(modeset::get_from_modedb(m, request(1920, 1080, 60), log), std::system_error);
    modeset::set_vidmode_db_path(QOV_TEST_DATA "/vid.modes");
    EXPECT_TRUE(modeset::get_from_modedb(m, request(1920, 1080, 60), log));
    EXPECT_STREQ(m.name, "1080p60");
}
