#include "device/svglib/smil/SMILRegion.h"

#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/smil/RegPoint.h"
#include "device/svglib/smil/tests/LayoutTestPlayer.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using layouttest::at;
using layouttest::FakeMedia;
using layouttest::LayoutTestPlayer;
using layouttest::smilDocument;

struct BoxCase {
    const char* attributes;
    float parentWidth, parentHeight;
    float x0, y0, x1, y1;
};

class RegionBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(RegionBoxTest, computesItsEdgesFromTheParentBox)
{
    const BoxCase& c = GetParam();
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument(std::string("<layout><region id='r' ") + c.attributes + "/></layout>"),
                            c.parentWidth, c.parentHeight));
    svg::SMILRegion* r = player.region("r");
    ASSERT_NE(r, nullptr);
    player.frame(0);
    EXPECT_FLOAT_EQ(r->x0, c.x0) << c.attributes;
    EXPECT_FLOAT_EQ(r->y0, c.y0) << c.attributes;
    EXPECT_FLOAT_EQ(r->x1, c.x1) << c.attributes;
    EXPECT_FLOAT_EQ(r->y1, c.y1) << c.attributes;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, RegionBoxTest,
    ::testing::Values(BoxCase{"", 1920, 1080, 0, 0, 1920, 1080},
                      // left and width win over right
                      BoxCase{"left='10' width='100' right='50'", 1000, 500, 10, 0, 110, 500},
                      BoxCase{"width='100' right='50'", 1000, 500, 850, 0, 950, 500},
                      BoxCase{"right='25%'", 800, 600, 0, 0, 600, 600},
                      // a negative width swaps the edges
                      BoxCase{"left='100' width='-50'", 1000, 500, 50, 0, 100, 500},
                      // absolute units are not set
                      BoxCase{"left='2cm'", 1000, 500, 0, 0, 1000, 500},
                      BoxCase{"left='10%' top='20px' width='50%' height='25%'", 1000, 400, 100, 20, 600, 120},
                      BoxCase{"top='10' bottom='10'", 100, 100, 0, 10, 100, 90},
                      BoxCase{"height='40' bottom='10'", 100, 100, 0, 50, 100, 90},
                      // malformed and inherited lengths are auto
                      BoxCase{"left='ten' width='inherit'", 100, 100, 0, 0, 100, 100}));

TEST(SMILRegionTest, nestedRegionsArePlacedInTheirParentsBoxAndClippedToIt)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='outer' left='100' top='50' width='200' height='100'>"
                                         "<region id='inner' left='20' top='10' width='50' height='20'/>"
                                         "<region id='beyond' left='250' width='30'/>"
                                         "</region></layout>")));
    player.frame(0);
    svg::SMILRegion* inner = player.region("inner");
    svg::SMILRegion* beyond = player.region("beyond");
    ASSERT_TRUE(inner && beyond);
    EXPECT_EQ(inner->parentRegion, player.region("outer"));
    EXPECT_FLOAT_EQ(inner->x0, 120);
    EXPECT_FLOAT_EQ(inner->y0, 60);
    EXPECT_FLOAT_EQ(inner->clipX1, 170);
    // Entirely right of the parent's clip: both clipped edges collapse onto the clip's right edge.
    EXPECT_FLOAT_EQ(beyond->x0, 350);
    EXPECT_FLOAT_EQ(beyond->clipX0, 300);
    EXPECT_FLOAT_EQ(beyond->clipX1, 300);
    EXPECT_FLOAT_EQ(beyond->clipY0, 50);
    EXPECT_FLOAT_EQ(beyond->clipY1, 150);
}

TEST(SMILRegionTest, soundLevelsMultiplyAndAnUnsetAlignmentIsInherited)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='p' soundLevel='50%' soundAlign='left'>"
                                         "<region id='c' soundLevel='50%'/>"
                                         "<region id='d' soundLevel='loud' soundAlign='right'/>"
                                         "</region></layout>")));
    player.frame(0);
    EXPECT_FLOAT_EQ(player.region("c")->effectiveSoundLevel, 0.25f);
    EXPECT_EQ(player.region("c")->effectiveSoundAlign, svg::SoundAlignLeft);
    // A level that does not read is full level.
    EXPECT_FLOAT_EQ(player.region("d")->effectiveSoundLevel, 0.5f);
    EXPECT_EQ(player.region("d")->effectiveSoundAlign, svg::SoundAlignRight);
}

