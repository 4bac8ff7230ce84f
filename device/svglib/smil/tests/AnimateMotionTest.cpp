/*
 * Plays motion and transform animations on a rect and compares the matrices they produce, then
 * reads and writes their attributes by name. A fixture is loaded, play() starts the animation, and
 * a helper brings the target up to a given time before its matrix is read. The motion has a target
 * of its own, separate from the transform attribute, so each kind has its own helper. The trait
 * tests go through lookupTrait, which turns a qualified name into a proxy, an object and an id.
 */
#include "device/svglib/smil/AnimateMotion.h"

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/graphics/Path.h"
#include "device/svglib/smil/AnimateTransform.h"
#include "device/svglib/smil/MPath.h"
#include "device/svglib/smil/tests/AnimationTestDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using animtest::finish;
using animtest::ms;
using animtest::play;
using animtest::TestDocument;

// The animated matrix is refreshed by bringUpToDate(), so it has to be called before the read. A
// target of the wrong type gives -999 offsets, which fail the comparison without dereferencing
// null.
svg::Matrix motionAt(svg::Element* e, int64_t t)
{
    auto* m = dynamic_cast<svg::Motion*>(e->findTarget(""));
    if (!m)
        return svg::Matrix(0, 0, 0, 0, -999, -999);
    m->bringUpToDate(ms(t));
    return m->m_oAnimated;
}

// Works like motionAt(), on the value behind the transform attribute.
svg::Matrix transformAt(svg::Element* e, int64_t t)
{
    auto* m = dynamic_cast<svg::Transform*>(e->findTarget("transform"));
    if (!m)
        return svg::Matrix(0, 0, 0, 0, -999, -999);
    m->bringUpToDate(ms(t));
    return m->m_oAnimated;
}

// The expected offset and heading of the rect at one moment of a 1 s motion.
struct MotionCase {
    const char* name;
    const char* fixture; // a rect with id r holding an animateMotion with id m
    int64_t at;
    float x, y, angle; // degrees
};

class AnimateMotionTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(AnimateMotionTest, movesAlongItsPath)
{
    const MotionCase& c = GetParam();
    TestDocument doc;
    ASSERT_TRUE(doc.load(c.fixture));
    auto* m = doc.as<svg::AnimateMotion>("m");
    ASSERT_NE(m, nullptr);
    play(*m, 0, 1000, 1000);
    const svg::Matrix out = motionAt(doc.byId("r"), c.at);
    // The translation is in e and f, and the heading comes from the first column, a and b.
    EXPECT_NEAR(out.e, c.x, 1e-3) << c.name;
    EXPECT_NEAR(out.f, c.y, 1e-3) << c.name;
    // The remainder folds the difference into -180 to 180, so a heading of 180 matches one
    // computed as -180.
    const double turn = std::remainder(std::atan2(out.b, out.a) * 180 / M_PI - c.angle, 360.0);
    EXPECT_NEAR(turn, 0, 1e-3) << c.name;
}

// Motions are paced unless told otherwise. The values row is 20 long, so 0.75 is 15 along, at
// (10,5). The closed path is 120 long; 0.9 is 108, or 38 into its last 50, leaving 0.24 of
// (30,40), which is (7.2,9.6). In linear mode each of the three segments takes a third, so 0.75 is
// a quarter into the last one, at (22.5,30). Key points 1;0 run the path backwards, and an mpath
// that names a rect leaves the path attribute in force.
INSTANTIATE_TEST_SUITE_P(
    Sources, AnimateMotionTest,
    ::testing::Values(
        MotionCase{"path attribute", "<rect id='r'><animateMotion id='m' dur='1s' path='M 0 0 L 100 0'/></rect>", 250,
                   25, 0, 0},
        MotionCase{"mpath wins over path",
                   "<path id='track' d='M 0 0 L 0 100'/><rect id='r'><animateMotion id='m' dur='1s' "
                   "path='M 0 0 L 100 0'><mpath xlink:href='#track'/></animateMotion></rect>",
                   500, 0, 50, 0},
        MotionCase{"mpath naming a rect is no source",
                   "<rect id='box'/><rect id='r'><animateMotion id='m' dur='1s' path='M 0 0 L 100 0'>"
                   "<mpath xlink:href='#box'/></animateMotion></rect>",
                   500, 50, 0, 0},
        MotionCase{"values", "<rect id='r'><animateMotion id='m' dur='1s' values='0,0;10,0;10,10'/></rect>", 750, 10, 5,
                   0},
        MotionCase{"auto turns with the path",
                   "<rect id='r'><animateMotion id='m' dur='1s' rotate='auto' path='M 0 0 L 0 10'/></rect>", 500, 0, 5,
                   90},
        MotionCase{"auto-reverse", "<rect id='r'><animateMotion id='m' dur='1s' rotate='auto-reverse' "
                                   "path='M 0 0 L 10 0'/></rect>",
                   500, 5, 0, 180},
        MotionCase{"keyPoints", "<rect id='r'><animateMotion id='m' dur='1s' calcMode='linear' keyPoints='1;0' "
                                "keyTimes='0;1' path='M 0 0 L 100 0'/></rect>",
                   250, 75, 0, 0},
        // A closing Z is a segment of the path: 30 + 40 + 50 px, the last back to the start.
        MotionCase{"paced along a closed path",
                   "<rect id='r'><animateMotion id='m' dur='1s' rotate='auto' path='M 0 0 L 30 0 L 30 40 Z'/></rect>",
                   900, 7.2f, 9.6f, -126.8699f},
        MotionCase{"paced along a closed mpath",
                   "<path id='track' d='M 0 0 L 30 0 L 30 40 Z'/><rect id='r'><animateMotion id='m' dur='1s'>"
                   "<mpath xlink:href='#track'/></animateMotion></rect>",
                   900, 7.2f, 9.6f, 0},
        MotionCase{"linear gives the closing segment its interval",
                   "<rect id='r'><animateMotion id='m' dur='1s' calcMode='linear' "
                   "path='M 0 0 L 30 0 L 30 40 Z'/></rect>",
                   750, 22.5f, 30, 0}));

