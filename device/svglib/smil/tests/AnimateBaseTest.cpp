/*
 * Runs animation elements through small SVG documents to check how they store their attributes,
 * find their target and give it back. Each fixture is parsed by a TestDocument, then the test
 * looks at the links from both ends: the elements an animation holds, and the animations that the
 * element and its value object hold. Those sets have to agree at every stage, so the tests compare
 * them after parsing, while running, after removal and in clones. The trait tests at the end add
 * the rule that these values can be written by id while the animation is outside the rendering
 * tree and are refused once it is inside.
 */
#include "device/svglib/smil/AnimateBase.h"

#include "device/svglib/smil/Animate.h"
#include "device/svglib/smil/tests/AnimationTestDocument.h"
#include "device/svglib/style/AnimationTarget.h"
#include "device/svglib/style/PropertyValues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using animtest::ms;
using animtest::play;
using animtest::TestDocument;

// One attribute list spliced into an animate element, with the href, attribute name and calc mode
// that parsing should leave behind.
struct ParseCase {
    const char* attributes;
    const char* href;
    const char* attributeName;
    int32_t calcMode;
};

class AnimateBaseParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AnimateBaseParseTest, storesTheAttributesAsWritten)
{
    const ParseCase& c = GetParam();
    TestDocument doc;
    // The fragment goes in verbatim, so attribute order reaches the parser as the row has it; the
    // targetElement rows depend on that.
    ASSERT_TRUE(doc.load(std::string("<animate id='a' ") + c.attributes + "/>"));
    auto* a = doc.as<svg::AnimateBase>("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->specifiedHref(), c.href) << c.attributes;
    EXPECT_EQ(a->m_strSpecifiedAttributeName, c.attributeName) << c.attributes;
    EXPECT_EQ(a->m_specifiedCalcMode, c.calcMode) << c.attributes;
}

// The name loses its prefix at the first colon: 'a:b:c' becomes "b:c". targetElement='r' is stored
// as the reference "#r", but gives way to an href whichever of the two comes first. Mode names are
// case sensitive, so 'Linear' falls back to the element's default, which for animate is Linear as
// well; the motion test below tells the two apart.
INSTANTIATE_TEST_SUITE_P(
    Attributes, AnimateBaseParseTest,
    ::testing::Values(ParseCase{"attributeName='xlink:href'", "", "href", svg::AnimateCommon::Linear},
                      ParseCase{"attributeName='a:b:c'", "", "b:c", svg::AnimateCommon::Linear},
                      ParseCase{"targetElement='r' xlink:href='#s'", "#s", "", svg::AnimateCommon::Linear},
                      ParseCase{"xlink:href='#s' targetElement='r'", "#s", "", svg::AnimateCommon::Linear},
                      ParseCase{"targetElement='r'", "#r", "", svg::AnimateCommon::Linear},
                      ParseCase{"calcMode='Linear'", "", "", svg::AnimateCommon::Linear},
                      ParseCase{"calcMode='paced'", "", "", svg::AnimateCommon::Paced},
                      ParseCase{"href='#q'", "#q", "", svg::AnimateCommon::Linear}));

// The default of a motion is Paced. Had 'Linear' been matched regardless of case, the stored mode
// would be Linear here.
TEST(AnimateBaseTest, aMotionDefaultsToPacedWhateverCalcModeMisspells)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<animateMotion id='m' calcMode='Linear'/>"));
    EXPECT_EQ(doc.as<svg::AnimateBase>("m")->m_specifiedCalcMode, svg::AnimateCommon::Paced);
}

// A document whose animation has the id 'a', and whether it should end up linked. In these rows a
// resolvedType of 1 goes with CSS properties and 2 with attributes; 2 is also what remains when a
// name matches nothing.
struct LinkCase {
    const char* name;
    const char* document;
    bool linked;
    int32_t resolvedType;
};

class AnimateBaseLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AnimateBaseLinkTest, resolvesItsTarget)
{
    const LinkCase& c = GetParam();
    TestDocument doc;
    ASSERT_TRUE(doc.load(c.document));
    auto* a = doc.as<svg::AnimateBase>("a");
    ASSERT_NE(a, nullptr);
    // The type is checked for unlinked rows too, because it is settled even when no target comes
    // of it.
    EXPECT_EQ(a->linkedElements().size(), c.linked ? 1u : 0u) << c.name;
    EXPECT_EQ(a->m_attributeType, c.resolvedType) << c.name;
    if (c.linked) {
        svg::Element* target = *a->linkedElements().begin();
        // The link is recorded twice, on the element and on the value object being animated, and
        // each must hold this animation.
        EXPECT_EQ(target->animations().count(a), 1u);
        EXPECT_EQ(a->targetOf(target)->animations().count(a), 1u);
    }
}

// An href may point forward to an element parsed later. A reference into other.svg must not fall
// back to the local element that shares the id r, and forcing CSS on x finds no property, so
// nothing is linked. '#motion' is refused from an animate, while animateMotion gets its target
// without any attributeName.
INSTANTIATE_TEST_SUITE_P(
    Targets, AnimateBaseLinkTest,
    ::testing::Values(
        LinkCase{"parent", "<rect id='r'><animate id='a' attributeName='x'/></rect>", true, 2},
        LinkCase{"a property by auto", "<rect id='r'><animate id='a' attributeName='opacity'/></rect>", true, 1},
        LinkCase{"CSS on an attribute links nothing",
                 "<rect id='r'><animate id='a' attributeName='x' attributeType='CSS'/></rect>", false, 1},
        LinkCase{"by href", "<rect id='r'/><animate id='a' xlink:href='#r' attributeName='x'/>", true, 2},
        LinkCase{"before its target", "<animate id='a' xlink:href='#r' attributeName='x'/><rect id='r'/>", true, 2},
        LinkCase{"another document", "<rect id='r'/><animate id='a' xlink:href='other.svg#r' attributeName='x'/>",
                 false, 2},
        LinkCase{"no such attribute", "<rect id='r'><animate id='a' attributeName='nothing'/></rect>", false, 2},
        LinkCase{"the motion name is refused", "<rect id='r'><animate id='a' attributeName='#motion'/></rect>",
                 false, 2},
        LinkCase{"a motion animates the motion transform", "<rect id='r'><animateMotion id='a' path='M0 0 L1 1'/></rect>",
                 true, 2}));

// Three records have to go together: the element's set, the value object's set and the document's
// back link for the id. One left behind would still refer to an animation that is out of the tree.
TEST(AnimateBaseTest, leavingTheTreeUnlinksAndDropsTheBackLink)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r'/><animate id='a' xlink:href='#r' attributeName='x'/>"));
    auto* a = doc.as<svg::AnimateBase>("a");
    svg::Element* r = doc.byId("r");
    ASSERT_EQ(a->linkedElements().size(), 1u);
    a->parent()->removeChild(a, &doc, ms(0));
    EXPECT_TRUE(r->animations().empty());
    EXPECT_TRUE(r->findTarget("x")->animations().empty());
    const auto* links = doc.backLinks("r");
    // Either no list or an empty one counts as unlinked.
    EXPECT_TRUE(!links || links->empty());
}

// An attribute of the element and a property of its set, each animated from 0 to 1 over 1 s; both
// have the base value 0.25.
struct LifeCase {
    const char* attributeName;
};

class AnimateBaseTargetLifeTest : public ::testing::TestWithParam<LifeCase> {};

// x is held in a Number and opacity in an OpacityValue, which share no accessor for the animated
// value. The -1 for any other type, or for null, lies outside the 0 to 1 the fixtures use, so a
// wrong target fails the comparison.
float animatedValue(svg::AnimationTarget* target)
{
    if (auto* n = dynamic_cast<svg::Number*>(target))
        return n->m_oAnimated;
    if (auto* o = dynamic_cast<svg::OpacityValue*>(target))
        return o->m_oAnimated;
    return -1;
}

