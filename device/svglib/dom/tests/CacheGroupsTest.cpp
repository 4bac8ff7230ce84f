/*
 * Checks how shapes are gathered into cache groups, from the merge rule and the rectangle
 * arithmetic up to the painted pixels. Two table-driven suites call CacheGroups::accepts and
 * Region::vectorExclude directly. The walk tests write a small SVG file, play it through a
 * DocumentFrameDriver and then read both the group fields of a graphic's frame() and the raster. A
 * frame has to be painted before those fields or pixels mean anything. The last suite plays one
 * document in two drivers, with caching on and off, and compares them pixel by pixel.
 * SVG::ms_bEnableCaching is static and shared by all these tests, so a test that turns it off
 * turns it on again.
 */
#include "device/svglib/dom/internal/CacheGroups.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using svg::CacheGroups;
using svg::Region;
using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;

struct MergeCase {
    // Regions are written as x0, y0, x1, y1, with the far edges outside the box: {342, 0, 384, 42}
    // is 42 pixels wide and 42 high.
    Region group, member;
    bool merged;
};

class CacheGroupMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(CacheGroupMergeTest, acceptsAMemberWhoseUnionWastesLittle)
{
    EXPECT_EQ(CacheGroups::accepts(GetParam().group, GetParam().member), GetParam().merged);
}

// Waste is the area of the union less the areas of both boxes. One row past the limit, the union
// is 100 × 401 = 40,100, so 20,100 are wasted and the pair is refused. For the last pair the union
// is 400 × 1,100 = 440,000 and the boxes take 320,000: the 120,000 wasted exceed both 20,000 and a
// quarter of 320,000, which is 80,000.
INSTANTIATE_TEST_SUITE_P(
    Rule, CacheGroupMergeTest,
    ::testing::Values(
        // Overlapping boxes always merge.
        MergeCase{{0, 0, 100, 100}, {50, 50, 150, 150}, true},
        // 42 × 42 boxes 300 pixels apart on one row: 16,044 − 3,528 = 12,516 wasted.
        MergeCase{{0, 0, 42, 42}, {342, 0, 384, 42}, true},
        // The same boxes far apart diagonally: far more than 20,000 and a quarter.
        MergeCase{{0, 0, 42, 42}, {500, 500, 542, 542}, false},
        // Exactly 20,000 wasted: 100 × 100 and 100 × 100 in a 100 × 400 union.
        MergeCase{{0, 0, 100, 100}, {0, 300, 100, 400}, true},
        MergeCase{{0, 0, 100, 100}, {0, 301, 100, 401}, false},
        // Large members: waste within a quarter of their combined area merges.
        MergeCase{{0, 0, 400, 400}, {0, 450, 400, 850}, true},
        MergeCase{{0, 0, 400, 400}, {0, 700, 400, 1100}, false}));

struct ExcludeCase {
    const char* why;
    std::vector<Region> list;
    Region cut;
    // Order counts here. The first part left of a rectangle takes that rectangle's place in the
    // list, and its further parts are appended at the end.
    std::vector<Region> expected;
};

class RegionExcludeTest : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(RegionExcludeTest, leavesThePartsOutsideTheCutInOrder)
{
    const ExcludeCase& c = GetParam();
    // svg::vector is a type of its own, which vectorExclude changes in place, so the case's
    // std::vector is copied in and the result is copied out again for the comparison.
    svg::vector<Region> list;
    for (const Region& r : c.list)
        list.push_back(r);
    Region::vectorExclude(list, c.cut);
    std::vector<Region> got(list.begin(), list.end());
    // This must stop the test on a mismatch, because the loop below indexes `expected` by the size
    // of `got`.
    ASSERT_EQ(got.size(), c.expected.size()) << c.why;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], c.expected[i]) << c.why << " #" << i;
}

// Parts come in the order left, top, right, bottom, and a part without area is dropped. In the
// case with two rectangles, {0, 0, 10, 10} keeps its left part in slot 0 and appends three others.
// {5, 5, 15, 15} starts right of the cut's left edge and below its top edge, so its right part
// goes into slot 1 and its bottom part is appended last.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionExcludeTest,
    ::testing::Values(
        ExcludeCase{"a cut strictly inside leaves four parts",
                    {{0, 0, 100, 100}},
                    {20, 30, 60, 70},
                    {{0, 0, 20, 100}, {20, 0, 60, 30}, {60, 0, 100, 100}, {20, 70, 60, 100}}},
        ExcludeCase{"a rectangle beside the cut stays", {{0, 0, 10, 10}}, {10, 0, 20, 10}, {{0, 0, 10, 10}}},
        ExcludeCase{"a rectangle inside the cut goes and the rest moves up",
                    {{20, 20, 30, 30}, {2, 2, 4, 4}, {50, 50, 60, 60}},
                    {1, 1, 5, 5},
                    {{20, 20, 30, 30}, {50, 50, 60, 60}}},
        ExcludeCase{"appended parts are not cut again",
                    {{0, 0, 10, 10}, {5, 5, 15, 15}},
                    {4, 4, 6, 6},
                    {{0, 0, 4, 10}, {6, 5, 15, 15}, {4, 0, 6, 4}, {6, 0, 10, 10}, {4, 6, 6, 10}, {5, 6, 6, 15}}},
        ExcludeCase{"an empty list stays empty", {}, {0, 0, 5, 5}, {}}));

