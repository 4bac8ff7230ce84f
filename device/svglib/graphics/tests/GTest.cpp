/*
 * Loads small SVG and SMIL documents and checks how groups, defs and layout elements take part in
 * the tree walk, in property inheritance and in the player's layout. The group and defs tests open
 * markup through a shared fixture, run a frame where the walk or painting matters, and then read
 * the recorded drawing operations, boxes or property sets. The layout tests either build a single
 * element through the factory or load a whole document into a test player and watch its
 * layoutChanged flag. Times passed to at() grow along a test as its tree is changed.
 */
#include "device/svglib/graphics/G.h"

#include "device/svglib/graphics/Defs.h"
#include "device/svglib/graphics/Layout.h"
#include "device/svglib/graphics/tests/StructureFixture.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/tests/LayoutTestPlayer.h"

namespace {

using namespace svg;
using namespace svg::structuretest;

class GTest : public StructureFixture {};

// Pairs the attributes put on the group with whether the walk should enter it.
struct DescendCase {
    const char* attributes;
    bool descends;
};

// WithParamInterface is used because the fixture already brings the Test base, which TestWithParam
// would add a second time.
class GDescendTest : public GTest, public ::testing::WithParamInterface<DescendCase> {};

TEST_P(GDescendTest, entersItsChildrenOnlyWhileVisible)
{
    // The child sets its own visibility, so a hidden group cannot hide it by inheritance. Its
    // frame then tells only whether the walk got there.
    open(std::string("<g id='g' ") + GetParam().attributes + "><rect id='r' width='10' height='10' visibility='visible'/></g>");
    frame(0);
    EXPECT_EQ(el("g")->descend(at(0)), GetParam().descends);
    // The walk reaches the child exactly when the group descends: only then is it updated.
    EXPECT_EQ(el("r")->graphic()->frame().visible, GetParam().descends);
}

// Display none, zero opacity and a failed language test cut off the whole subtree. A hidden group
// is still entered, since a child may turn visibility on again.
INSTANTIATE_TEST_SUITE_P(Table, GDescendTest,
                         ::testing::Values(DescendCase{"", true}, DescendCase{"display='none'", false},
                                           DescendCase{"opacity='0'", false},
                                           DescendCase{"visibility='hidden'", true},
                                           DescendCase{"systemLanguage='xx'", false},
                                           DescendCase{"opacity='0.5'", true}));

TEST_F(GTest, drawsNothingItselfAndItsChildrenPaintInTheWalk)
{
    open("<g id='g' fill='blue'><rect width='10' height='10'/><circle r='4'/></g>");
    frame(0);
    EXPECT_EQ(ops().size(), 2u);
    // Drops the calls of the frame, so that what follows can come only from painting the group
    // itself.
    ctx.clearCalls();
    el("g")->graphic()->paintWithOpacity(&ctx, nullptr, at(0), 1);
    EXPECT_TRUE(ctx.calls().empty());
}

TEST_F(GTest, itsBoxIsTheUnionOfTheShownChildrensBoxesUnderTheirTransforms)
{
    // The shown children cover 10..20 in both directions and, after the translation, 50..55 by
    // 60..65. Their union is (10, 10) to (55, 65). The two large rectangles would reach 500 if
    // they were counted by mistake.
    open("<g id='g'><rect x='10' y='10' width='10' height='10'/>"
         "<rect width='5' height='5' transform='translate(50 60)'/>"
         "<rect width='500' height='500' display='none'/>"
         "<rect width='500' height='500' systemLanguage='xx'/></g><g id='empty'/>");
    frame(0);
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The matrix maps x to 2x + 1 and y to 2y, which turns that union into (21, 20) to (111, 130).
    ASSERT_TRUE(el("g")->graphic()->getBoundingBox(Matrix{2, 0, 0, 2, 1, 0}, false, x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_EQ(std::vector<float>({x0, y0, x1, y1}), std::vector<float>({21, 20, 111, 130}));
    // A marker value: a group without children returns false and leaves the output as it was.
    x0 = -7;
    EXPECT_FALSE(el("empty")->graphic()->getBoundingBox(Matrix::identity, false, x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_EQ(x0, -7);
}

TEST_F(GTest, itsFastDeviceBoxJoinsThePaintedChildren)
{
    open("<g id='g'><rect width='10' height='10'/><rect x='20' y='30' width='10' height='10'/></g>");
    frame(0);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Preset to true, so the call itself must report that the box is not exact. The joined box
    // from (0, 0) to (30, 40) also spans room that neither rectangle covers.
    bool exact = true;
    ASSERT_TRUE(el("g")->graphic()->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, nullptr, at(0), &ctx, nullptr));
    EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({0, 0, 30, 40}));
    EXPECT_FALSE(exact);
}

TEST_F(GTest, aCloneIsAGroupWithTheSourcesTransform)
{
    open("<g id='g' transform='translate(3 4)'><rect width='1' height='1'/></g>");
    XMLNode* copy = el("g")->clone(nullptr, true, doc(), nullptr);
    auto* g = dynamic_cast<G*>(copy);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ctm(at(0)), (Matrix{1, 0, 0, 1, 3, 4}));
    ASSERT_TRUE(g->firstChild());
    // The copy was never inserted into the document, so the test disposes of it itself.
    copy->garbageCollect();
}

TEST_F(GTest, aChildMovedToAnotherGroupInheritsFromItsNewGroup)
{
    open("<g id='from' stroke-width='3'><rect id='r' width='1' height='1'/></g><g id='to' stroke-width='8'/>");
    EXPECT_EQ(Properties::getNumber(el("r")->properties(), PROP_STROKE_WIDTH, at(0)), 3);
    // The rectangle is inserted without being removed first; the insertion takes it out of its old
    // group.
    ASSERT_EQ(el("to")->insertBefore(el("r"), nullptr, doc(), at(1)), 0);
    EXPECT_EQ(el("r")->properties()->parent(), el("to")->properties());
    // With the old group gone, a property set still linked to it would read freed memory in the
    // last check, and one holding a stale value would give 3 instead of 8.
    ASSERT_EQ(doc()->getRootElement()->removeChild(el("from"), doc(), at(2)), 0); // freed
    EXPECT_EQ(Properties::getNumber(el("r")->properties(), PROP_STROKE_WIDTH, at(3)), 8);
}

class DefsTest : public StructureFixture {};

TEST_F(DefsTest, presentationAttributesReachWhatItHoldsAndItIsNeverPainted)
{
    open("<defs id='d' fill='rgb(0,0,255)' stroke-width='7'><rect id='r' width='10' height='10'/>"
         "<linearGradient id='lg'/></defs>");
    EXPECT_EQ(Properties::getNumber(el("r")->properties(), PROP_STROKE_WIDTH, at(0)), 7);
    // The defs object is its own property set, so both pointers must be the same.
    EXPECT_EQ(el("d")->properties(), static_cast<Properties*>(as<Defs>("d")));
    EXPECT_EQ(el("lg")->properties()->parent(), el("d")->properties());
    frame(0);
    EXPECT_TRUE(ops().empty());
    EXPECT_FALSE(el("d")->descend(at(0)));
}

TEST_F(DefsTest, aDefsUnderAnElementOfNoKindHasNoParentSet)
{
    // The outer element belongs to a foreign namespace and has no properties to pass on; the
    // second defs, inside a group, is the contrast.
    open("<foo xmlns='urn:other'><defs xmlns='http://www.w3.org/2000/svg' id='d'/></foo>"
         "<g><defs id='inGroup'/></g>");
    EXPECT_EQ(el("d")->properties()->parent(), nullptr);
    EXPECT_EQ(el("inGroup")->properties()->parent(), el("inGroup")->parent() ? static_cast<Element*>(el("inGroup")->parent())->properties() : nullptr);
    // The comparison above would also hold if both sides were null, so this rules that out.
    EXPECT_NE(el("inGroup")->properties()->parent(), nullptr);
}

TEST_F(DefsTest, itsPresentationPropertiesAreAnimationTargetsAndTraits)
{
    open("<defs id='d'/>");
    EXPECT_NE(el("d")->findTarget("fill"), nullptr);
    // Defs offers the presentation properties but, unlike a group, no transform to animate.
    EXPECT_EQ(el("d")->findTarget("transform"), nullptr);
    TraitAccess::TraitInfo info;
    EXPECT_TRUE(el("d")->lookupTrait(XMLName(Quark("fill-opacity"), XMLNamespaces::SVG), info));
    EXPECT_TRUE(el("d")->lookupTrait(XMLName(Quark("id"), XMLNamespaces::SVG), info));
}

struct LayoutCase {
    const char* type; // null: no attribute
    int32_t basic;
};

class LayoutTypeTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTypeTest, isABasicLayoutWithoutTypeOrWithTheBasicLayoutType)
{
    svg::XMLDocument doc;
    XMLAttributeMap attrs;
    // A null type leaves the attribute out, which is not the same as an empty one: the first gives
    // a basic layout, the second does not.
    if (GetParam().type)
        attrs.set(XMLName(SMIL::TYPE, XMLNamespaces::SMIL), GetParam().type);
    XMLElement* e = Element::factory(SVG_NONE, XMLName(SMIL::LAYOUT, XMLNamespaces::SMIL), nullptr, attrs, &doc, 1);
    doc.setDocumentElement(e);
    auto* layout = dynamic_cast<Layout*>(e);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->basicLayout, GetParam().basic);
}

