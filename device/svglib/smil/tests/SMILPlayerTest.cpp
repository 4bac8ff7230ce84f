/*
 * Checks how the player files regions by name, opens the regions of a single window and stacks
 * regions and media objects. Each test loads a small document into a LayoutTestPlayer and reads
 * the player's public state directly, without comparing pixels; a FakeMedia takes the place of a
 * playing media object and is begun by hand at a chosen time. Active members are held in two sets,
 * displaySet in stacking order from bottom to top and animationSet beside it. An edit to the
 * layout only raises layoutChanged, and the rebuild comes with the next frame(), so tests that
 * edit the tree play a frame before they look at the rebuilt state.
 */
#include "device/svglib/smil/SMILPlayer.h"

#include "device/svglib/smil/TopRootLayout.h"
#include "device/svglib/smil/tests/LayoutTestPlayer.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using layouttest::at;
using layouttest::FakeMedia;
using layouttest::LayoutTestPlayer;
using layouttest::smilDocument;

// Lists the display set from bottom to top. Media objects appear under the name of their region,
// so two in the same region give equal strings; a test that must tell them apart has to compare
// pointers as well.
std::vector<std::string> displayed(const LayoutTestPlayer& player)
{
    std::vector<std::string> out;
    for (const svg::SMILPlayer::Region* r : player.displaySet)
        out.push_back(r->hasMedia() ? "media:" + r->mediaRegionName() : r->label());
    return out;
}

// Names and ids share one lookup. With the name main given twice, the first region is found, but
// the second is open all the same. The region with neither name nor id can't be reached by an
// empty name, yet it counts among the six open ones.
TEST(SMILPlayerTest, findsRegionsByNameFirstThenById)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='one' regionName='main'/>"
                                         "<region id='two' regionName='main'/>"
                                         "<region id='b' regionName='a'/>"
                                         "<region id='plain'/><region id='plain2'/><region/></layout>")));
    EXPECT_EQ(player.findRegion("main"), player.region("one")) << "the first in document order";
    EXPECT_EQ(player.findRegion("a"), player.region("b"));
    EXPECT_EQ(player.findRegion("b"), nullptr) << "a region with a regionName is never filed by id";
    EXPECT_EQ(player.findRegion("plain"), player.region("plain"));
    EXPECT_EQ(player.findRegion(""), nullptr);
    EXPECT_EQ(player.findRegion("nothing"), nullptr);
    // Every region is open without a root-layout, the nameless one too.
    EXPECT_EQ(player.displaySet.size(), 6u);
}

struct WindowCase {
    const char* name;
    const char* layout;
    std::vector<std::string> open; // labels of the open regions, in document order
    int rootLayoutKind;            // 0: none
};

class SMILPlayerWindowTest : public ::testing::TestWithParam<WindowCase> {};

// Loading alone must choose the window and open its regions. The documents have no media objects,
// so both sets have to be exactly as large as the list of open regions.
TEST_P(SMILPlayerWindowTest, opensTheRegionsOfOneWindow)
{
    const WindowCase& c = GetParam();
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument(c.layout)));
    std::vector<std::string> open;
    for (const auto& [name, region] : player.regionsByName) {
        (void)name;
        if (region->isOpen)
            open.push_back(region->label());
    }
    // Sorted by label so that the result does not depend on how regionsByName orders its entries;
    // the expected lists must be in label order too.
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open, c.open) << c.name;
    EXPECT_EQ(player.rootLayout ? player.rootLayout->kind() : 0, c.rootLayoutKind) << c.name;
    // Open regions are active and displayed, closed ones neither.
    EXPECT_EQ(player.displaySet.size(), c.open.size()) << c.name;
    EXPECT_EQ(player.animationSet.size(), c.open.size()) << c.name;
}

