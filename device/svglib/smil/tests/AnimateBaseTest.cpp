#include "device/svglib/smil/AnimateBase.h"

#include "device/svglib/smil/Animate.h"
#include "device/svglib/smil/tests/AnimationTestDocument.h"
#include "device/svglib/style/AnimationTarget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using animtest::ms;
using animtest::TestDocument;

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
    ASSERT_TRUE(doc.load(std::string("<animate id='a' ") + c.attributes + "/>"));
    auto* a = doc.as<svg::AnimateBase>("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->specifiedHref(), c.href) << c.attributes;
    EXPECT_EQ(a->m_strSpecifiedAttributeName, c.attributeName) << c.attributes;
    EXPECT_EQ(a->m_specifiedCalcMode, c.calcMode) << c.attributes;
}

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

TEST(AnimateBaseTest, aMotionDefaultsToPacedWhateverCalcModeMisspells)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<animateMotion id='m' calcMode='Linear'/>"));
    EXPECT_EQ(doc.as<svg::AnimateBase>("m")->m_specifiedCalcMode, svg::AnimateCommon::Paced);
}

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
    EXPECT_EQ(a->linkedElements().size(), c.linked ? 1u : 0u) << c.name;
    EXPECT_EQ(a->m_attributeType, c.resolvedType) << c.name;
    if (c.linked) {
        svg::Element* target = *a->linkedElements().begin();
        EXPECT_EQ(target->animations().count(a), 1u);
        EXPECT_EQ(a->targetOf(target)->m_setAnimations.count(a), 1u);
    }
}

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

TEST(AnimateBaseTest, leavingTheTreeUnlinksAndDropsTheBackLink)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r'/><animate id='a' xlink:href='#r' attributeName='x'/>"));
    auto* a = doc.as<svg::AnimateBase>("a");
    svg::Element* r = doc.byId("r");
    ASSERT_EQ(a->linkedElements().size(), 1u);
    a->parent()->removeChild(a, &doc, ms(0));
    EXPECT_TRUE(r->animations().empty());
    EXPECT_TRUE(r->findTarget("x")->m_setAnimations.empty());
    const auto* links = doc.backLinks("r");
    EXPECT_TRUE(!links || links->empty());
}

TEST(AnimateBaseTest, aTargetThatLeavesAndComesBackIsLinkedAgain)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<g id='holder'><rect id='r'/></g><animate id='a' xlink:href='#r' attributeName='x'/>"));
    auto* a = doc.as<svg::AnimateBase>("a");
    svg::Element* r = doc.byId("r");
    svg::XMLElement* holder = r->parent();
    r->leaveRenderingTreeRecursive(&doc, ms(0));
    EXPECT_TRUE(a->linkedElements().empty());
    r->enterRenderingTreeRecursive(&doc, ms(0));
    EXPECT_EQ(a->linkedElements().size(), 1u);
    (void)holder;
}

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
    const int32_t code = a.getStringTrait(c.id, false, ms(0), out);
    if (c.readBack) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, c.readBack) << c.id;
    } else {
        EXPECT_EQ(code, 9) << c.id;
    }
}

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
    EXPECT_EQ(a->setStringTrait(10, "replace", &doc), 9);
    std::string out;
    EXPECT_EQ(a->getStringTrait(10, false, ms(0), out), 0);
    EXPECT_EQ(out, "sum");
}

} // namespace