struct PaintCase {
    const char* attributes;
    bool painted;
};

class RegionBackgroundTest : public ::testing::TestWithParam<PaintCase> {};

TEST_P(RegionBackgroundTest, paintsOnlyAVisibleColour)
{
    const PaintCase& c = GetParam();
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument(std::string("<layout><region id='r' left='10' top='20' width='30' "
                                                     "height='40' ") +
                                         c.attributes + "/></layout>")));
    player.frame(0);
    svg::RecordingPaintCtx ctx(200, 200);
    player.region("r")->paint(&ctx, at(0), svg::Matrix::identity, &player);
    ASSERT_EQ(ctx.calls().size(), c.painted ? 1u : 0u) << c.attributes;
    if (c.painted) {
        const auto& call = ctx.calls()[0];
        EXPECT_EQ(call.rect, (svg::Region{10, 20, 40, 60}));
        // The server lives for the call only: its type was recorded then.
        if (call.server) {
            EXPECT_EQ(call.serverType, svg::PaintServer::SOLID);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, RegionBackgroundTest,
                         ::testing::Values(PaintCase{"backgroundColor='red'", true},
                                           PaintCase{"background-color='#00ff00'", true},
                                           PaintCase{"backgroundColor='transparent'", false},
                                           PaintCase{"backgroundColor='no-such-colour'", false},
                                           PaintCase{"backgroundColor='red' backgroundOpacity='0'", false},
                                           PaintCase{"backgroundColor='red' backgroundOpacity='x'", true},
                                           PaintCase{"", false}));

TEST(SMILRegionTest, aMalformedBackgroundOpacityPaintsAtFullOpacity)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='a' backgroundOpacity='x'/>"
                                         "<region id='b' backgroundOpacity='25%'/></layout>")));
    EXPECT_FLOAT_EQ(player.region("a")->backgroundOpacity.m_oAnimated, 1.0f);
    EXPECT_FLOAT_EQ(player.region("b")->backgroundOpacity.m_oAnimated, 0.25f);
}

TEST(SMILRegionTest, showBackgroundWhenActiveNeedsMediaInTheRegionOrBelow)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(
        smilDocument("<layout><region id='outer' showBackground='whenActive' backgroundColor='blue'>"
                     "<region id='inner' regionName='inner' backgroundColor='red'/>"
                     "</region><region id='odd' showBackground='sometimes'/></layout>",
                     "<ref id='m'/>")));
    player.frame(0);
    svg::RecordingPaintCtx ctx(200, 200);
    svg::SMILRegion* outer = player.region("outer");
    svg::SMILRegion* inner = player.region("inner");
    outer->paint(&ctx, at(0), svg::Matrix::identity, &player);
    inner->paint(&ctx, at(0), svg::Matrix::identity, &player);
    EXPECT_TRUE(ctx.calls().empty()) << "an 'always' region inside an idle 'whenActive' one paints nothing";

    FakeMedia media("inner", player.element("m"), 5);
    ASSERT_TRUE(media.begin(player));
    EXPECT_EQ(outer->mediaObjects.count(&media), 1u);
    outer->paint(&ctx, at(0), svg::Matrix::identity, &player);
    inner->paint(&ctx, at(0), svg::Matrix::identity, &player);
    EXPECT_EQ(ctx.calls().size(), 2u);

    player.endMedia(&media);
    EXPECT_TRUE(outer->mediaObjects.empty());
    EXPECT_EQ(player.region("odd")->showBackground.m_oAnimated, svg::SMILRegion::Always);
}