// A copy of the element holds the base value only: no animation, stale, nothing continuous, no
// returned time, whatever the source's target went through.
void expectPlainCopy(svg::Element* source, const char* attributeName, TestDocument& doc, const char* step)
{
    svg::XMLNode* node = source->clone(nullptr, true, &doc, nullptr);
    auto* copy = dynamic_cast<svg::Element*>(node);
    // A fatal assertion leaves this helper alone; the calling test carries on, and the step text
    // says which stage failed.
    ASSERT_TRUE(copy) << step;
    svg::AnimationTarget* target = copy->findTarget(attributeName);
    ASSERT_TRUE(target) << step;
    EXPECT_TRUE(target->animations().empty()) << step;
    EXPECT_FALSE(target->hasAnimations()) << step;
    EXPECT_TRUE(target->isStale()) << step;
    EXPECT_FALSE(target->m_bContinuous) << step;
    EXPECT_FALSE(target->returnedTime().isResolved()) << step;
    // At 500 ms the running source reads 0.5, so reading 0.25 shows that the copy took neither the
    // link nor the animated value.
    target->bringUpToDate(ms(500));
    EXPECT_FLOAT_EQ(animatedValue(target), 0.25f) << step;
    node->garbageCollect();
}

// Follows one target through attaching, running and detaching, and clones its element at each
// stage. The stages build on each other, and the times passed in must keep rising: 500, 750, 800,
// 900.
TEST_P(AnimateBaseTargetLifeTest, holdsTheRightStateAsAnimationsAttachRunAndDetachAndInItsCopies)
{
    const LifeCase& c = GetParam();
    TestDocument doc;
    ASSERT_TRUE(doc.load(std::string("<rect id='r' x='0.25' opacity='0.25' width='10' height='10'>"
                                     "<animate id='a' attributeName='") +
                         c.attributeName + "' from='0' to='1' dur='1s'/></rect>"));
    auto* a = doc.as<svg::AnimateBase>("a");
    svg::Element* r = doc.byId("r");
    ASSERT_TRUE(a && r);
    svg::AnimationTarget* target = r->findTarget(c.attributeName);
    ASSERT_TRUE(target);
    // Both lookups must return the same object, or an animation would write to a value that the
    // element does not read.
    EXPECT_EQ(target, a->targetOf(r));
    // A target no animation joined reads as unanimated.
    svg::AnimationTarget* width = r->findTarget("width");
    ASSERT_TRUE(width);
    EXPECT_TRUE(width->animations().empty());
    EXPECT_FALSE(width->returnedTime().isResolved());

    // Attached: linked and stale.
    EXPECT_EQ(target->animations().count(a), 1u);
    EXPECT_TRUE(target->hasAnimations());
    EXPECT_TRUE(target->isStale());
    expectPlainCopy(r, c.attributeName, doc, "attached");

    // Running: the animated value, continuous, applied at the time.
    play(*a, 0, 1000, 1000);
    target->bringUpToDate(ms(500));
    // From 0 to 1 over 1 s gives 0.5 at 500 ms, well apart from the base value of 0.25.
    EXPECT_FLOAT_EQ(animatedValue(target), 0.5f);
    EXPECT_TRUE(target->m_bContinuous);
    EXPECT_EQ(target->lastAppliedTime().ticks, ms(500).ticks);
    EXPECT_FALSE(target->isStale());
    expectPlainCopy(r, c.attributeName, doc, "running");
    // The copy left the source as it was.
    EXPECT_EQ(target->animations().count(a), 1u);
    // Moving the source on to 750 ms shows that cloning and collecting the copy did not detach its
    // animation or stop its updates.
    target->bringUpToDate(ms(750));
    EXPECT_FLOAT_EQ(animatedValue(target), 0.75f);

    // Detached: back to the base value at the next time, nothing continuous.
    a->parent()->removeChild(a, &doc, ms(800));
    EXPECT_TRUE(target->animations().empty());
    EXPECT_FALSE(target->hasAnimations());
    // Removal at 800 ms empties the sets at once, while the value is checked after the next
    // update; the applied time moves on to 900 although no animation is left.
    target->bringUpToDate(ms(900));
    EXPECT_FLOAT_EQ(animatedValue(target), 0.25f);
    EXPECT_FALSE(target->m_bContinuous);
    EXPECT_EQ(target->lastAppliedTime().ticks, ms(900).ticks);
    expectPlainCopy(r, c.attributeName, doc, "detached");
}