// The motion has to read the path as animated in the same frame; following the base path would put
// the rect near (99.9,0).
TEST(AnimateMotionTest, followsAnMpathWhosePathIsAnimated)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<path id='track' d='M 0 0 L 100 0'><animate id='d' attributeName='d' dur='1s' "
                         "from='M 0 0 L 100 0' to='M 0 0 L 0 100'/></path>"
                         "<rect id='r'><animateMotion id='m' dur='1s'><mpath xlink:href='#track'/></animateMotion>"
                         "</rect>"));
    // Both animations run over the same second, so they share the progress of 0.999 at the time
    // that is read.
    play(*doc.as<svg::AnimateMotion>("m"), 0, 1000, 1000);
    play(*doc.as<svg::AnimateBase>("d"), 0, 1000, 1000);
    const svg::Matrix out = motionAt(doc.byId("r"), 1000 - 1);
    // The path of this frame ends at (0.1, 99.9); the motion is 0.999 of the way along it.
    EXPECT_NEAR(out.e, 0.0999, 1e-3);
    EXPECT_NEAR(out.f, 99.8001, 1e-3);
}

// The extra attributes of an animateTransform, a time in ms, and the full matrix expected then.
struct TransformCase {
    const char* attributes;
    int64_t at;
    svg::Matrix expected;
};

class AnimateTransformTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(AnimateTransformTest, writesTheMatrixOfItsType)
{
    const TransformCase& c = GetParam();
    TestDocument doc;
    // The base translation of 5 shows in the result whether an animation replaced it, added to it
    // or left it alone.
    ASSERT_TRUE(doc.load(std::string("<rect id='r' transform='translate(5,0)'><animateTransform id='t' "
                                     "attributeName='transform' dur='1s' ") +
                         c.attributes + "/></rect>"));
    auto* t = doc.as<svg::AnimateTransform>("t");
    ASSERT_NE(t, nullptr);
    play(*t, 0, 1000, 1000);
    // At 1000 ms the interval is over, so the animation is ended first, and its fill then decides
    // between the base and the last value.
    if (c.at >= 1000)
        finish(*t);
    const svg::Matrix m = transformAt(doc.byId("r"), c.at);
    EXPECT_NEAR(m.a, c.expected.a, 1e-4) << c.attributes;
    EXPECT_NEAR(m.b, c.expected.b, 1e-4) << c.attributes;
    EXPECT_NEAR(m.c, c.expected.c, 1e-4) << c.attributes;
    EXPECT_NEAR(m.d, c.expected.d, 1e-4) << c.attributes;
    EXPECT_NEAR(m.e, c.expected.e, 1e-4) << c.attributes;
    EXPECT_NEAR(m.f, c.expected.f, 1e-4) << c.attributes;
}

// A quarter turn about (10,10) maps the origin to (20,0), which gives the frozen row its offset;
// without the freeze the same animation leaves the base translation. Scale replaces the base,
// while by and additive='sum' build on it: 5 + 0.999 * 2 is 6.998. The unknown type 'spin' has no
// effect.
INSTANTIATE_TEST_SUITE_P(
    Types, AnimateTransformTest,
    ::testing::Values(TransformCase{"from='0' to='10'", 500, svg::Matrix(1, 0, 0, 1, 5, 0)},
                      TransformCase{"type='scale' from='1' to='3'", 500, svg::Matrix(2, 0, 0, 2, 0, 0)},
                      TransformCase{"type='rotate' from='0 10 10' to='90 10 10'", 1000 - 0, svg::Matrix(1, 0, 0, 1, 5, 0)},
                      TransformCase{"type='rotate' from='0 10 10' to='90 10 10' fill='freeze'", 1000,
                                    svg::Matrix(0, 1, -1, 0, 20, 0)},
                      TransformCase{"type='translate' by='2 3'", 1000 - 1, svg::Matrix(1, 0, 0, 1, 7 - 0.002f, 2.997f)},
                      TransformCase{"type='skewX' from='0' to='45' additive='sum'", 500,
                                    svg::Matrix(1, 0, std::tan(22.5f * float(M_PI) / 180), 1, 5, 0)},
                      TransformCase{"type='spin' from='0' to='45'", 500, svg::Matrix(1, 0, 0, 1, 5, 0)}));