TEST(SMILRegionTest, changingTheZIndexReSortsTheStackingOrderOnlyWhenItChanges)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='a' z-index='2'/><region id='b' z-index='1'/></layout>")));
    svg::SMILRegion* a = player.region("a");
    svg::SMILRegion* b = player.region("b");
    player.frame(0);
    ASSERT_EQ(player.displaySet.size(), 2u);
    EXPECT_EQ(*player.displaySet.begin(), b);
    a->setAttributeNS(XMLName(svg::SMIL::Z_INDEX, XMLNamespaces::SMIL), "0", at(0));
    player.frame(40);
    EXPECT_EQ(*player.displaySet.begin(), a);
    EXPECT_EQ(a->activeZIndex, 0);
    // The same value again leaves the set alone (and a value that does not read is 0).
    a->setAttributeNS(XMLName(svg::SMIL::Z_INDEX, XMLNamespaces::SMIL), "zero", at(0));
    player.frame(80);
    EXPECT_EQ(*player.displaySet.begin(), a);
    EXPECT_EQ(a->zIndex.m_oSpecified, 0);
}

TEST(SMILRegionTest, regionNameAndIdChangesTellThePlayerOnlyWhenTheyChange)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='r' regionName='main'/></layout>")));
    svg::SMILRegion* r = player.region("r");
    ASSERT_FALSE(player.layoutChanged);
    r->setAttributeNS(XMLName(svg::SMIL::REGIONNAME, XMLNamespaces::SMIL), "main", at(0));
    EXPECT_FALSE(player.layoutChanged);
    r->setAttributeNS(XMLName(XML::ID, XMLNamespaces::SMIL), "r", at(0));
    EXPECT_FALSE(player.layoutChanged);
    r->setAttributeNS(XMLName(svg::SMIL::REGIONNAME, XMLNamespaces::SMIL), "side", at(0));
    EXPECT_TRUE(player.layoutChanged);
    player.frame(0);
    EXPECT_FALSE(player.layoutChanged);
    EXPECT_EQ(player.findRegion("side"), r);
    EXPECT_EQ(player.findRegion("main"), nullptr);
    r->setAttributeNS(XMLName(XML::ID, XMLNamespaces::SMIL), "q", at(0));
    EXPECT_TRUE(player.layoutChanged);
}

TEST(SMILRegionTest, theWindowIsTheNearestTopLayoutBelowTheLayout)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='plain'/>"
                                         "<root-layout><region id='inRoot'/></root-layout>"
                                         "<topLayout id='w'><region id='inTop'><region id='deep'/></region>"
                                         "</topLayout></layout>")));
    EXPECT_EQ(player.region("plain")->windowLayout, nullptr);
    EXPECT_EQ(player.region("inRoot")->windowLayout, nullptr);
    EXPECT_EQ(player.region("inTop")->windowLayout, player.element("w"));
    EXPECT_EQ(player.region("deep")->windowLayout, player.element("w"));
}

TEST(SMILRegionTest, leavingTheTreeEndsEveryMediaObjectAndDeactivatesTheRegion)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='r' regionName='main'>"
                                         "<region id='sub' regionName='sub'/></region></layout>",
                                         "<ref id='m1'/><ref id='m2'/><ref id='m3'/>")));
    FakeMedia m1("main", player.element("m1"), 1), m2("main", player.element("m2"), 2),
        m3("sub", player.element("m3"), 3);
    for (FakeMedia* m : {&m1, &m2, &m3})
        ASSERT_TRUE(m->begin(player));
    svg::SMILRegion* r = player.region("r");
    EXPECT_EQ(r->mediaObjects.size(), 3u);
    EXPECT_EQ(player.displaySet.size(), 5u);
    // Out of the rendering tree while still in the document: removing it would free it.
    r->leaveRenderingTreeRecursive(&player, at(0));
    for (FakeMedia* m : {&m1, &m2, &m3})
        EXPECT_EQ(m->activeState, 1);
    EXPECT_EQ(r->activeState, 1);
    EXPECT_TRUE(r->mediaObjects.empty());
    EXPECT_TRUE(player.layoutChanged);
    EXPECT_EQ(r->parentRegion, nullptr);
    // Removing it now leaves the media objects as they are.
    r->parent()->removeChild(r, &player, at(0));
    for (FakeMedia* m : {&m1, &m2, &m3})
        EXPECT_EQ(m->activeState, 1);
}