INSTANTIATE_TEST_SUITE_P(Targets, AnimateBaseTargetLifeTest,
                         ::testing::Values(LifeCase{"x"}, LifeCase{"opacity"}));

// The animation stays in the tree throughout and just its target goes, so the link has to be
// dropped and rebuilt from the target's side.
TEST(AnimateBaseTest, aTargetThatLeavesAndComesBackIsLinkedAgain)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<g id='holder'><rect id='r'/></g><animate id='a' xlink:href='#r' attributeName='x'/>"));
    auto* a = doc.as<svg::AnimateBase>("a");
    svg::Element* r = doc.byId("r");
    svg::XMLElement* holder = r->parent();
    // r leaves the rendering tree but is not removed from its parent, so the same object comes
    // back below and the href can find it again.
    r->leaveRenderingTreeRecursive(&doc, ms(0));
    EXPECT_TRUE(a->linkedElements().empty());
    r->enterRenderingTreeRecursive(&doc, ms(0));
    EXPECT_EQ(a->linkedElements().size(), 1u);
    (void)holder;
}

// A write by numeric id followed by a read of the same id. In these rows 0 means accepted, 15 goes
// with text that is no valid keyword, and 9 with an id that does not take the operation.
struct TraitCase {
    int32_t id;
    const char* text;
    int32_t setCode;
    const char* readBack; // null: the read answers 9
};

class AnimateBaseTraitTest : public ::testing::TestWithParam<TraitCase> {};

TEST_P(AnimateBaseTraitTest, writesOutsideTheTreeOnly)
{
    const TraitCase& c = GetParam();
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r'/>"));
    // A detached animation (not in the rendering tree) takes writes.
    XMLAttributeMap none;
    svg::Animate a(nullptr, none, &doc);
    EXPECT_EQ(a.setStringTrait(c.id, c.text, &doc), c.setCode) << c.id << " " << c.text;
    std::string out;
    // The read also follows a refused write, which shows that the earlier value survived: "css"
    // leaves "auto", and "Sum" leaves "replace".
    const int32_t code = a.getStringTrait(c.id, false, ms(0), out);
    if (c.readBack) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, c.readBack) << c.id;
    } else {
        EXPECT_EQ(code, 9) << c.id;
    }
}

// Id 1 drops the prefix just as parsing does. Id 4 accepts a string but cannot be read back as
// one, and id 12 refuses both.
INSTANTIATE_TEST_SUITE_P(Traits, AnimateBaseTraitTest,
                         ::testing::Values(TraitCase{1, "opacity", 0, "opacity"},
                                           TraitCase{1, "xlink:href", 0, "href"},
                                           TraitCase{2, "CSS", 0, "CSS"},
                                           TraitCase{2, "css", 15, "auto"},
                                           TraitCase{3, "spline", 0, "spline"},
                                           TraitCase{10, "Sum", 15, "replace"},
                                           TraitCase{10, "sum", 0, "sum"},
                                           TraitCase{11, "none", 0, "none"},
                                           TraitCase{4, "1;2", 0, nullptr},
                                           TraitCase{12, "x", 9, nullptr}));

TEST(AnimateBaseTest, traitWritesAreRefusedInTheTree)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r'><animate id='a' attributeName='x' additive='sum'/></rect>"));
    auto* a = doc.as<svg::AnimateBase>("a");
    // "replace" is a valid value, so the 9 comes from being in the tree; the read after it must
    // still give the parsed "sum".
    EXPECT_EQ(a->setStringTrait(10, "replace", &doc), 9);
    std::string out;
    EXPECT_EQ(a->getStringTrait(10, false, ms(0), out), 0);
    EXPECT_EQ(out, "sum");
}

} // namespace
