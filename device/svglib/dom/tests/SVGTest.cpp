#include "device/svglib/dom/SVG.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVGRect.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;

std::unique_ptr<svg::SVG> rootWith(svg::XMLDocument& doc, std::initializer_list<std::pair<const char*, const char*>> a,
                                   const Quark& ns = XMLNamespaces::SVG)
{
    XMLAttributeMap map;
    for (const auto& [n, v] : a)
        map.set(XMLName(Quark(n), ns), v);
    return std::make_unique<svg::SVG>(nullptr, map, &doc, 1);
}

struct AttributeCase {
    const char* name;
    const char* value;
    int trait; // string trait to read back
    const char* expected;
};

class SVGAttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(SVGAttributeTest, readsRootAttributesLenientlyAndReportsThemAsTraits)
{
    const AttributeCase& c = GetParam();
    svg::XMLDocument doc;
    auto root = rootWith(doc, {{c.name, c.value}});
    std::string out = "?";
    EXPECT_EQ(root->getStringTrait(c.trait, false, svg::ClockValue(svg::ticks(0)), out), 0);
    EXPECT_EQ(out, c.expected) << c.name << "=" << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, SVGAttributeTest,
    ::testing::Values(AttributeCase{"version", "1.2", 0, "1.2"}, AttributeCase{"version", "1.3", 0, ""},
                      AttributeCase{"baseProfile", "tiny", 1, "tiny"}, AttributeCase{"baseProfile", "Tiny", 1, "none"},
                      AttributeCase{"overflow", "visible", 7, "visible"}, AttributeCase{"overflow", "hidden", 7, "auto"},
                      AttributeCase{"overflow", "scroll", 7, "auto"},
                      AttributeCase{"timelineBegin", "onStart", 6, "onStart"},
                      AttributeCase{"timelineBegin", "onstart", 6, "onLoad"},
                      AttributeCase{"zoomAndPan", "disable", 9, "disable"},
                      AttributeCase{"zoomAndPan", "magnify", 9, "magnify"}));

struct SnapshotCase {
    const char* text;
    float seconds; // 0: indefinite
};

class SVGSnapshotTest : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(SVGSnapshotTest, keepsOnlyAPositiveSnapshotTime)
{
    svg::XMLDocument doc;
    auto root = rootWith(doc, {{"snapshotTime", GetParam().text}});
    float v = -1;
    EXPECT_EQ(root->getNumberTrait(5, false, svg::ClockValue(svg::ticks(0)), v), 0);
    EXPECT_FLOAT_EQ(v, GetParam().seconds) << GetParam().text;
    EXPECT_EQ(root->m_tSnapshotTime.isResolved(), GetParam().seconds > 0);
}

INSTANTIATE_TEST_SUITE_P(Snapshots, SVGSnapshotTest,
                         ::testing::Values(SnapshotCase{"2.5s", 2.5f}, SnapshotCase{"0", 0}, SnapshotCase{"-2s", 0},
                                           SnapshotCase{"media", 0}, SnapshotCase{"soon", 0},
                                           SnapshotCase{"indefinite", 0}));

TEST(SVGTraitTest, refusesValuesOutsideEachTraitsSet)
{
    svg::XMLDocument doc;
    auto root = rootWith(doc, {{"snapshotTime", "3s"}, {"version", "1.1"}});
    EXPECT_EQ(root->setNumberTrait(5, -1, &doc), 15);
    float v = 0;
    root->getNumberTrait(5, false, svg::ClockValue(svg::ticks(0)), v);
    EXPECT_FLOAT_EQ(v, 3);
    EXPECT_EQ(root->setStringTrait(2, "inherit", &doc), 0);
    std::string out;
    root->getStringTrait(2, false, svg::ClockValue(svg::ticks(0)), out);
    EXPECT_EQ(out, "inherit");
    EXPECT_EQ(root->setStringTrait(2, "never", &doc), 15);
    EXPECT_EQ(root->setStringTrait(0, "2.0", &doc), 15);
    EXPECT_EQ(root->m_eVersion, 0) << "a refused version becomes none";
    EXPECT_EQ(root->setStringTrait(8, "text/python", &doc), 15);
    EXPECT_EQ(root->setStringTrait(8, "application/ecmascript", &doc), 0);
    EXPECT_EQ(root->setStringTrait(5, "none", &doc), 0);
    EXPECT_EQ(root->setStringTrait(5, "0 0 1 1", &doc), 15);
    EXPECT_EQ(root->setStringTrait(42, "x", &doc), 9);
}

