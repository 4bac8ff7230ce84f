/*
 * Drives media objects by hand through begin, region change, restart and removal, and checks where
 * they end up in the layout and what a brush paints. A test loads a small document through the
 * fixture, takes the brush out of it and calls notifyBegin itself, since the test player runs no
 * timeline. After that, player.frame picks up changes to the region attribute and brings the
 * position up to date, so it has to come before painting. Results are read from the sets the
 * player and its regions share: displaySet on the player and mediaObjects on the region. Painting
 * goes to a recording context, whose calls are compared as text and boxes.
 */
#include "device/svglib/smil/MediaObject.h"

#include "LayoutTestPlayer.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/smil/Brush.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using layouttest::at;
using layouttest::LayoutTestPlayer;
using layouttest::smilDocument;

// Two open regions, one region in a window that is not shown.
const char* const kLayout = "<layout><root-layout width='800' height='600'/>"
                            "<region id='a' left='0' top='0' width='400' height='300'/>"
                            "<region id='b' regionName='second' left='400' top='300' width='400' height='300' "
                            "backgroundColor='blue' backgroundOpacity='0.5'/>"
                            "<topLayout><region id='t' width='100' height='100'/></topLayout></layout>";

// Google Test builds a new fixture for each test, so the player and its region tables start out
// fresh and nothing carries over between parameter cases.
class MediaObjectTest : public ::testing::Test {
protected:
    // The attributes are pasted into the tag as they are, so their values need single quotes like
    // the rest of the document. ASSERT macros can't be used in a function that returns a value; a
    // failure here therefore ends in a null result, and callers must ASSERT the pointer before
    // using it.
    svg::Brush* load(const std::string& brushAttributes)
    {
        EXPECT_TRUE(player.load(smilDocument(kLayout, "<brush id='m' " + brushAttributes + "/>"), 800, 600));
        auto* brush = dynamic_cast<svg::Brush*>(player.element("m"));
        EXPECT_TRUE(brush) << "the factory makes brushes";
        return brush;
    }
    // Takes the xml id, not the regionName: the region called 'second' is asked for as "b". An id
    // that names no region also gives false, so ids used with EXPECT_FALSE must match kLayout
    // exactly.
    bool inRegion(svg::MediaObject* m, const char* id)
    {
        svg::SMILRegion* r = player.region(id);
        return r && r->mediaObjects.count(m) == 1;
    }
    bool displayed(svg::MediaObject* m) { return player.displaySet.count(m) == 1; }
    LayoutTestPlayer player;
};

// One row holds the attribute text and the values expected straight after parsing, before any
// begin or animation.
struct AttributeCase {
    const char* attributes;
    int erase, strip, sensitivity;
    bool sensitivityInherited;
    float opacity, backgroundOpacity;
};

class MediaObjectAttributeTest : public MediaObjectTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(MediaObjectAttributeTest, theMediaAttributesReadAsTheirRulesSay)
{
    const AttributeCase& c = GetParam();
    svg::Brush* m = load(c.attributes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->eraseNever, c.erase) << c.attributes;
    EXPECT_EQ(m->mediaRepeatStrip, c.strip) << c.attributes;
    EXPECT_EQ(m->sensitivity.m_oSpecified, c.sensitivity) << c.attributes;
    EXPECT_EQ(m->sensitivity.m_bSpecifiedInherit, c.sensitivityInherited) << c.attributes;
    // Nothing has animated yet, so the animated side must already mirror the specified side, for
    // the inherit flag here and for the opacity below.
    EXPECT_EQ(m->sensitivity.m_bAnimatedInherit, c.sensitivityInherited) << c.attributes;
    EXPECT_FLOAT_EQ(m->mediaOpacity.m_oSpecified, c.opacity) << c.attributes;
    EXPECT_FLOAT_EQ(m->mediaOpacity.m_oAnimated, c.opacity) << c.attributes;
    EXPECT_FLOAT_EQ(m->mediaBackgroundOpacity.m_oSpecified, c.backgroundOpacity) << c.attributes;
    EXPECT_TRUE(m->staticMedia);
}