// Members are destroyed in reverse order, so the driver and its document go before the ScratchDir
// that holds the document's file.
class CacheGroupWalkTest : public ::testing::Test {
protected:
    // Wraps `body` in an svg element of the given size and plays it in a new driver. The previous
    // driver is destroyed, so a Document or Locatable pointer taken from an earlier call must not
    // be used after this one.
    svg::Document* open(const std::string& body, int width, int height)
    {
        // The counter gives each document of a test its own file name, so a loop over cases never
        // reopens a path with other content.
        std::string path = m_oDir.file("g" + std::to_string(++m_nFiles) + ".svg");
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the driver reads the file.
        std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
                            << height << "\">" << body << "</svg>";
        m_pDriver = std::make_unique<DocumentFrameDriver>(width, height);
        // An ASSERT cannot be used in a function that returns a value, so a failed open is
        // recorded here and the function still returns.
        EXPECT_TRUE(m_pDriver->open(path));
        return m_pDriver->document();
    }
    // Finds the graphic that carries the cache fields of an element. The result is null for an
    // unknown id, and the isEngineElement() test has to come before the cast to svg::Element.
    svg::Locatable* graphic(const char* id)
    {
        svg::XMLElement* e = m_pDriver->document()->getElementById(id);
        return e && e->isEngineElement() ? static_cast<svg::Element*>(e)->graphic() : nullptr;
    }
    ScratchDir m_oDir{"cache-groups"};
    int m_nFiles = 0;
    std::unique_ptr<DocumentFrameDriver> m_pDriver;
};

TEST_F(CacheGroupWalkTest, twoShapesShareAGroupOnlyWhenTheirUnionIsSmallEnough)
{
    struct Case {
        const char* second; // centre of the second circle
        bool shared;
    };
    // The first circle covers 0 to 40 both ways. With the second centred at 340,20 the union is
    // about 360 × 40 = 14,400, of which some 11,200 are wasted, under the limit of 20,000. Centred
    // at 1500,900 the union is about 1,520 × 920, far over it.
    const Case cases[] = {{"cx=\"340\" cy=\"20\"", true}, {"cx=\"1500\" cy=\"900\"", false}};
    for (const Case& c : cases) {
        open(std::string("<circle id=\"a\" cx=\"20\" cy=\"20\" r=\"20\" fill=\"red\"/><circle id=\"b\" ") + c.second +
                 " r=\"20\" fill=\"blue\"/>",
             1920, 1080);
        m_pDriver->frame(0);
        svg::Locatable* a = graphic("a");
        svg::Locatable* b = graphic("b");
        ASSERT_TRUE(a && b);
        // The root of a group names itself as its cache root and the other members name the root,
        // so comparing this pointer tells who shares a group.
        ASSERT_EQ(a->frame().m_pCacheRoot, a) << c.second;
        EXPECT_EQ(b->frame().m_pCacheRoot == a, c.shared) << c.second;
        if (c.shared) {
            // The root is counted among its own members: the two here are `a` and `b`.
            EXPECT_EQ(a->frame().m_vCacheMembers.size(), 2u);
        } else {
            EXPECT_EQ(b->frame().m_pCacheRoot, b);
        }
    }
}

TEST_F(CacheGroupWalkTest, anUnchangedGroupIsRecompositedNotRepainted)
{
    svg::Document* doc = open("<circle id=\"a\" cx=\"30\" cy=\"30\" r=\"20\" fill=\"#ff0000\"/>"
                              "<circle id=\"b\" cx=\"70\" cy=\"30\" r=\"20\" fill=\"#0000ff\"/>",
                              120, 60);
    // Keep the freezer off so that every frame walks the tree.
    doc->refreshSet().insert(doc->root());
    m_pDriver->frame(0);
    svg::Locatable* a = graphic("a");
    ASSERT_EQ(a->frame().m_pCacheRoot, a);
    const svg::PaintCtx* surface = a->frame().m_pCacheCtx.get();
    // Without this check the later comparison would also pass if no surface had ever been made,
    // null being equal to null.
    ASSERT_NE(surface, nullptr);
    for (int i = 1; i <= 3; ++i)
        m_pDriver->frame(i * 40);
    // One walk for each of the frames at 0, 40, 80 and 120 ms. This shows that the frames really
    // went through the tree, so the unchanged surface is owed to the cache and not to a skipped
    // walk.
    EXPECT_EQ(doc->root()->m_uWalks, 4u);
    EXPECT_EQ(a->frame().m_pCacheCtx.get(), surface) << "the group's surface is reused";
    // The samples are the centres of the two circles. A pixel reads as 0xAARRGGBB, so red is found
    // at bit 16, green at bit 8 and blue at bit 0.
    uint32_t red = m_pDriver->pixel(30, 30), blue = m_pDriver->pixel(70, 30);
    EXPECT_GE((red >> 16) & 0xff, 250u);
    EXPECT_GE(blue & 0xff, 250u);

    // A member whose paint changes re-forms the group.
    static_cast<svg::Element*>(doc->getElementById("b"))
        ->setAttributeNS(domtest::svgName("fill"), "#00ff00", svg::ClockValue(svg::ticks(160000000)));
    // The frame is painted at the time stamped on the change, 160,000,000 ns, so it is the first
    // one that can show the new green.
    m_pDriver->frame(160);
    EXPECT_GE((m_pDriver->pixel(70, 30) >> 8) & 0xff, 250u);
    doc->refreshSet().clear();
}