// A root-layout claims the regions outside any topLayout, so t1 stays closed. Without one, the
// first topLayout wins and everything outside it stays closed, including c. With no window element
// all regions open. A layout of a foreign type is skipped as a whole, and a later basic layout is
// used in its place.
INSTANTIATE_TEST_SUITE_P(
    Windows, SMILPlayerWindowTest,
    ::testing::Values(
        WindowCase{"root-layout and topLayout",
                   "<layout><root-layout width='100'/><region regionName='r1'/>"
                   "<topLayout><region regionName='t1'/></topLayout></layout>",
                   {"r1"},
                   svg::SMIL_ROOT_LAYOUT},
        WindowCase{"two topLayouts",
                   "<layout><topLayout><region regionName='a'/></topLayout>"
                   "<topLayout><region regionName='b'/></topLayout><region regionName='c'/></layout>",
                   {"a"},
                   svg::SMIL_TOP_LAYOUT},
        WindowCase{"no window element", "<layout><region regionName='x'/><region regionName='y'/></layout>", {"x", "y"},
                   0},
        WindowCase{"a layout of another type",
                   "<layout type='text/css'><region regionName='x'/></layout>", {}, 0},
        WindowCase{"the basic layout after another one",
                   "<layout type='text/css'><region regionName='x'/></layout>"
                   "<layout type='text/smil-basic-layout'><region regionName='y'/></layout>",
                   {"y"},
                   0}));

TEST(SMILPlayerTest, aMediaObjectInAClosedWindowIsNeverDisplayed)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><root-layout/><topLayout><region regionName='t'/></topLayout>"
                                         "</layout>",
                                         "<ref id='m'/>")));
    FakeMedia m("t", player.element("m"));
    // The region t exists, but its topLayout lost to the root-layout. The media object then stays
    // inactive and does not move to the root box.
    EXPECT_FALSE(m.begin(player));
    EXPECT_EQ(m.activeState, 1);
    EXPECT_TRUE(player.displaySet.empty());
    // Without a region it plays in the root box.
    FakeMedia loose("nowhere", player.element("m"));
    EXPECT_TRUE(loose.begin(player));
    EXPECT_EQ(loose.parentRegion, nullptr);
}

TEST(SMILPlayerTest, stacksByHierarchyThenZIndexThenBeginThenDocumentOrder)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region regionName='low' z-index='5'/>"
                                         "<region regionName='mid' z-index='3'/></layout>",
                                         "<ref id='a'/><ref id='b'/><ref id='c'/><ref id='d'/>")));
    // Equal z-index in one region: the later begin is above; equal begins: later in document order.
    FakeMedia a("low", player.element("a"), 10), b("low", player.element("b"), 20);
    FakeMedia c("low", player.element("c"), 20), d("mid", player.element("d"), 0);
    d.zIndex.setSpecifiedValue("100"); // compared through its region: 3 against 5
    // Begun in an order unlike the expected stacking, so that the order of the calls can't produce
    // the right result by accident.
    for (FakeMedia* m : {&c, &b, &a, &d})
        ASSERT_TRUE(m->begin(player));
    EXPECT_EQ(displayed(player),
              (std::vector<std::string>{"mid", "media:mid", "low", "media:low", "media:low", "media:low"}));
    // The labels of a, b and c are all the same, so their order is checked by address: a began at
    // 10 and lies lowest, then b and c, both from 20.
    std::vector<const svg::SMILPlayer::Region*> order(player.displaySet.begin(), player.displaySet.end());
    EXPECT_EQ(order[3], &a);
    EXPECT_EQ(order[4], &b);
    EXPECT_EQ(order[5], &c);
    // Activation order follows the calls.
    EXPECT_LT(c.activationOrder, b.activationOrder);
    EXPECT_LT(a.activationOrder, d.activationOrder);
}

// After the rename the region is filed under other, and the media object still asks for main. The
// rebuild has to look the region up again and move the object to the root box without ending it.
TEST(SMILPlayerTest, rebuildingTheLayoutKeepsTheActiveMediaObjects)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><region id='r' regionName='main'/></layout>", "<ref id='m'/>")));
    FakeMedia m("main", player.element("m"), 7);
    ASSERT_TRUE(m.begin(player));
    svg::SMILRegion* r = player.region("r");
    r->setAttributeNS(XMLName(svg::SMIL::REGIONNAME, XMLNamespaces::SMIL), "other", at(0));
    // The attribute change only marks the layout; the sets are rebuilt in the frame that follows.
    ASSERT_TRUE(player.layoutChanged);
    player.frame(0);
    EXPECT_EQ(m.activeState, 0);
    EXPECT_EQ(m.parentRegion, nullptr) << "its region name no longer finds a region";
    // The begin time survives the rebuild. If it were reset, the object would change its place
    // among others of equal z-index.
    EXPECT_EQ(m.activationTime, 7);
    EXPECT_TRUE(r->mediaObjects.empty());
    EXPECT_EQ(player.displaySet.size(), 2u);
    // Regions are activated again before media objects, so the object gets the higher number
    // although it was active all along.
    EXPECT_GT(m.activationOrder, r->activationOrder);
}