// Keywords match exactly and case counts: 'STRIP' reads as 0 where 'strip' reads as 1. Empty or
// unparsable values fall back to the defaults, so mediaOpacity='half' gives 1, and
// sensitivity='30%' gives the same 0 as no attribute at all.
INSTANTIATE_TEST_SUITE_P(
    Attributes, MediaObjectAttributeTest,
    ::testing::Values(AttributeCase{"", 0, 0, 0, false, 1, 1},
                      AttributeCase{"erase='never' mediaRepeat='strip'", 1, 1, 0, false, 1, 1},
                      AttributeCase{"erase='whenDone' mediaRepeat='preserve'", 0, 0, 0, false, 1, 1},
                      AttributeCase{"erase='' mediaRepeat='STRIP'", 0, 0, 0, false, 1, 1},
                      AttributeCase{"sensitivity='transparent'", 0, 0, 1, false, 1, 1},
                      AttributeCase{"sensitivity=''", 0, 0, 0, false, 1, 1},
                      AttributeCase{"sensitivity='inherit'", 0, 0, 0, true, 1, 1},
                      AttributeCase{"sensitivity='30%'", 0, 0, 0, false, 1, 1},
                      AttributeCase{"mediaOpacity='0.5' mediaBackgroundOpacity='0.25'", 0, 0, 0, false, 0.5f, 0.25f},
                      AttributeCase{"mediaOpacity='half' mediaBackgroundOpacity='x'", 0, 0, 0, false, 1, 1}));

// Compares addresses rather than values, so a lookup that returned a copy or another field with an
// equal value would fail. "left" comes from the layout record the media object carries itself, and
// "color" from the brush.
TEST_F(MediaObjectTest, theAnimationTargetsAreTheMediaValuesThenTheLayoutRecordsThenTheColour)
{
    svg::Brush* m = load("");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->findTarget("region"), &m->region);
    EXPECT_EQ(m->findTarget("sensitivity"), &m->sensitivity);
    EXPECT_EQ(m->findTarget("mediaOpacity"), &m->mediaOpacity);
    EXPECT_EQ(m->findTarget("mediaBackgroundOpacity"), &m->mediaBackgroundOpacity);
    EXPECT_EQ(m->findTarget("color"), &m->color);
    EXPECT_EQ(m->findTarget("left"), &m->left);
    EXPECT_EQ(m->label(), "m");
}

TEST_F(MediaObjectTest, aBeginShowsTheMediaInTheRegionItNamesAndRemovalWithdrawsIt)
{
    // 'second' is the regionName of the region whose id is 'b', so this begin resolves by name and
    // not by id.
    svg::Brush* m = load("region='second'");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->notifyBegin(at(1000), &player, false, false));
    EXPECT_EQ(m->parentRegion, player.region("b")) << "by regionName";
    // Holds the name as the attribute gave it, not the id of the region that was found.
    EXPECT_EQ(m->currentRegionName, "second");
    EXPECT_TRUE(inRegion(m, "b"));
    EXPECT_TRUE(displayed(m));
    EXPECT_EQ(m->activationTime, 1000);
    m->notifyRemove(&player);
    EXPECT_FALSE(inRegion(m, "b"));
    EXPECT_FALSE(displayed(m));
    EXPECT_EQ(m->parentRegion, nullptr);
    EXPECT_EQ(m->activeState, 1);
    // Removing again: nothing to withdraw, the link stays cleared.
    m->notifyRemove(&player);
    EXPECT_EQ(m->parentRegion, nullptr);
}

// The flags are passed to notifyBegin in this order, late before freeze; shown is both its
// expected result and the expected membership in displaySet.
struct LateCase {
    bool late, freeze, shown;
};

class MediaObjectLateTest : public MediaObjectTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(MediaObjectLateTest, aLateBeginShowsOnlyWhatFreezes)
{
    svg::Brush* m = load("region='a'");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->notifyBegin(at(0), &player, GetParam().late, GetParam().freeze), GetParam().shown);
    EXPECT_EQ(displayed(m), GetParam().shown);
}

// All four combinations are covered, and late without freeze is the one that shows nothing.
INSTANTIATE_TEST_SUITE_P(Begins, MediaObjectLateTest,
                         ::testing::Values(LateCase{false, false, true}, LateCase{true, false, false},
                                           LateCase{true, true, true}, LateCase{false, true, true}));

// Region 't' sits in the topLayout window. The begin must report false and also leave both sets
// untouched, so no later step finds a half-entered record.
TEST_F(MediaObjectTest, aRegionInAWindowThatIsNotShownShowsNothingAtBegin)
{
    svg::Brush* m = load("region='t'");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->notifyBegin(at(0), &player, false, false));
    EXPECT_FALSE(displayed(m));
    EXPECT_FALSE(inRegion(m, "t"));
}

TEST_F(MediaObjectTest, anAnimatedRegionMovesTheMediaAtTheFirstFrameItDiffers)
{
    svg::Brush* m = load("region='a'");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->notifyBegin(at(0), &player, false, false));
    // The region name has not changed yet, so this frame must leave the media where it is.
    player.frame(40);
    EXPECT_TRUE(inRegion(m, "a"));
    // Stands in for an animation of the region attribute. Setting the value moves nothing by
    // itself; the next frame compares and acts.
    m->region.setSpecifiedValue("second");
    player.frame(80);
    EXPECT_FALSE(inRegion(m, "a"));
    EXPECT_TRUE(inRegion(m, "b"));
    EXPECT_TRUE(displayed(m));
    EXPECT_EQ(m->parentRegion, player.region("b"));
    EXPECT_EQ(m->currentRegionName, "second");
    EXPECT_EQ(m->activationTime, 80) << "re-activated at the time of the move";
}