TEST_F(CacheGroupWalkTest, everyChangeOfTheRootItselfIsDrawn)
{
    // The group's root changed twice, a frame apart: each change is drawn, the second as well.
    struct Case {
        const char* attribute;
        const char* first;
        const char* second;
        int x, y;           // a pixel that only the second value paints
        uint32_t colour;    // its colour then
        int whiteX, whiteY; // a pixel that the second value leaves white
    };
    // The probes separate the second value from both the first value and the starting picture. For
    // `r`, the pixel at 63,30 lies 23 from the centre: outside radius 20 and radius 10, inside 25.
    // For the last case the turn about the circle's own centre leaves the picture as it was, and
    // the shift to centre 47 then brings 65,30 inside the circle and takes 22,30 out of it.
    const Case cases[] = {
        {"r", "10", "25", 63, 30, 0xffff0000u, 40, 57},
        {"fill", "#00ff00", "#0000ff", 40, 30, 0xff0000ffu, 63, 30},
        {"transform", "scale(0.5)", "scale(1.5)", 60, 45, 0xffff0000u, 40, 10},
        {"transform", "rotate(90 40 30)", "translate(7 0)", 65, 30, 0xffff0000u, 22, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + " " + c.second);
        svg::Document* doc = open("<circle id=\"a\" cx=\"40\" cy=\"30\" r=\"20\" fill=\"#ff0000\"/>"
                                  "<circle id=\"b\" cx=\"110\" cy=\"30\" r=\"20\" fill=\"#0000ff\"/>",
                                  160, 80);
        doc->refreshSet().insert(doc->root()); // every frame walks
        m_pDriver->frame(0);
        svg::Locatable* a = graphic("a");
        ASSERT_EQ(a->frame().m_pCacheRoot, a);
        auto* e = static_cast<svg::Element*>(doc->getElementById("a"));
        e->setAttributeNS(domtest::svgName(c.attribute), c.first, svg::ClockValue(svg::ticks(40000000)));
        m_pDriver->frame(40);
        e->setAttributeNS(domtest::svgName(c.attribute), c.second, svg::ClockValue(svg::ticks(80000000)));
        // This frame has to draw the second change although the previous frame already drew one.
        m_pDriver->frame(80);
        // Nothing changes before this frame. The pixels are read only after it, so the second
        // value must also survive a repaint from the cache.
        m_pDriver->frame(120);
        EXPECT_EQ(m_pDriver->pixel(c.x, c.y), c.colour);
        EXPECT_EQ(m_pDriver->pixel(c.whiteX, c.whiteY), 0xffffffffu);
        EXPECT_EQ(m_pDriver->pixel(110, 30), 0xff0000ffu) << "the other member";
        doc->refreshSet().clear();
    }
}

TEST_F(CacheGroupWalkTest, aRootMovedByWholePixelsKeepsItsSurface)
{
    svg::Document* doc = open("<circle id=\"a\" cx=\"40\" cy=\"30\" r=\"20\" fill=\"#ff0000\"/>", 160, 80);
    doc->refreshSet().insert(doc->root());
    m_pDriver->frame(0);
    svg::Locatable* a = graphic("a");
    ASSERT_EQ(a->frame().m_pCacheRoot, a);
    const svg::PaintCtx* surface = a->frame().m_pCacheCtx.get();
    ASSERT_NE(surface, nullptr);
    static_cast<svg::Element*>(doc->getElementById("a"))
        ->setAttributeNS(domtest::svgName("transform"), "translate(30 0)", svg::ClockValue(svg::ticks(40000000)));
    m_pDriver->frame(40);
    // The circle moves from the span 20 to 60 to the span 50 to 90 with the same content, so the
    // surface can be composited 30 pixels further on. The samples below follow from that: 85 was
    // outside the circle and is now inside, 25 the other way round.
    EXPECT_EQ(a->frame().m_pCacheCtx.get(), surface) << "shifted, not drawn again";
    EXPECT_EQ(m_pDriver->pixel(85, 30), 0xffff0000u);
    EXPECT_EQ(m_pDriver->pixel(25, 30), 0xffffffffu);
    doc->refreshSet().clear();
}