TEST(SMILRegionTest, aCloneStartsInactiveWithTheSpecifiedValues)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(
        smilDocument("<layout><region id='r' regionName='n' left='5' showBackground='whenActive'/></layout>")));
    svg::SMILRegion* r = player.region("r");
    std::unique_ptr<svg::XMLElement> copy(r->duplicate(nullptr, nullptr));
    auto* c = static_cast<svg::SMILRegion*>(copy.get());
    EXPECT_EQ(c->label(), "n");
    EXPECT_EQ(c->left.m_oAnimated, (svg::LengthSpec{5, svg::LengthSpec::UnitUser}));
    EXPECT_EQ(c->showBackground.m_oAnimated, svg::SMILRegion::WhenActive);
    EXPECT_EQ(c->activeState, 1);
    EXPECT_EQ(c->parentRegion, nullptr);
    EXPECT_FLOAT_EQ(c->x1, 0);
}

// --- registration points ---

struct RegPointCase {
    const char* name;
    const char* regionRegPoint;
    int32_t regionMediaAlign;
    int32_t regionRegAlign;
    int32_t mediaAlign;
    const char* regPoint;
    int32_t regAlign;
    float x, y;
    int32_t align;
};

class RegPointTest : public ::testing::TestWithParam<RegPointCase> {};

TEST_P(RegPointTest, placesThePointAndChoosesTheAlignment)
{
    const RegPointCase& c = GetParam();
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='r' width='200' height='100'/>"
                                         "<regPoint id='p' left='20' top='10%'/>"
                                         "<regPoint id='q' top='-10%' bottom='10' regAlign='bottomMid'/>"
                                         "<region id='holder'><regPoint id='nested' left='50'/></region>"
                                         "</layout><regPoint id='outside' left='20'/>")));
    player.frame(0);
    float x = -1, y = -1;
    int32_t align = -1;
    player.region("r")->calcRegPoint(&player, at(0), c.regionMediaAlign, c.regionRegPoint, c.regionRegAlign,
                                     c.mediaAlign, c.regPoint, c.regAlign, x, y, align);
    EXPECT_FLOAT_EQ(x, c.x) << c.name;
    EXPECT_FLOAT_EQ(y, c.y) << c.name;
    EXPECT_EQ(align, c.align) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Points, RegPointTest,
    ::testing::Values(
        RegPointCase{"keyword", "", 0, 0, 0, "bottomRight", 0, 200, 100, svg::AlignTopLeft},
        RegPointCase{"mediaAlign alone", "", 0, 0, svg::AlignCenter, "", 0, 100, 50, svg::AlignCenter},
        RegPointCase{"named element", "", 0, 0, 0, "p", 0, 20, 10, svg::AlignTopLeft},
        RegPointCase{"negative percent falls to bottom", "", 0, 0, 0, "q", 0, 0, 90, svg::AlignBottomMid},
        RegPointCase{"own regAlign beats the element's", "", 0, 0, 0, "q", svg::AlignCenter, 0, 90,
                     svg::AlignCenter},
        RegPointCase{"unknown id", "", svg::AlignCenter, svg::AlignTopRight, 0, "nobody", 0, 0, 0,
                     svg::AlignTopRight},
        RegPointCase{"outside the layout", "", 0, 0, 0, "outside", 0, 0, 0, svg::AlignTopLeft},
        RegPointCase{"not a child of the layout", "", 0, 0, 0, "nested", 0, 0, 0, svg::AlignTopLeft},
        RegPointCase{"region's regPoint", "topRight", 0, svg::AlignMidLeft, 0, "", 0, 200, 0, svg::AlignMidLeft},
        RegPointCase{"no region: centre", "center", svg::AlignCenter, 0, 0, "", 0, 100, 50, svg::AlignCenter},
        RegPointCase{"region mediaAlign", "", svg::AlignBottomMid, 0, 0, "", 0, 100, 100, svg::AlignBottomMid},
        RegPointCase{"nothing", "", 0, 0, 0, "", 0, 0, 0, svg::AlignTopLeft}));

} // namespace