TEST(SMILPlayerTest, activatingAnActiveRegionRestacksItButKeepsItsActivationOrder)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout/>", "<ref id='a'/><ref id='b'/>")));
    FakeMedia a("", player.element("a"), 10), b("", player.element("b"), 20);
    ASSERT_TRUE(a.begin(player));
    ASSERT_TRUE(b.begin(player));
    const uint64_t order = a.activationOrder;
    // The new time of 30 lifts a above b, which began at 20. The activationOrder must stay as
    // saved, because a never became inactive.
    player.activate(&a, 30, player.element("a"));
    EXPECT_EQ(a.activationOrder, order);
    EXPECT_EQ(*player.displaySet.rbegin(), &a);
    player.deactivate(&a);
    // An order of 0 marks a member that is not active, and the reference to the activating element
    // is dropped with it.
    EXPECT_EQ(a.activationOrder, 0u);
    EXPECT_EQ(a.activatingElement, nullptr);
    EXPECT_EQ(player.animationSet.size(), 1u);
    player.endMedia(&a); // already inactive: nothing happens
    EXPECT_EQ(player.displaySet.size(), 1u);
}

// --- root-layout and topLayout ---

struct SizeCase {
    const char* width;
    bool isNumber;
    // Expected to be 0 whenever isNumber is false, so an unreadable size leaves no stray number
    // behind.
    float value;
};

class TopRootLayoutSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Height and colour on the same element are checked in every case, so a width that can't be read
// must not spoil the attributes beside it.
TEST_P(TopRootLayoutSizeTest, readsANumberOrLeavesAuto)
{
    const SizeCase& c = GetParam();
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument(std::string("<layout><root-layout width='") + c.width +
                                         "' height='720' backgroundColor='red'/></layout>")));
    ASSERT_NE(player.rootLayout, nullptr);
    EXPECT_EQ(player.rootLayout->width.m_oSpecified.isNumber, c.isNumber) << c.width;
    EXPECT_FLOAT_EQ(player.rootLayout->width.m_oSpecified.value, c.value) << c.width;
    EXPECT_TRUE(player.rootLayout->height.m_oSpecified.isNumber);
    EXPECT_EQ(player.rootLayout->backgroundColor.m_oSpecified.state, svg::TransparentColorSpec::Color);
}

// Blanks around a number are accepted; an empty value and an unknown word are treated like auto.
INSTANTIATE_TEST_SUITE_P(Sizes, TopRootLayoutSizeTest,
                         ::testing::Values(SizeCase{"1280", true, 1280}, SizeCase{"auto", false, 0},
                                           SizeCase{"", false, 0}, SizeCase{"wide", false, 0},
                                           SizeCase{" 640 ", true, 640}));

// The tree walks reach only elements that carry the rendering-tree flag: without it, a removed
// window element would stay the player's root layout after it was freed.
TEST(TopRootLayoutTest, enteringOrLeavingTellsThePlayerAndARemovedWindowIsLetGo)
{
    LayoutTestPlayer player;
    ASSERT_TRUE(player.load(smilDocument("<layout><topLayout id='t' backgroundOpacity='oops'/></layout>")));
    ASSERT_NE(player.rootLayout, nullptr);
    auto* t = static_cast<svg::TopRootLayout*>(player.element("t"));
    ASSERT_NE(t, nullptr);
    // The unreadable opacity leaves the default of 1, fully opaque.
    EXPECT_FLOAT_EQ(t->backgroundOpacity.m_oAnimated, 1.0f);
    // Animation targets are found by attribute name, and the hyphenated spelling reaches the same
    // member as backgroundColor.
    EXPECT_EQ(t->findTarget("background-color"), &t->backgroundColor);
    EXPECT_EQ(t->findTarget("height"), &t->height);
    // Loading has already built the layout and cleared the mark, so the flag seen after the
    // removal comes from the removal alone.
    EXPECT_FALSE(player.layoutChanged);
    EXPECT_TRUE(t->inRenderingTree());
    // The element is not touched after this call, since the removal may free it; from here on only
    // the player is examined.
    t->parent()->removeChild(t, &player, at(0));
    EXPECT_TRUE(player.layoutChanged);
    EXPECT_EQ(player.rootLayout, nullptr) << "let go at once, before the next rebuild";
    // The rebuild finds no window element any more and must not bring the old one back.
    player.frame(0);
    EXPECT_EQ(player.rootLayout, nullptr);
}

} // namespace