// A move by half a pixel, of the root or of its group, cannot be shown by a whole-pixel shift:
// the edge a fresh paint covers by half is drawn half covered.
TEST_F(CacheGroupWalkTest, aMoveByAFractionOfAPixelIsDrawnAgain)
{
    // Moving `a` changes the transform of the group's root itself. Moving `g` changes only an
    // ancestor, which must be noticed just the same.
    for (const char* id : {"a", "g"}) {
        SCOPED_TRACE(id);
        svg::Document* doc = open("<g id=\"g\"><rect id=\"a\" x=\"20\" y=\"10\" width=\"40\" height=\"40\" rx=\"2\" "
                                  "fill=\"#ff0000\"/></g>",
                                  160, 80);
        m_pDriver->frame(0);
        svg::Locatable* a = graphic("a");
        ASSERT_EQ(a->frame().m_pCacheRoot, a);
        static_cast<svg::Element*>(doc->getElementById(id))
            ->setAttributeNS(domtest::svgName("transform"), "translate(10.5 0)", svg::ClockValue(svg::ticks(40000000)));
        m_pDriver->frame(40);
        // Column 30 is covered from x 30.5 on: half red.
        const uint32_t edge = m_pDriver->pixel(30, 30);
        // Red cannot tell the two colours apart, as it is full in both red and white, so green is
        // measured. A shift by 10 pixels would leave it at 0 and a shift by 11 at 255, while half
        // coverage gives about 128. The bounds of 60 and 200 rule out both shifts.
        const uint32_t green = (edge >> 8) & 0xff;
        EXPECT_GT(green, 60u) << std::hex << edge;
        EXPECT_LT(green, 200u) << std::hex << edge;
        EXPECT_EQ(m_pDriver->pixel(45, 30), 0xffff0000u);
    }
}

TEST_F(CacheGroupWalkTest, aShapeThatLeavesItsGroupAndComesBackIsDrawnAgain)
{
    // The group's root, then a member, leaves the tree for a frame and is put back.
    for (const char* leaving : {"a", "b"}) {
        SCOPED_TRACE(leaving);
        svg::Document* doc = open("<circle id=\"a\" cx=\"30\" cy=\"30\" r=\"20\" fill=\"#ff0000\"/>"
                                  "<circle id=\"b\" cx=\"70\" cy=\"30\" r=\"20\" fill=\"#0000ff\"/>",
                                  120, 60);
        m_pDriver->frame(0);
        svg::Locatable* a = graphic("a");
        svg::Locatable* b = graphic("b");
        ASSERT_TRUE(a && b);
        ASSERT_EQ(b->readFrame().m_pCacheRoot, a) << "one group";
        const bool rootLeaves = leaving[0] == 'a';
        svg::Locatable* gone = rootLeaves ? a : b;
        svg::Locatable* stays = rootLeaves ? b : a;
        const int goneX = rootLeaves ? 30 : 70, staysX = rootLeaves ? 70 : 30;
        const uint32_t staysColour = rootLeaves ? 0xff0000ffu : 0xffff0000u;
        // The parent and the next sibling are read while the circle is still in the tree, so that
        // it can go back to the same place in the painting order.
        svg::XMLElement* parent = gone->XMLElement::parent();
        svg::XMLNode* next = gone->nextSibling();
        {
            svg::XMLNode::CollectionHold hold; // keeps the removed circle for its return
            ASSERT_EQ(parent->removeChild(gone, doc, svg::ClockValue(svg::ticks(40000000))), 0);
            // No frame has been painted since the removal, so removeChild itself must have undone
            // the grouping. Left to the next walk, the circle out of the tree would still be tied
            // to a group.
            EXPECT_EQ(gone->readFrame().m_pCacheRoot, nullptr);
            EXPECT_EQ(gone->readFrame().m_pCacheCtx, nullptr);
            if (rootLeaves) {
                // `b` stays in the tree, yet its pointer has to be cleared as well, since it would
                // otherwise name a root that is no longer painted.
                EXPECT_EQ(b->readFrame().m_pCacheRoot, nullptr) << "a root that leaves takes its group along";
                EXPECT_TRUE(a->readFrame().m_vCacheMembers.empty());
            }
            m_pDriver->frame(40);
            EXPECT_EQ(m_pDriver->pixel(goneX, 30), 0xffffffffu) << "gone from the picture";
            EXPECT_EQ(m_pDriver->pixel(staysX, 30), staysColour);
            // The shape left behind may form a new group of its own or have none, but it must not
            // refer to the removed one.
            EXPECT_NE(stays->readFrame().m_pCacheRoot, gone);
            // The circle goes back inside the scope of `hold`. After the closing brace nothing
            // here would keep a removed circle alive.
            ASSERT_EQ(parent->insertBefore(gone, next, doc, svg::ClockValue(svg::ticks(80000000))), 0);
        }
        m_pDriver->frame(80);
        EXPECT_EQ(m_pDriver->pixel(30, 30), 0xffff0000u);
        EXPECT_EQ(m_pDriver->pixel(70, 30), 0xff0000ffu);
        EXPECT_NE(gone->readFrame().m_pCacheRoot, nullptr) << "grouped again";
    }
}