TEST(SVGTraitTest, placesTheRootAtTheOriginWhateverItsPosition)
{
    svg::XMLDocument doc;
    auto root = rootWith(doc, {{"x", "50"}, {"y", "7"}, {"width", "100"}, {"height", "80"}});
    float x = -1, y = -1;
    root->ViewPort::getNumberTrait(0, false, svg::ClockValue(svg::ticks(0)), x);
    root->ViewPort::getNumberTrait(1, false, svg::ClockValue(svg::ticks(0)), y);
    EXPECT_FLOAT_EQ(x, 0);
    EXPECT_FLOAT_EQ(y, 0);
}

TEST(SVGTraitTest, turnsASystemBeginDateIntoAWallClockBegin)
{
    struct Case {
        const char* text;
        const char* begin; // the timing's begin text; null: unchanged
    };
    const Case cases[] = {
        {"20261217T101500Z", "wallclock(2026-12-17T10:15:00ZX)"},
        {"20261217", "wallclock(2026-12-17X)"},
        {"T083000", "wallclock(08:30:00X)"},
        {"2026-12-17", nullptr},
        {"later", nullptr},
        {"T12", nullptr},
        // A time cut short after its "T" (the text's end is not read past): the date alone.
        {"20261217T", "wallclock(2026-12-17X)"},
        {"20261217T1", "wallclock(2026-12-17X)"},
        {"20261217T12345", "wallclock(2026-12-17X)"},
        {"T", nullptr},
    };
    for (const Case& c : cases) {
        svg::XMLDocument doc;
        auto root = rootWith(doc, {{"begin", c.text}}, XMLNamespaces::MORVANEL);
        EXPECT_EQ(root->m_beginText, c.begin ? c.begin : "") << c.text;
    }
}

TEST(SVGTraitTest, namesOrientationsAndOutputModes)
{
    EXPECT_EQ(svg::orientationFromName("rotateLeft"), svg::OrientationRotateLeft);
    EXPECT_EQ(svg::orientationFromName("RotateLeft"), svg::OrientationHorizontal);
    EXPECT_STREQ(svg::orientationName(static_cast<svg::ScreenOrientation>(9)), "???");
    EXPECT_STREQ(svg::orientationName(svg::OrientationFlipHor), "flipHor");
    EXPECT_STREQ(svg::multiOutputModeName(static_cast<svg::MultiOutputMode>(7)), "Custom");
    EXPECT_STREQ(svg::multiOutputModeName(svg::MultiOutputMirroring), "Mirroring");
}

// The viewport transform of documents played at a given raster size.
class SVGViewportTest : public ::testing::Test {
protected:
    svg::SVG* open(const std::string& attributes, int width, int height)
    {
        std::string path = m_oDir.file("v" + std::to_string(++m_nFiles) + ".svg");
        std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" " << attributes << "/>";
        m_pDriver = std::make_unique<DocumentFrameDriver>(width, height);
        EXPECT_TRUE(m_pDriver->open(path));
        m_pDriver->frame(0);
        return m_pDriver->document()->root();
    }
    ScratchDir m_oDir{"svg-viewport"};
    int m_nFiles = 0;
    std::unique_ptr<DocumentFrameDriver> m_pDriver;
};

TEST_F(SVGViewportTest, mapsTheViewBoxOrTheOwnSizeOntoTheViewport)
{
    struct Case {
        const char* attributes;
        int width, height;
        svg::Matrix expected;
    };
    const Case cases[] = {
        {"width=\"800\" height=\"600\"", 800, 600, svg::Matrix(1, 0, 0, 1, 0, 0)},
        {"width=\"800\" height=\"600\"", 400, 300, svg::Matrix(0.5f, 0, 0, 0.5f, 0, 0)},
        {"viewBox=\"0 0 100 50\"", 400, 400, svg::Matrix(4, 0, 0, 4, 0, 100)},
        {"viewBox=\"10 10 100 50\" preserveAspectRatio=\"none\"", 200, 200, svg::Matrix(2, 0, 0, 4, -20, -40)},
        {"viewBox=\"0 0 100 50\" preserveAspectRatio=\"xMinYMin slice\"", 400, 400, svg::Matrix(8, 0, 0, 8, 0, 0)},
    };
    for (const Case& c : cases) {
        svg::SVG* root = open(c.attributes, c.width, c.height);
        const svg::Matrix& m = root->currentTransform();
        EXPECT_EQ(m, c.expected) << c.attributes << " at " << c.width << "x" << c.height << ": " << m.unparse();
        EXPECT_EQ(root->static_ctm(svg::ClockValue(svg::ticks(0))), c.expected);
    }
}