// Unlike a begin in 't', the media is already shown here, so the move has to take it out of 'a'
// and out of displaySet. The new name is recorded although no region took the media.
TEST_F(MediaObjectTest, aMoveIntoAWindowThatIsNotShownWithdrawsTheMediaAsABeginWould)
{
    svg::Brush* m = load("region='a'");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->notifyBegin(at(0), &player, false, false));
    m->region.setSpecifiedValue("t");
    player.frame(40);
    EXPECT_FALSE(inRegion(m, "a"));
    EXPECT_FALSE(inRegion(m, "t")) << "media never appears in a region whose window is not shown";
    EXPECT_FALSE(displayed(m));
    EXPECT_EQ(m->activeState, 1);
    EXPECT_EQ(m->currentRegionName, "t");
}

// A media object that counts what it is told.
class CountingBrush : public svg::Brush {
public:
    // Built with an empty attribute map, so a test has to set the region by hand before the begin.
    CountingBrush(svg::XMLElement* parent, svg::XMLDocument* document) : Brush(parent, XMLAttributeMap(), document)
    {
    }
    // Neither override calls the base class, so the counters are the sole effect of these
    // notifications.
    void notifyVisible(svg::SMILPlayer*) override { ++visible; }
    void notifyInvisible(svg::SMILPlayer*) override { ++invisible; }
    int visible = 0, invisible = 0;
};

// Follows the counters through one life: the begin makes visible 1, the move to 'second' leaves it
// at 1, the restart makes invisible 1 while the media stays displayed, and the removal makes
// invisible 2 and clears the display.
TEST_F(MediaObjectTest, onlyABeginTellsTheMediaItIsVisibleAndRestartsCloseItWithoutWithdrawing)
{
    ASSERT_TRUE(player.load(smilDocument(kLayout), 800, 600));
    // Lives on the stack and is not part of the loaded document. It goes away before the fixture's
    // player does, so the removal at the end must take it out of the player's tables.
    CountingBrush m(nullptr, &player);
    m.region.setSpecifiedValue("a");
    ASSERT_TRUE(m.notifyBegin(at(0), &player, false, false));
    EXPECT_EQ(m.visible, 1);
    m.region.setSpecifiedValue("second");
    // Calls the frame step's per-record function directly for this one object, in place of
    // player.frame.
    m.applyAnimationAfter(at(40), &player);
    EXPECT_TRUE(inRegion(&m, "b"));
    EXPECT_EQ(m.visible, 1) << "a move does not tell";
    m.notifyParentRestart(&player);
    EXPECT_EQ(m.invisible, 1);
    EXPECT_TRUE(displayed(&m)) << "the sub-region keeps its state";
    m.notifyRemove(&player);
    EXPECT_EQ(m.invisible, 2);
    EXPECT_FALSE(displayed(&m));
}

// ---- brush painting ----------------------------------------------------------------------------

// Keeps the colour and opacity of every solid fill (the recorded server lives only during the call).
class ColourRecorder : public svg::RecordingPaintCtx {
public:
    ColourRecorder() : RecordingPaintCtx(800, 600) {}
    void fillSolidRect(int x1, int y1, int x2, int y2, const svg::PaintServer& server, float opacity,
                       const std::string& label, svg::PaintCtx::CompositeOperation op) override
    {
        note(server.color, opacity);
        rects.push_back(svg::Region{x1, y1, x2, y2});
        RecordingPaintCtx::fillSolidRect(x1, y1, x2, y2, server, opacity, label, op);
    }
    void fillAndStroke(const svg::Matrix& ctm, const svg::PathSpec& path, const svg::Properties::PaintParams& params,
                       float opacity, const svg::ClipList& clips, bool unclipped) override
    {
        // The two opacities are multiplied, so a fill through this path is noted in the same form
        // as a solid rectangle with a single opacity.
        note(params.fill.color, params.fillOpacity * opacity);
        RecordingPaintCtx::fillAndStroke(ctm, path, params, opacity, clips, unclipped);
    }
    void note(const svg::ColorSpec& c, float opacity)
    {
        char text[64];
        // Adding 0.5 rounds to the nearest integer. Without it, a component stored slightly below
        // 128/255 would be cut to 127 and miss the expected "0,128,0". %g drops trailing zeros,
        // which gives "@1" and "@0.5".
        std::snprintf(text, sizeof text, "%d,%d,%d@%g", int(c[0] * 255 + 0.5f), int(c[1] * 255 + 0.5f),
                      int(c[2] * 255 + 0.5f), opacity);
        fills.push_back(text);
    }
    std::vector<std::string> fills;
    std::vector<svg::Region> rects;
};