TEST_F(CacheGroupWalkTest, aShapeBeyondTheIntegerRangeGetsAClampedDeviceBox)
{
    open("<path id=\"a\" d=\"M-1e30 5 L3e30 5 L3e30 15 Z\" fill=\"red\"/>"
         "<circle id=\"b\" cx=\"20\" cy=\"20\" r=\"5\" fill=\"blue\"/>",
         100, 50);
    m_pDriver->frame(0);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool exact = false;
    svg::Locatable* a = graphic("a");
    ASSERT_TRUE(a->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, m_pDriver->document(), svg::ClockValue(svg::ticks(0)),
                                             m_pDriver->context(), nullptr));
    // The path's coordinates of 1e30 do not fit an int, and converting such a float is undefined
    // in C++. With both edges held within one billion, even the width x1 − x0 is at most
    // 2,000,000,000 and still fits 32 bits.
    EXPECT_GE(x0, -1000000000);
    EXPECT_LE(x1, 1000000000);
    // The circle covers rows 15 to 25 and the huge path rows 5 to 15, so blue at 20,20 comes from
    // the circle alone.
    EXPECT_GE(m_pDriver->pixel(20, 20) & 0xff, 250u) << "the rest of the document still paints";
}

TEST_F(CacheGroupWalkTest, noCacheGroupsWhenCachingIsSwitchedOff)
{
    // The checks below are EXPECTs, which do not leave the function when they fail, so the flag is
    // set back for the tests that follow.
    svg::SVG::ms_bEnableCaching = false;
    open("<circle id=\"a\" cx=\"20\" cy=\"20\" r=\"20\" fill=\"red\"/><circle id=\"b\" cx=\"60\" cy=\"20\" r=\"20\"/>",
         100, 50);
    m_pDriver->frame(0);
    EXPECT_EQ(graphic("a")->frame().m_pCacheRoot, nullptr);
    EXPECT_EQ(graphic("b")->frame().m_pCacheRoot, nullptr);
    svg::SVG::ms_bEnableCaching = true;
}

// A translucent group followed by something the walk paints nothing for, then a plain group: the
// frames replayed from the freezer's list close the translucent group where the walk did, so the
// plain group's square stays opaque green on every frame, cached or not.
TEST_F(CacheGroupWalkTest, aReplayedFrameClosesTheTranslucentGroupWhereTheWalkDid)
{
    struct Case {
        const char* between;
        bool caching;
    };
    // The cases vary what stands between the two groups: an element without a graphic, a group
    // that is not displayed, a hidden rectangle outside the 200-pixel view, and nothing at all for
    // comparison.
    const Case cases[] = {{"<desc>a description</desc>", true},
                          {"<desc>a description</desc>", false},
                          {"<g display=\"none\"><rect width=\"10\" height=\"10\"/></g>", true},
                          {"<rect x=\"300\" y=\"300\" width=\"10\" height=\"10\" visibility=\"hidden\"/>", false},
                          {"", true}};
    for (const Case& c : cases) {
        svg::SVG::ms_bEnableCaching = c.caching;
        open(std::string("<rect width=\"200\" height=\"100\" fill=\"#000000\"/>"
                         "<g opacity=\"0.5\"><rect x=\"10\" y=\"10\" width=\"40\" height=\"40\" rx=\"2\" "
                         "fill=\"#0000ff\"/></g>") +
                 c.between +
                 "<g><rect x=\"100\" y=\"10\" width=\"40\" height=\"40\" rx=\"2\" fill=\"#00ff00\"/></g>",
             200, 100);
        // Three frames of an unchanging document, so that later ones can be replayed and not only
        // walked.
        for (int64_t ms : {0, 40, 80}) {
            m_pDriver->frame(ms);
            // If the translucent group were still open here, its opacity of 0.5 would halve this
            // green to about 128. Alpha is masked off, as only the colour is in question.
            EXPECT_EQ(m_pDriver->pixel(120, 30) & 0xffffff, 0x00ff00u) << c.between << " at " << ms << " ms";
            const uint32_t half = m_pDriver->pixel(30, 30);
            EXPECT_EQ(half & 0xffff00, 0u) << c.between << " at " << ms << " ms";
            // Blue at half opacity over black is 255 × 0.5 = 127.5, and the tolerance of 1 admits
            // either rounding.
            EXPECT_NEAR(int(half & 0xff), 128, 1) << c.between << " at " << ms << " ms";
        }
    }
    svg::SVG::ms_bEnableCaching = true;
}

