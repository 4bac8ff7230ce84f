/*
 * Checks the values a player configuration has before any file is read, what its equality operator
 * compares, and the built-in document shown when no source can be opened. The configurations are
 * plain values built in the tests, with no player or factory behind them. Equality is the part
 * with traps: it leaves out some settings, and its result can depend on which side is on the left.
 */
#include "device/svgrender/SVGPlayerConfig.h"

#include "ConfigTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using svgrendertest::Scratch;

TEST(SVGPlayerConfigTest, defaultsNameTheUSBFolderAndTheContentFolder)
{
    SVGPlayerConfig c;
    EXPECT_EQ(c.usbPath.getScheme(), "file");
    EXPECT_EQ(c.usbPath.getFileName(), "/media/usb1/");
    EXPECT_EQ(c.serverPath.getFileName(), "content/");
    EXPECT_EQ(c.dur.kind, svg::ClockValue::Indefinite);
    EXPECT_EQ(c.width, 1280u);
    EXPECT_EQ(c.height, 720u);
    EXPECT_EQ(c.overScanMargin, 3);
    EXPECT_EQ(c.displayInfo.hdrMode, svg::Gamma);
    EXPECT_FLOAT_EQ(c.displayInfo.diffuseWhite, 400);
    EXPECT_FLOAT_EQ(c.displayInfo.maxBrightness, 400);
    EXPECT_FLOAT_EQ(c.displayInfo.maxFullFrameBrightness, 400);
    EXPECT_FLOAT_EQ(c.displayInfo.exposureBoost, 2.0f);
    EXPECT_FALSE(c.wideGamut);
    EXPECT_EQ(c.touchCalibration, (std::array<float, 6>{1, 0, 0, 1, 0, 0}));
}

TEST(SVGPlayerConfigTest, equalityIgnoresRendererSettingsButNotTheSize)
{
    SVGPlayerConfig a, b;
    EXPECT_TRUE(a == b);
    b.render.volume = 42;
    // Renderer and streaming settings are left out of the comparison, so equal configurations can
    // still differ in them.
    b.streaming.rtmp.emplace_back();
    EXPECT_TRUE(a == b);
    b.width = 1920;
    EXPECT_FALSE(a == b);
    b = a;
    // Sources do count: the two are equal again only once both hold the same address under the
    // same key.
    b.sources[-99] = URI::fromString("http://x/a.svg");
    EXPECT_FALSE(a == b);
    a.sources[-99] = URI::fromString("http://x/a.svg");
    EXPECT_TRUE(a == b);
    b.touchCalibration[4] = 3;
    EXPECT_FALSE(a == b);
    b = a;
    b.displayInfo.maxBrightness = 1000;
    EXPECT_FALSE(a == b);
}

TEST(SVGPlayerConfigTest, anIndefiniteLeftHandDurMatchesAnyButNotTheOtherWayRound)
{
    SVGPlayerConfig indefinite, tenSeconds;
    // Ticks are nanoseconds, so this is 10 s. The left side's kind decides whether dur is
    // compared: indefinite on the left skips it, while 10 s on the left against indefinite doesn't
    // match.
    tenSeconds.dur = svg::ClockValue(svg::ticks(10000000000));
    EXPECT_TRUE(indefinite == tenSeconds);
    EXPECT_FALSE(tenSeconds == indefinite);
    SVGPlayerConfig other = tenSeconds;
    EXPECT_TRUE(tenSeconds == other);
    other.dur = svg::ClockValue(svg::ticks(9000000000));
    EXPECT_FALSE(tenSeconds == other);
}

TEST(SVGPlayerConfigTest, theNoLogoDocumentIsTheFixedWellFormedText)
{
    const std::string expected =
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<svg xmlns='http://www.w3.org/2000/svg' dur='indefinite' preserveAspectRatio='none' viewBox='0 0 1280 720' "
        "viewport-fill='black' xml:id='svg'>\n"
        " <animate attributeName='viewport-fill' dur='600' repeatDur='indefinite' to='white;black;white'/>\n"
        " <rect fill='white' height='20' width='20'>\n"
        "  <animateTransform attributeName='transform' calcMode='discrete' dur='150' repeatDur='indefinite' "
        "type='translate' values='80,40;1180,80;1180,640;80,640'/>\n"
        "  <animate attributeName='fill' dur='10' repeatDur='indefinite' values='black;white;black'/>\n"
        " </rect>\n"
        "</svg>\n";
    EXPECT_EQ(SVGPlayerConfig::ms_strNoLogo, expected);
    Scratch dir;
    std::string file = dir.write("nologo.svg", SVGPlayerConfig::ms_strNoLogo);
    // popen reads only standard output, so the error stream is joined to it. The test needs
    // xmllint, as a missing command ends the shell with a non-zero status.
    std::string cmd = "xmllint --noout '" + file + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, "");
}