// An empty list of fills means that nothing may be painted.
struct PaintCase {
    const char* attributes;
    std::vector<std::string> fills; // colours of the fills in order, "r,g,b@opacity"
};

class BrushPaintTest : public MediaObjectTest, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(BrushPaintTest, theBrushFillsItsBoxWithItsColourAtMediaOpacity)
{
    svg::Brush* m = load(std::string("region='second' left='10' top='20' width='30' height='40' ") +
                         GetParam().attributes);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->notifyBegin(at(0), &player, false, false));
    // Brings the layout up to date at the begin time; the position checks and the paint below rely
    // on it.
    player.frame(0);
    // Region 'b' starts at 400,300 and the brush is offset by 10,20 inside it, hence 410,320.
    // Adding the size of 30 by 40 gives the far corner 440,360 used below.
    EXPECT_FLOAT_EQ(m->x0, 410);
    EXPECT_FLOAT_EQ(m->y0, 320);
    ColourRecorder ctx;
    m->paint(&ctx, at(0), svg::Matrix(), &player);
    // Equal counts show that each recorded call went through one of the two overrides, so no clip,
    // image or text call slipped in.
    EXPECT_EQ(ctx.calls().size(), ctx.fills.size()) << "fills only";
    EXPECT_EQ(ctx.fills, GetParam().fills) << GetParam().attributes;
    for (const auto& call : ctx.calls()) {
        if (call.op == "fillSolidRect") {
            EXPECT_EQ(call.rect, (svg::Region{410, 320, 440, 360})) << "the box of the brush and its sub-region";
        }
    }
}

// The brush's own background comes first and ignores mediaOpacity: it stays at 1 while the red is
// at 0.5. At mediaOpacity 0 even the background is left out. The blue of region 'b' appears in no
// row, because the paint call covers the brush and its sub-region and not the region behind them.
INSTANTIATE_TEST_SUITE_P(
    Colours, BrushPaintTest,
    ::testing::Values(PaintCase{"", {}}, PaintCase{"mediaOpacity='0.5'", {}},
                      PaintCase{"color='red'", {"255,0,0@1"}},
                      PaintCase{"color='red' mediaOpacity='0.5' backgroundColor='green'", {"0,128,0@1", "255,0,0@0.5"}},
                      PaintCase{"color='red' mediaOpacity='0' backgroundColor='green'", {}},
                      PaintCase{"color='transparent'", {}}, PaintCase{"color='no-such-colour'", {}}));

// A profiling run names the brush and its media object in the fill's label; other runs pass none.
TEST_F(MediaObjectTest, withProfilingTheBrushFillNamesTheBrush)
{
    svg::Brush* m = load("region='a' color='red'");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->notifyBegin(at(0), &player, false, false));
    player.frame(0);
    const int32_t saved = svg::SVG::ms_oProfiling.level;
    for (int32_t level : {0, 1}) {
        svg::SVG::ms_oProfiling.level = level;
        svg::RecordingPaintCtx ctx(800, 600);
        m->paint(&ctx, at(0), svg::Matrix(), &player);
        // The level is static and shared by the whole process. It is put back before the
        // assertions, since a failing ASSERT returns at once and would leave the changed level to
        // later tests.
        svg::SVG::ms_oProfiling.level = saved;
        ASSERT_EQ(ctx.calls().size(), 1u);
        EXPECT_EQ(ctx.calls()[0].op, "fillSolidRect");
        EXPECT_EQ(ctx.calls()[0].label, level ? "Viewport fill for Brush(m) on m" : "");
    }
}

TEST_F(MediaObjectTest, aCloneOfABrushStartsFromItsSpecifiedColour)
{
    svg::Brush* m = load("color='red'");
    ASSERT_TRUE(m);
    // Makes the animated colour differ from the specified one, so the checks can tell which of
    // them the clone took: red gives components 1 and 0, blue would give 0 and 1.
    m->color.m_oAnimated.parse("blue");
    // The copy is made without a parent, so the test owns it and the unique_ptr frees it.
    std::unique_ptr<svg::XMLElement> copy(m->duplicate(nullptr, &player));
    auto* clone = dynamic_cast<svg::Brush*>(copy.get());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->color.m_oAnimated.state, svg::TransparentColorSpec::Color);
    EXPECT_FLOAT_EQ(clone->color.m_oAnimated.color[0], 1);
    EXPECT_FLOAT_EQ(clone->color.m_oAnimated.color[2], 0);
    // The clone must come out as media that has not begun: inactive, linked to no region and with
    // no region name recorded.
    EXPECT_EQ(clone->activeState, 1);
    EXPECT_EQ(clone->parentRegion, nullptr);
    EXPECT_TRUE(clone->currentRegionName.empty());
    EXPECT_TRUE(clone->staticMedia);
}

} // namespace