TEST_F(CacheGroupWalkTest, anOversizeShapeIsCachedThroughAWindowThatFollowsItsMotion)
{
    // 4,000 pixels wide on a 400 × 300 context: at most 600 pixels (1.5 contexts) fit a surface.
    // (Rounded, so that it is no plain rectangle painted directly.)
    svg::Document* doc =
        open("<rect id=\"a\" x=\"0\" y=\"100\" width=\"4000\" height=\"100\" rx=\"2\" fill=\"#ff0000\">"
             "<animateTransform attributeName=\"transform\" type=\"translate\" from=\"0 0\" "
             "to=\"-1000 0\" dur=\"10s\" fill=\"freeze\"/></rect>",
             400, 300);
    m_pDriver->frame(0);
    svg::Locatable* a = graphic("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->frame().m_pCacheRoot, a);
    // Both regions are copied, since the fields they come from are overwritten when the group is
    // formed again.
    const Region window = a->frame().m_oCacheRegion, full = a->frame().m_oCacheFullRegion;
    EXPECT_LE(window.width(), 600);
    EXPECT_TRUE(full.contains(window));
    EXPECT_GT(full.width(), 4000);
    EXPECT_LE(window.x0, 0);
    EXPECT_GE(window.x1, 400) << "the window holds all that is in view";
    const svg::PaintCtx* surface = a->frame().m_pCacheCtx.get();
    // Some tolerance in each channel allows for compositing, while the white background, with full
    // green and blue, still fails.
    auto red = [&](int x, int y) {
        uint32_t p = m_pDriver->pixel(x, y);
        return ((p >> 16) & 0xff) >= 250 && ((p >> 8) & 0xff) <= 5 && (p & 0xff) <= 5;
    };

    // 150 pixels to the left: the window still covers the view and is shifted into place.
    m_pDriver->frame(1500);
    EXPECT_EQ(a->frame().m_pCacheCtx.get(), surface) << "reused";
    EXPECT_EQ(a->frame().m_oCacheRegion, window);
    // The animation must still be running, or the reuse would only show that nothing had moved.
    EXPECT_EQ(doc->runningAnimations().size(), 1u);
    EXPECT_TRUE(red(390, 150));

    // 250 pixels: the part beyond the window would come into view, so the group is re-formed
    // around what the motion shows.
    m_pDriver->frame(2500);
    // (A new surface may reuse the old one's address: the window tells them apart.)
    EXPECT_NE(a->frame().m_oCacheRegion, window) << "re-formed";
    // The view now shows columns 250 to 650 of the shape. The window must have moved along with
    // them and not merely have grown from the old start.
    EXPECT_GE(a->frame().m_oCacheRegion.x0, 150) << "around what the motion shows";
    // The first, a middle and the last column of the view: a window too short on either side would
    // leave one of the outer ones white.
    for (int x : {0, 200, 399})
        EXPECT_TRUE(red(x, 150)) << x;
    // Row 50 is above the rectangle, which covers rows 100 to 200, so a surface composited at the
    // wrong height would show here.
    EXPECT_FALSE(red(200, 50));
    const Region again = a->frame().m_oCacheRegion;
    // Another 10 pixels of motion fit within the new window, so the group is not formed again on
    // each frame.
    m_pDriver->frame(2600);
    EXPECT_EQ(a->frame().m_oCacheRegion, again) << "the new window is reused";
    EXPECT_TRUE(red(399, 150));
}

// The cached frames of a document against the same document painted afresh (caching off) at
// every frame: a shape missing, misplaced or in the wrong colour differs by far more than the
// soft edge of a composited zoom or a whole-pixel snap.
struct Change {
    // Must be a multiple of 40 and no later than the case's endMs: the test steps by 40 ms and
    // applies a change only on an exact match, so another value would be passed over silently.
    int64_t ms;
    const char* id; // the element changed; nullptr: none
    const char* attribute;
    const char* value; // nullptr: the attribute is removed
};

struct FreshCase {
    const char* why;
    const char* body;
    // The time of the last frame, which is painted too: 2400 gives 2400 / 40 + 1 = 61 frames.
    int64_t endMs;
    std::vector<Change> changes;
};

// GoogleTest finds this overload by the argument's namespace and uses it to name a case in its
// messages, where it would otherwise print the raw bytes of the struct.
void PrintTo(const FreshCase& c, std::ostream* os)
{
    *os << c.why;
}

class CacheGroupFreshTest : public ::testing::TestWithParam<FreshCase> {
protected:
    // A pixel differs when a channel is further apart than this; a frame fails with more than
    // kPixels such pixels.
    static constexpr int kLevels = 160;
    // Out of 240 × 135 = 32,400 pixels, so a thin line of differing edge pixels is let through and
    // a missing shape is not.
    static constexpr long kPixels = 64;
    static constexpr int kWidth = 240, kHeight = 135;

    // Writes `body` into a document whose viewBox equals its size, so that one user unit is one
    // pixel until a case changes it. The svg element has the id "root" so that a change can
    // address it, and `name` keeps the two documents of a test in separate files.
    std::unique_ptr<DocumentFrameDriver> open(const std::string& name, const char* body)
    {
        std::string path = m_oDir.file(name + ".svg");
        std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                               "id=\"root\" width=\""
                            << kWidth << "\" height=\"" << kHeight << "\" viewBox=\"0 0 " << kWidth << " " << kHeight
                            << "\"><rect width=\"" << kWidth << "\" height=\"" << kHeight << "\" fill=\"#ffffff\"/>"
                            << body << "</svg>";
        auto d = std::make_unique<DocumentFrameDriver>(kWidth, kHeight);
        EXPECT_TRUE(d->open(path));
        return d;
    }
    static void apply(DocumentFrameDriver& d, const Change& c)
    {
        auto* e = static_cast<svg::Element*>(d.document()->getElementById(c.id));
        // An ASSERT in a helper leaves only the helper: the test itself goes on, already marked as
        // failed.
        ASSERT_NE(e, nullptr) << c.id;
        const svg::ClockValue at(svg::ticks(c.ms * 1000000));
        if (c.value)
            e->setAttributeNS(domtest::svgName(c.attribute), c.value, at);
        else
            e->removeAttributeNS(domtest::svgName(c.attribute), at);
    }
    ScratchDir m_oDir{"cache-fresh"};
};

TEST_P(CacheGroupFreshTest, everyCachedFrameShowsWhatAFreshPaintShows)
{
    const FreshCase& c = GetParam();
    // Two separate documents, because cached groups and animation state live in the document and
    // one played both ways would carry them over between the modes.
    std::unique_ptr<DocumentFrameDriver> cached = open("cached", c.body), fresh = open("fresh", c.body);
    ASSERT_TRUE(cached->document() && fresh->document());
    int failed = 0;
    for (int64_t ms = 0; ms <= c.endMs; ms += 40) {
        // Changes are applied before the frame of the same time and to both documents, so the two
        // are always compared in the same state.
        for (const Change& change : c.changes)
            if (change.ms == ms) {
                apply(*cached, change);
                apply(*fresh, change);
            }
        // The flag is static, so it cannot differ between the two drivers. It is switched around
        // each frame call instead, and is on again before the pixels are compared.
        svg::SVG::ms_bEnableCaching = true;
        cached->frame(ms);
        svg::SVG::ms_bEnableCaching = false;
        fresh->frame(ms);
        svg::SVG::ms_bEnableCaching = true;
        long off = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t a = cached->pixel(x, y), b = fresh->pixel(x, y);
                // Blue, green and red; alpha is left out. The break counts a pixel once however
                // many of its channels differ. An edge half covered in one picture only is about
                // 128 apart, within kLevels, while a blue shape missing from a white ground is 255
                // apart in red and green.
                for (int shift : {0, 8, 16})
                    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > kLevels) {
                        ++off;
                        break;
                    }
            }
        // The increment stands behind the pixel test, so `failed` counts all the bad frames, but
        // only the first three are reported and written as pictures. A case that goes wrong early
        // does not flood the log.
        if (off > kPixels && ++failed <= 3) {
            ADD_FAILURE() << c.why << ": " << off << " pixels differ at " << ms << " ms";
            cached->writePNG(m_oDir.file("cached-" + std::to_string(ms) + ".png"));
            fresh->writePNG(m_oDir.file("fresh-" + std::to_string(ms) + ".png"));
        }
    }
    // Reports the total, including the bad frames beyond the third that got no message of their
    // own.
    EXPECT_EQ(failed, 0) << c.why;
}