// The type is compared with regard to case, so the spelling with capital letters is not the basic
// layout.
INSTANTIATE_TEST_SUITE_P(Types, LayoutTypeTest,
                         ::testing::Values(LayoutCase{nullptr, 1}, LayoutCase{"text/smil-basic-layout", 1},
                                           LayoutCase{"text/SMIL-basic-layout", 0}, LayoutCase{"text/css", 0},
                                           LayoutCase{"", 0}));

TEST(LayoutTest, enteringLeavingAndATypeChangeAskThePlayerToRebuildItsLayout)
{
    layouttest::LayoutTestPlayer player;
    ASSERT_TRUE(player.load("<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout id='l'/></head><body/></smil>"));
    EXPECT_FALSE(player.layoutChanged); // the load built the layout
    auto* layout = dynamic_cast<Layout*>(player.element("l"));
    ASSERT_TRUE(layout);
    layout->setAttributeNS(XMLName(SMIL::TYPE, XMLNamespaces::SMIL), "text/css", at(1));
    EXPECT_TRUE(player.layoutChanged);
    EXPECT_EQ(layout->basicLayout, 0);
    // The frame does the pending rebuild and clears the flag. Without it the check after the
    // removal would pass on the flag left by the type change.
    player.frame(2);
    EXPECT_FALSE(player.layoutChanged);
    XMLElement* head = layout->parent();
    ASSERT_EQ(head->removeChild(layout, &player, at(3)), 0);
    EXPECT_TRUE(player.layoutChanged);
}

TEST(LayoutTest, aLayoutOfAnotherLanguageIsPassedOverForTheNextBasicOne)
{
    layouttest::LayoutTestPlayer player;
    ASSERT_TRUE(player.load("<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout id='css' type='text/css'/>"
                            "<layout id='basic' type='text/smil-basic-layout'/></head><body/></smil>"));
    // The first layout stays in the tree with basicLayout 0, and the player settles on the second
    // one.
    EXPECT_EQ(player.layout, player.element("basic"));
    EXPECT_EQ(dynamic_cast<Layout*>(player.element("css"))->basicLayout, 0);
}

} // namespace