// Traits reached by name, as the script bindings reach them.
int32_t stringTrait(svg::Element* e, const char* ns, const char* name, std::string& out)
{
    svg::TraitAccess::TraitInfo info;
    // A name that no proxy claims gives -1, which keeps a failed lookup apart from the codes the
    // proxies return.
    if (!e->lookupTrait(XMLName(Quark(name), Quark(ns)), info))
        return -1;
    return info.proxy->getStringTrait(info.object, info.id, false, ms(0), out);
}

int32_t setStringTrait(svg::Element* e, const char* ns, const char* name, const char* value)
{
    svg::TraitAccess::TraitInfo info;
    if (!e->lookupTrait(XMLName(Quark(name), Quark(ns)), info))
        return -1;
    return info.proxy->setStringTrait(info.object, info.id, value, nullptr);
}

// The animation attributes are looked up in the SVG namespace, and the href of an mpath in the
// XLink one.
const char* const kSvg = "http://www.w3.org/2000/svg";
const char* const kXLink = "http://www.w3.org/1999/xlink";

TEST(AnimateTransformTest, theTypeTraitIsWrittenOutsideTheTreeOnly)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r'><animateTransform id='t' attributeName='transform' type='scale'/></rect>"));
    svg::Element* t = doc.byId("t");
    std::string out;
    EXPECT_EQ(stringTrait(t, kSvg, "type", out), 0);
    EXPECT_EQ(out, "scale");
    EXPECT_EQ(stringTrait(t, kSvg, "attributeName", out), 0) << "the animation traits answer too";
    EXPECT_EQ(out, "transform");
    // "rotate" is a valid type, so this 9 is due to the element being in the tree. On the detached
    // one the value itself is judged, and the capital R earns a 15.
    EXPECT_EQ(setStringTrait(t, kSvg, "type", "rotate"), 9);
    XMLAttributeMap none;
    svg::AnimateTransform detached(nullptr, none, &doc);
    EXPECT_EQ(setStringTrait(&detached, kSvg, "type", "Rotate"), 15);
    EXPECT_EQ(setStringTrait(&detached, kSvg, "type", "rotate"), 0);
    EXPECT_EQ(stringTrait(&detached, kSvg, "type", out), 0);
    EXPECT_EQ(out, "rotate");
}

TEST(AnimateMotionTest, motionAndMpathTraits)
{
    TestDocument doc;
    // The mpath starts with a reference that matches nothing, so the motion has no path element
    // until the href is rewritten below.
    ASSERT_TRUE(doc.load("<path id='p' d='M 0 0 L 1 1'/><rect id='r'><animateMotion id='m' rotate='auto' "
                         "keyPoints='0;1'><mpath id='mp' xlink:href='#nowhere'/></animateMotion></rect>"));
    svg::Element* m = doc.byId("m");
    std::string out;
    EXPECT_EQ(stringTrait(m, kSvg, "rotate", out), 0);
    EXPECT_EQ(out, "auto");
    EXPECT_EQ(stringTrait(m, kSvg, "keyPoints", out), 0);
    EXPECT_EQ(out, "0;1");
    EXPECT_EQ(setStringTrait(m, kSvg, "keyPoints", "1;0"), 9) << "refused in the tree";
    // Not every trait is locked in the tree: origin accepts its value there, and rotate answers 15
    // for a bad keyword, not the 9 that keyPoints gives.
    EXPECT_EQ(setStringTrait(m, kSvg, "origin", "default"), 0);
    EXPECT_EQ(setStringTrait(m, kSvg, "rotate", "sideways"), 15);
    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(m->lookupTrait(XMLName(Quark("rotate"), Quark(kSvg)), info));
    float angle = 0;
    EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, false, ms(0), angle), 17) << "auto has no angle";
    // Pointing the mpath at the path makes the motion follow it.
    auto* motion = doc.as<svg::AnimateMotion>("m");
    EXPECT_EQ(motion->mpathTarget(), nullptr);
    // The href can be changed in the tree, and the motion must see the new target straight away,
    // with no update in between.
    EXPECT_EQ(setStringTrait(doc.byId("mp"), kXLink, "href", "#p"), 0);
    // The cast brings both sides to Element pointers, so that the same object is compared through
    // the same base.
    EXPECT_EQ(static_cast<svg::Element*>(motion->mpathTarget()), doc.byId("p"));
}

} // namespace