// Rounded rectangles and circles throughout: a plain rectangle is painted directly.
INSTANTIATE_TEST_SUITE_P(
    Documents, CacheGroupFreshTest,
    ::testing::Values(
        FreshCase{"a shape enters from outside the view by its transform",
                  "<rect x=\"-60\" y=\"20\" width=\"50\" height=\"30\" rx=\"2\" fill=\"#0000ff\">"
                  "<animateTransform attributeName=\"transform\" type=\"translate\" from=\"0 0\" to=\"200 0\" "
                  "dur=\"2s\" fill=\"freeze\"/></rect>",
                  2400,
                  {}},
        FreshCase{
            "a shape enters by its motion inside a scaled group",
            "<g transform=\"translate(0,-20) scale(0.4)\"><circle cx=\"-80\" cy=\"200\" r=\"40\" fill=\"#ff0000\">"
            "<animateMotion from=\"0,0\" to=\"500,0\" dur=\"2s\" fill=\"freeze\"/></circle></g>",
            2400,
            {}},
        FreshCase{"a badge scaled from 1 to 8",
                  "<g transform=\"translate(120 67)\"><rect x=\"-6\" y=\"-6\" width=\"12\" height=\"12\" rx=\"1\" "
                  "fill=\"#00a000\"><animateTransform attributeName=\"transform\" type=\"scale\" from=\"1\" to=\"8\" "
                  "dur=\"2s\" fill=\"freeze\"/></rect></g>",
                  2400,
                  {}},
        FreshCase{"a ticker moving inside a clipped window",
                  "<defs><clipPath id=\"w\"><rect x=\"60\" y=\"40\" width=\"120\" height=\"50\"/></clipPath></defs>"
                  "<g clip-path=\"url(#w)\"><g><animateTransform attributeName=\"transform\" type=\"translate\" "
                  "from=\"0 0\" to=\"-150 0\" dur=\"2s\" fill=\"freeze\"/><rect x=\"70\" y=\"45\" width=\"160\" "
                  "height=\"40\" rx=\"4\" fill=\"#0000ff\"/><circle cx=\"100\" cy=\"65\" r=\"12\" fill=\"#ffff00\"/>"
                  "</g></g>",
                  2400,
                  {}},
        FreshCase{"a group turned, then scaled, then put back",
                  "<g id=\"g\"><rect x=\"60\" y=\"30\" width=\"100\" height=\"60\" rx=\"3\" fill=\"#0000ff\"/>"
                  "<circle cx=\"150\" cy=\"40\" r=\"10\" fill=\"#ff0000\"/></g>",
                  600,
                  {{200, "g", "transform", "rotate(30 110 60)"},
                   {320, "g", "transform", "translate(110 60) scale(1.5) translate(-110 -60)"},
                   {440, "g", "transform", nullptr}}},
        FreshCase{"a group's clip taken away and switched",
                  "<defs><clipPath id=\"a\"><rect x=\"0\" y=\"0\" width=\"100\" height=\"135\"/></clipPath>"
                  "<clipPath id=\"b\"><rect x=\"120\" y=\"0\" width=\"120\" height=\"135\"/></clipPath></defs>"
                  "<g id=\"g\" clip-path=\"url(#a)\"><rect x=\"60\" y=\"30\" width=\"120\" height=\"60\" rx=\"3\" "
                  "fill=\"#00a000\"/></g>",
                  600,
                  {{200, "g", "clip-path", nullptr}, {320, "g", "clip-path", "url(#b)"}}},
        FreshCase{"a blurred shape in a moving group under an animated viewBox",
                  "<animate attributeName=\"viewBox\" values=\"0 0 240 135;60 30 120 68\" dur=\"2s\" "
                  "fill=\"freeze\"/><defs><filter id=\"f\" x=\"-0.5\" y=\"-0.5\" width=\"2\" height=\"2\">"
                  "<feGaussianBlur stdDeviation=\"3\"/></filter></defs><g><animateTransform "
                  "attributeName=\"transform\" type=\"translate\" from=\"0 0\" to=\"100 0\" dur=\"3s\"/>"
                  "<circle cx=\"80\" cy=\"60\" r=\"18\" fill=\"#0000ff\" filter=\"url(#f)\"/>"
                  "<rect x=\"60\" y=\"30\" width=\"20\" height=\"20\" rx=\"2\" fill=\"#ff0000\"/></g>",
                  2000,
                  {}},
        FreshCase{"the root's viewBox changed",
                  "<circle cx=\"60\" cy=\"60\" r=\"30\" fill=\"#0000ff\"/><circle cx=\"180\" cy=\"60\" r=\"20\" "
                  "fill=\"#ff0000\"/>",
                  500,
                  {{200, "root", "viewBox", "0 0 120 68"}, {320, "root", "viewBox", "60 0 180 135"}}},
        FreshCase{"a text group moved onto the view from beyond its right edge in steps",
                  "<g id=\"g\" transform=\"translate(240 0)\"><text x=\"0\" y=\"70\" font-family=\"DejaVu Sans\" "
                  "font-size=\"30\" fill=\"#0000ff\">NEWS 24</text></g>",
                  600,
                  {{120, "g", "transform", "translate(200 0)"},
                   {200, "g", "transform", "translate(120 0)"},
                   {280, "g", "transform", "translate(40 0)"},
                   {360, "g", "transform", "translate(10 0)"}}},
        FreshCase{"a group moved onto the view from above at once, nothing behind it",
                  "<g id=\"g\" transform=\"translate(0 -50)\"><rect x=\"40\" y=\"10\" width=\"120\" height=\"80\" "
                  "rx=\"4\" fill=\"#00a000\"/></g>",
                  400,
                  {{200, "g", "transform", "translate(0 20)"}}},
        FreshCase{"the root's viewBox panned onto shapes beyond the first view",
                  "<circle cx=\"60\" cy=\"60\" r=\"30\" fill=\"#0000ff\"/><rect x=\"200\" y=\"40\" width=\"120\" "
                  "height=\"60\" rx=\"4\" fill=\"#ff0000\"/><circle cx=\"300\" cy=\"100\" r=\"25\" fill=\"#00a000\"/>",
                  400,
                  {{200, "root", "viewBox", "100 0 240 135"}}},
        FreshCase{"a child of a blurred group hidden",
                  "<defs><filter id=\"f\" x=\"-0.2\" y=\"-0.2\" width=\"1.4\" height=\"1.4\"><feGaussianBlur "
                  "stdDeviation=\"2\"/></filter></defs><g filter=\"url(#f)\"><rect id=\"a\" x=\"20\" y=\"30\" "
                  "width=\"80\" height=\"60\" rx=\"3\" fill=\"#0000ff\"/><circle cx=\"150\" cy=\"60\" r=\"25\" "
                  "fill=\"#ff0000\"/></g>",
                  400,
                  {{200, "a", "visibility", "hidden"}}},
        FreshCase{"a use moved after the shape it copies grew",
                  "<defs><polygon id=\"s\" points=\"0,0 40,0 20,30\" fill=\"#ff8000\"/></defs>"
                  "<use id=\"u\" xlink:href=\"#s\" transform=\"translate(40 20)\"/>",
                  400,
                  {{200, "s", "points", "0,0 150,0 150,90 0,90"}, {240, "u", "transform", "translate(60 30)"}}}));

} // namespace