TEST_F(SVGViewportTest, appliesZoomAndPanUnlessDisabled)
{
    svg::SVG* root = open("width=\"100\" height=\"100\"", 100, 100);
    root->m_fCurrentScale = 2;
    root->m_fCurrentTranslateX = 10;
    root->m_fCurrentRotate = 90;
    m_pDriver->frame(40);
    // (2, 0, 0, 2, 10, 0) × (0, 1, −1, 0, 0, 0).
    EXPECT_EQ(root->currentTransform(), svg::Matrix(0, 2, -2, 0, 10, 0));
    root->m_bMagnify = false;
    m_pDriver->frame(80);
    EXPECT_EQ(root->currentTransform(), svg::Matrix::identity);
}

TEST_F(SVGViewportTest, anAlignmentOverrideReplacesThePreserveAspectRatio)
{
    svg::SVG* root = open("viewBox=\"0 0 100 50\" preserveAspectRatio=\"none\"", 200, 200);
    m_pDriver->document()->setViewportAndFill(0, 0, 200, 200, "none", svg::PaintSpec(), 1, svg::AlignTopLeft, 0, 0,
                                              svg::FitMeet);
    m_pDriver->frame(40);
    EXPECT_EQ(root->currentTransform(), svg::Matrix(2, 0, 0, 2, 0, 0));
    EXPECT_EQ(root->static_ctm(svg::ClockValue(svg::ticks(0))), svg::Matrix(2, 0, 0, 2, 0, 0));
    // A size-only request clears the override again.
    m_pDriver->document()->setViewport(200, 200, "xMidYMid meet", "");
    m_pDriver->frame(80);
    EXPECT_EQ(root->currentTransform(), svg::Matrix(2, 0, 0, 4, 0, 0));
}

TEST_F(SVGViewportTest, fillsTheViewportWithTheViewportFill)
{
    open("width=\"20\" height=\"20\" viewport-fill=\"#00ff00\"", 20, 20);
    m_pDriver->frame(40);
    uint32_t p = m_pDriver->pixel(10, 10);
    EXPECT_LE((p >> 16) & 0xff, 2u);
    EXPECT_GE((p >> 8) & 0xff, 253u);
    // display none: only the fill.
    open("width=\"20\" height=\"20\" viewport-fill=\"#0000ff\" display=\"none\"", 20, 20);
    p = m_pDriver->pixel(10, 10);
    EXPECT_GE(p & 0xff, 253u);
    EXPECT_LE((p >> 8) & 0xff, 2u);
}

TEST_F(SVGViewportTest, showsTheEmbeddersFillUnderATranslucentViewportFill)
{
    open("width=\"20\" height=\"20\" viewport-fill=\"#0000ff\" viewport-fill-opacity=\"0.5\"", 20, 20);
    m_pDriver->document()->setViewport(20, 20, "xMidYMid meet", "#ff0000");
    m_pDriver->frame(40);
    uint32_t p = m_pDriver->pixel(10, 10);
    int red = static_cast<int>((p >> 16) & 0xff), blue = static_cast<int>(p & 0xff);
    EXPECT_NEAR(red, 128, 3);
    EXPECT_NEAR(blue, 128, 3);
    // Without a viewport fill of its own the document shows the embedder's fill.
    open("width=\"20\" height=\"20\"", 20, 20);
    m_pDriver->document()->setViewport(20, 20, "xMidYMid meet", "#00ff00");
    m_pDriver->frame(40);
    EXPECT_GE((m_pDriver->pixel(10, 10) >> 8) & 0xff, 253u);
}

TEST_F(SVGViewportTest, anEmbeddingDocumentsFillBecomesTheViewportFill)
{
    open("width=\"20\" height=\"20\"", 20, 20);
    svg::PaintSpec red;
    ASSERT_TRUE(red.parse("#ff0000"));
    m_pDriver->document()->setViewportAndFill(0, 0, 20, 20, "none", red, 1, svg::AlignNone, 0, 0, svg::FitNone);
    m_pDriver->frame(40);
    EXPECT_GE((m_pDriver->pixel(10, 10) >> 16) & 0xff, 253u);
    EXPECT_LE(m_pDriver->pixel(10, 10) & 0xff, 2u);
}

} // namespace
