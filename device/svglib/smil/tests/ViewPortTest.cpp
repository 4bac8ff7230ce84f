/*
 * Checks how a box is fitted into a viewport, first through static functions that take plain
 * numbers and then through a ViewPort that holds parsed attributes. The static forms place the box
 * either by a preserveAspectRatio text or by an alignment point, a registration point and a fit
 * mode. The element tests feed attributes through parseAttribute, compute a transform, and read
 * the result from currentTransform and overflow. Traits and animations reach the same value
 * objects, so later tests look at how specified and animated values affect each other.
 */
#include "device/svglib/smil/ViewPort.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/SVGRect.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using svg::Matrix;
using svg::ViewPort;

constexpr float kTol = 1e-4f;

// Takes only the scales and the translation, because a fit maps x to a * x + e and y to d * y + f.
// The two skew terms are compared exactly with zero, so a rotated or skewed result fails.
void expectMatrix(const Matrix& m, float a, float d, float e, float f, const char* what)
{
    EXPECT_NEAR(m.a, a, kTol) << what;
    EXPECT_EQ(m.b, 0.0f) << what;
    EXPECT_EQ(m.c, 0.0f) << what;
    EXPECT_NEAR(m.d, d, kTol) << what;
    EXPECT_NEAR(m.e, e, kTol) << what;
    EXPECT_NEAR(m.f, f, kTol) << what;
}

struct AspectCase {
    const char* text;
    float scaleX, scaleY, tx, ty;
    bool overflow;
};

class ViewPortAspectTest : public ::testing::TestWithParam<AspectCase> {};

// viewBox (0, 0, 100, 50) into the viewport (0, 0, 200, 200): sx 2, sy 4.
TEST_P(ViewPortAspectTest, placesTheViewBoxByTheAspectText)
{
    const AspectCase& c = GetParam();
    // No row expects a 9, and the skew terms must be 0, so any entry left unwritten makes the
    // comparison fail.
    Matrix out(9, 9, 9, 9, 9, 9);
    bool overflow = !c.overflow; // written for aligned fits, left for "none"
    const bool before = overflow;
    ViewPort::computeViewportTransform(0, 0, 100, 50, Matrix::identity, 0, 0, 200, 200, c.text, out, overflow);
    expectMatrix(out, c.scaleX, c.scaleY, c.tx, c.ty, c.text);
    // The search is case-sensitive, so the row "nonE" takes the other branch and is checked as a
    // malformed text with the default fit.
    if (std::string(c.text).find("none") != std::string::npos)
        EXPECT_EQ(overflow, before) << "none leaves the flag to the caller";
    else
        EXPECT_EQ(overflow, c.overflow) << c.text;
}

// Meet takes the smaller of the two scales and slice the larger. With xMidYMid the height 50
// becomes 100 under meet, and half of the leftover 100 gives ty 50. Under slice the width 100
// becomes 400, and half of -200 gives tx -100. A malformed alignment also drops the slice after
// it, which is why those rows expect scale 2, not 4.
INSTANTIATE_TEST_SUITE_P(
    Alignments, ViewPortAspectTest,
    ::testing::Values(
        // meet: scale 2, the leftover 100 is vertical
        AspectCase{"", 2, 2, 0, 50, false}, AspectCase{"xMinYMin", 2, 2, 0, 0, false},
        AspectCase{"xMidYMin", 2, 2, 0, 0, false}, AspectCase{"xMaxYMin", 2, 2, 0, 0, false},
        AspectCase{"xMinYMid", 2, 2, 0, 50, false}, AspectCase{"xMidYMid", 2, 2, 0, 50, false},
        AspectCase{"xMaxYMid", 2, 2, 0, 50, false}, AspectCase{"xMinYMax", 2, 2, 0, 100, false},
        AspectCase{"xMidYMax", 2, 2, 0, 100, false}, AspectCase{"xMaxYMax", 2, 2, 0, 100, false},
        AspectCase{"xMaxYMax meet", 2, 2, 0, 100, false},
        // slice: scale 4, the leftover -200 is horizontal
        AspectCase{"xMinYMin slice", 4, 4, 0, 0, true}, AspectCase{"xMidYMin slice", 4, 4, -100, 0, true},
        AspectCase{"xMaxYMin slice", 4, 4, -200, 0, true}, AspectCase{"xMinYMid slice", 4, 4, 0, 0, true},
        AspectCase{"xMidYMid slice", 4, 4, -100, 0, true}, AspectCase{"xMaxYMid slice", 4, 4, -200, 0, true},
        AspectCase{"xMinYMax slice", 4, 4, 0, 0, true}, AspectCase{"xMidYMax slice", 4, 4, -100, 0, true},
        AspectCase{"xMaxYMax slice", 4, 4, -200, 0, true},
        AspectCase{"xMidYMid   \t slice", 4, 4, -100, 0, true},
        AspectCase{"xMidYMid slicer", 4, 4, -100, 0, true}, // a word beginning with "slice"
        AspectCase{"xMidYMid other", 2, 2, 0, 50, false}, AspectCase{"none", 2, 4, 0, 0, false},
        AspectCase{"  none", 2, 4, 0, 0, false},
        // malformed texts are the default
        AspectCase{"xmidymid slice", 2, 2, 0, 50, false}, AspectCase{"xMidYMidd slice", 2, 2, 0, 50, false},
        AspectCase{"xMoxYMid slice", 2, 2, 0, 50, false}, AspectCase{"nonE", 2, 2, 0, 50, false},
        // "defer" is skipped only when a blank or the end follows it, and only at the start
        AspectCase{"defer xMinYMin", 2, 2, 0, 0, false}, AspectCase{"defer", 2, 2, 0, 50, false},
        AspectCase{"deferxMinYMin", 2, 2, 0, 50, false}, AspectCase{" defer xMinYMin", 2, 2, 0, 50, false},
        AspectCase{"defer none", 2, 4, 0, 0, false}));

TEST(ViewPortTest, theBaseMatrixActsAfterTheLocalOne)
{
    Matrix out;
    bool overflow = false;
    const Matrix base(1, 0, 0, 1, 10, 20);
    // Both scales are 2, so the local part maps (10, 5) to (0, 0) and the base then shifts it to
    // (10, 20). In the opposite order the point would first move to (20, 25) and end at (20, 40).
    ViewPort::computeViewportTransform(10, 5, 100, 50, base, 0, 0, 200, 100, "xMinYMin", out, overflow);
    // content (10, 5) lands on the viewport origin, then the base moves it
    float x = 0, y = 0;
    out.apply(10, 5, &x, &y);
    EXPECT_NEAR(x, 10, kTol);
    EXPECT_NEAR(y, 20, kTol);
    EXPECT_FALSE(overflow);
}

TEST(ViewPortTest, anExactSliceDoesNotOverflow)
{
    Matrix out;
    // Starts as true so that the call has to write false. Both scales are 2 and the box fills the
    // viewport exactly, so slice has nothing to cut off.
    bool overflow = true;
    ViewPort::computeViewportTransform(0, 0, 100, 100, Matrix::identity, 0, 0, 200, 200, "xMidYMid slice", out,
                                       overflow);
    EXPECT_FALSE(overflow);
    expectMatrix(out, 2, 2, 0, 0, "square");
}

// The source starts at (0, 0), so the place where its origin lands equals the translation of the
// matrix.
struct FitCase {
    svg::AlignPoint align;
    svg::Fit fit;
    float scaleX, scaleY;
    float originX, originY; // where the source's origin lands
};

class ViewPortFitTest : public ::testing::TestWithParam<FitCase> {};

// Source 100 × 50 at (0, 0) in the area (0, 0, 400, 400), registration point (200, 200).
TEST_P(ViewPortFitTest, placesTheSourceByAlignmentPointAndFit)
{
    const FitCase& c = GetParam();
    Matrix out;
    ViewPort::computeViewportTransform(0, 0, 100, 50, Matrix::identity, 0, 0, 400, 400, c.align, 200, 200, c.fit,
                                       out);
    expectMatrix(out, c.scaleX, c.scaleY, c.originX, c.originY, "fit");
}

// The scale comes from the room on each side of the registration point. For AlignCenter half the
// width, 50, has 200 of room and gives 4, while half the height, 25, gives 8. Meet takes 4 and
// puts the origin at 200 - 50 * 4 = 0 and 200 - 25 * 4 = 100. FitMeetBest stays at 1 here although
// meet would enlarge. For AlignMidRight the whole width lies left of the point, so slice at 8
// gives 200 - 100 * 8 = -600.
INSTANTIATE_TEST_SUITE_P(
    SMILFit, ViewPortFitTest,
    ::testing::Values(FitCase{svg::AlignCenter, svg::FitMeet, 4, 4, 0, 100},
                      FitCase{svg::AlignCenter, svg::FitMeetBest, 1, 1, 150, 175},
                      FitCase{svg::AlignCenter, svg::FitSlice, 8, 8, -200, 0},
                      FitCase{svg::AlignCenter, svg::FitFill, 4, 8, 0, 0},
                      FitCase{svg::AlignCenter, svg::FitHidden, 1, 1, 150, 175},
                      FitCase{svg::AlignCenter, svg::FitScroll, 1, 1, 150, 175},
                      FitCase{svg::AlignCenter, svg::FitNone, 1, 1, 150, 175},
                      FitCase{svg::AlignNone, svg::FitMeet, 1, 1, 200, 200},
                      // top left at the registration point: 200 × 200 is left to the right and below
                      FitCase{svg::AlignTopLeft, svg::FitMeet, 2, 2, 200, 200},
                      FitCase{svg::AlignTopLeft, svg::FitFill, 2, 4, 200, 200},
                      // bottom right: the source ends on the registration point
                      FitCase{svg::AlignBottomRight, svg::FitMeet, 2, 2, 0, 100},
                      FitCase{svg::AlignMidRight, svg::FitSlice, 8, 8, -600, 0},
                      FitCase{svg::AlignBottomMid, svg::FitMeetBest, 1, 1, 150, 150}));

TEST(ViewPortTest, aRegistrationPointOutsideTheAreaClampsTheScaleAtZero)
{
    Matrix out;
    // The point lies 100 beyond the right edge, so the room for the width is 400 - 500 = -100 and
    // the plain quotient would be -1, which would mirror the source. Meet uses one scale for both
    // axes, so the clamp makes d zero too, although there is room below the point.
    ViewPort::computeViewportTransform(0, 0, 100, 50, Matrix::identity, 0, 0, 400, 400, svg::AlignTopLeft, 500, 100,
                                       svg::FitMeet, out);
    EXPECT_EQ(out.a, 0.0f);
    EXPECT_EQ(out.d, 0.0f);
    EXPECT_NEAR(out.e, 500, kTol);
}

TEST(ViewPortTest, anEmptySourceKeepsScaleOne)
{
    Matrix out;
    // A width of 0 has no usable quotient. The alignment still applies at scale 1: half of the
    // width 0 leaves x at 200, and half of the height 50 moves y to 175.
    ViewPort::computeViewportTransform(0, 0, 0, 50, Matrix::identity, 0, 0, 400, 400, svg::AlignCenter, 200, 200,
                                       svg::FitMeet, out);
    expectMatrix(out, 1, 1, 200, 175, "empty");
}

// The element part over parsed attributes.
class ViewPortElementTest : public ::testing::Test {
protected:
    static XMLName svgName(const Quark& q) { return XMLName(q, XMLNamespaces::SVG); }
    // The assertion also holds for malformed values, because parseAttribute returns true for any
    // attribute it knows. When it fails, it ends only this helper, and the calling test goes on.
    void set(const Quark& q, const char* v) { ASSERT_TRUE(vp.parseAttribute(svgName(q), v, nullptr)); }
    ViewPort vp;
    // A resolved time, in contrast to the indefinite one used in the animation test. Reads at a
    // resolved time may restart an animated value.
    const svg::ClockValue t0{svg::ticks(0)};
};

TEST_F(ViewPortElementTest, startsAtTheInitialValues)
{
    EXPECT_EQ(vp.m_x.m_oSpecified, 0.0f);
    // The outer parentheses keep the comma inside the braces from splitting the macro argument.
    EXPECT_EQ(vp.m_width.m_oSpecified, (svg::LengthSpec{100, svg::LengthSpec::UnitPercent}));
    EXPECT_TRUE(vp.m_viewBox.m_oSpecified.none);
    EXPECT_TRUE(vp.m_preserveAspectRatio.m_oSpecified.empty());
    EXPECT_TRUE(vp.currentTransform().isIdentity());
    EXPECT_FALSE(vp.overflow());
}

TEST_F(ViewPortElementTest, malformedValuesFallBackAndStillCount)
{
    set(svg::SVG::X, "12");
    set(svg::SVG::X, "abc");
    // The failed text puts back the initial 0 and does not keep the earlier 12.
    EXPECT_EQ(vp.m_x.m_oSpecified, 0.0f);
    set(svg::SVG::WIDTH, "300");
    EXPECT_EQ(vp.intrinsicWidth(), 300.0f);
    set(svg::SVG::WIDTH, "wide");
    EXPECT_EQ(vp.m_width.m_oSpecified, (svg::LengthSpec{100, svg::LengthSpec::UnitPercent}));
    EXPECT_EQ(vp.intrinsicWidth(), 300.0f) << "a failed width keeps the intrinsic size";
    set(svg::SVG::HEIGHT, "50%");
    EXPECT_EQ(vp.intrinsicHeight(), 0.0f) << "only user units become the intrinsic size";
    set(svg::SVG::VIEWBOX, "0 0 10 10");
    EXPECT_FALSE(vp.m_viewBox.m_oSpecified.none);
    set(svg::SVG::VIEWBOX, "none 0 0 10 10");
    // The attribute falls back to none here, unlike ViewBoxSpec::parse, which leaves its value as
    // it was after a failure.
    EXPECT_TRUE(vp.m_viewBox.m_oSpecified.none);
    set(svg::SVG::VIEWBOX, "none");
    EXPECT_TRUE(vp.m_viewBox.m_oSpecified.none);
    set(svg::SVG::VIEWBOX, "inherit");
    EXPECT_TRUE(vp.m_viewBox.m_bSpecifiedInherit);
    set(svg::SVG::PRESERVEASPECTRATIO, "Anything at all");
    // The text is stored unchecked. It is interpreted only when a transform is computed, where a
    // malformed text acts as the default alignment.
    EXPECT_EQ(vp.m_preserveAspectRatio.m_oSpecified, "Anything at all");
    // A false result means that the attribute is not handled here, either because the namespace
    // differs or because the name is unknown.
    EXPECT_FALSE(vp.parseAttribute(XMLName(svg::SVG::X, XMLNamespaces::XLINK), "1", nullptr));
    EXPECT_FALSE(vp.parseAttribute(svgName(svg::SVG::FILL), "red", nullptr));
}

TEST_F(ViewPortElementTest, aPercentSizeGivesTheBaseMatrix)
{
    const Matrix base(1, 0, 0, 1, 3, 4);
    set(svg::SVG::HEIGHT, "100");
    svg::ViewBoxSpec vb;
    ASSERT_TRUE(vb.parse("0 0 10 10"));
    vp.computeViewportTransform(base, vb, t0);
    EXPECT_EQ(vp.currentTransform(), base);
}

TEST_F(ViewPortElementTest, theElementFormsUseTheAnimatedGeometry)
{
    set(svg::SVG::X, "10");
    set(svg::SVG::Y, "20");
    set(svg::SVG::WIDTH, "200");
    set(svg::SVG::HEIGHT, "200");
    set(svg::SVG::PRESERVEASPECTRATIO, "xMidYMid slice");
    svg::ViewBoxSpec vb;
    ASSERT_TRUE(vb.parse("0 0 100 50"));
    vp.computeViewportTransform(Matrix::identity, vb, t0);
    // Slice scales by 4, so the box is 400 wide in a viewport of 200. Half of the leftover -200
    // plus the x of 10 gives -90, and y stays at 20.
    expectMatrix(vp.currentTransform(), 4, 4, -90, 20, "slice in the element");
    EXPECT_TRUE(vp.overflow());

    // A zero-sized viewBox gives the base and leaves the flag.
    ASSERT_TRUE(vb.parse("0 0 0 50"));
    const Matrix base(2, 0, 0, 2, 0, 0);
    // This has to follow the slice above, which left the overflow flag true. The base differs from
    // the earlier result, so an unchanged transform would be noticed.
    vp.computeViewportTransform(base, vb, t0);
    EXPECT_EQ(vp.currentTransform(), base);
    EXPECT_TRUE(vp.overflow());

    // The alignment element form takes the viewport as the area.
    const Matrix& m = vp.computeViewportTransform(0, 0, 100, 50, Matrix::identity, t0, svg::AlignTopLeft, 10, 20,
                                                  svg::FitMeet);
    // The scale 2 shows that the area starts at the element's x and y: from 10 to 210 there is
    // room for 200, which is twice the width 100. An area starting at 0 would leave only 190 and
    // give 1.9.
    expectMatrix(m, 2, 2, 10, 20, "alignment in the element");
}

TEST_F(ViewPortElementTest, traitsReadAndWriteTheValues)
{
    using svg::TraitAccess;
    set(svg::SVG::WIDTH, "50%");
    float f = -1;
    // The ids used in these tests are 0 for x, 2 for width, 4 for preserveAspectRatio and 5 for
    // viewBox. A percentage cannot be read as a plain number, so this read fails until a number
    // has been written.
    EXPECT_EQ(vp.getNumberTrait(2, false, t0, f), TraitAccess::TYPE_MISMATCH_ERR);
    EXPECT_EQ(vp.setNumberTrait(2, 320, nullptr), TraitAccess::TRAIT_OK);
    EXPECT_EQ(vp.getNumberTrait(2, true, t0, f), TraitAccess::TRAIT_OK);
    EXPECT_EQ(f, 320.0f);
    EXPECT_EQ(vp.intrinsicWidth(), 0.0f) << "trait writes leave the intrinsic size";
    EXPECT_EQ(vp.getNumberTrait(4, false, t0, f), TraitAccess::NOT_SUPPORTED_ERR);

    std::string s;
    EXPECT_EQ(vp.setStringTrait(4, "xMinYMin", nullptr), TraitAccess::TRAIT_OK);
    EXPECT_EQ(vp.getStringTrait(4, false, t0, s), TraitAccess::TRAIT_OK);
    EXPECT_EQ(s, "xMinYMin");

    svg::SVGRect r{1, 2, 3, 4};
    EXPECT_EQ(vp.setRectTrait(5, r, nullptr), TraitAccess::TRAIT_OK);
    // As a string this trait takes none but not four numbers, even though the same text is valid
    // in the attribute. Numbers have to go through setRectTrait.
    EXPECT_EQ(vp.setStringTrait(5, "0 0 1 1", nullptr), TraitAccess::INVALID_ACCESS_ERR);
    svg::SVGRect got;
    EXPECT_EQ(vp.getRectTrait(5, false, t0, got), TraitAccess::TRAIT_OK);
    EXPECT_EQ(got.width, 3.0f) << "a refused write changes nothing";
    EXPECT_EQ(vp.setStringTrait(5, "none", nullptr), TraitAccess::TRAIT_OK);
    EXPECT_EQ(vp.getRectTrait(5, true, t0, got), TraitAccess::TRAIT_OK);
    // The rectangle still held 1, 2, 3, 4 from the read before, so the zeros show that reading a
    // none viewBox writes its output.
    EXPECT_EQ(got.x, 0.0f);
    EXPECT_EQ(got.height, 0.0f);
    EXPECT_EQ(vp.getRectTrait(4, true, t0, got), TraitAccess::NOT_SUPPORTED_ERR);
}

TEST_F(ViewPortElementTest, animationsFindTheSixValueObjects)
{
    // The addresses are compared because an animation writes through the returned pointer straight
    // into the member. The pointer is therefore good only as long as the ViewPort exists.
    EXPECT_EQ(vp.findTarget("x"), &vp.m_x);
    EXPECT_EQ(vp.findTarget("y"), &vp.m_y);
    EXPECT_EQ(vp.findTarget("width"), &vp.m_width);
    EXPECT_EQ(vp.findTarget("height"), &vp.m_height);
    EXPECT_EQ(vp.findTarget("preserveAspectRatio"), &vp.m_preserveAspectRatio);
    EXPECT_EQ(vp.findTarget("viewBox"), &vp.m_viewBox);
    EXPECT_EQ(vp.findTarget("fill"), nullptr);
    EXPECT_EQ(vp.findTarget(nullptr), nullptr);

    set(svg::SVG::X, "5");
    svg::AnimationTarget* x = vp.findTarget("x");
    x->setAnimatedValue(false, "9");
    float f = 0;
    const svg::ClockValue indefinite(svg::ClockValue::Indefinite, svg::ticks(0));
    // This read has to come before the one at t0, which restarts the value from the specified 5
    // and would lose the 9.
    ASSERT_EQ(vp.getNumberTrait(0, true, indefinite, f), 0);
    EXPECT_EQ(f, 9.0f) << "an indefinite time reads the animated value as it is";
    ASSERT_EQ(vp.getNumberTrait(0, true, t0, f), 0);
    EXPECT_EQ(f, 5.0f) << "a stale value restarts from the specified one at a resolved time";
    svg::ViewBoxSpec vb;
    ASSERT_TRUE(vb.parse("0 0 10 20"));
    vp.findTarget("viewBox")->setAnimatedValue(false, "0 0 10 20");
    // The animated text follows the same grammar as the attribute, so it equals the value parsed
    // from the same text.
    EXPECT_EQ(vp.m_viewBox.m_oAnimated, vb);
}

TEST_F(ViewPortElementTest, traitLookupFindsTheSixAttributes)
{
    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(vp.lookupTrait(svgName(svg::SVG::VIEWBOX), info));
    EXPECT_EQ(info.id, 5);
    EXPECT_EQ(info.flags, 0x10020u);
    EXPECT_EQ(info.object, static_cast<void*>(&vp));
    ASSERT_NE(info.proxy, nullptr);
    float f = 0;
    set(svg::SVG::Y, "7");
    ASSERT_TRUE(vp.lookupTrait(svgName(svg::SVG::Y), info));
    // The proxy gets back the untyped object and the id from the lookup, so a caller can use the
    // trait without knowing the ViewPort type.
    EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, false, t0, f), 0);
    EXPECT_EQ(f, 7.0f);
    EXPECT_FALSE(vp.lookupTrait(svgName(svg::SVG::FILL), info));
}

TEST_F(ViewPortElementTest, aCopyKeepsSpecifiedValuesAndStartsWithTheIdentity)
{
    set(svg::SVG::WIDTH, "200");
    set(svg::SVG::HEIGHT, "200");
    set(svg::SVG::X, "inherit");
    svg::ViewBoxSpec vb;
    ASSERT_TRUE(vb.parse("0 0 100 50"));
    set(svg::SVG::PRESERVEASPECTRATIO, "xMidYMid slice");
    vp.computeViewportTransform(Matrix::identity, vb, t0);
    // The source must overflow here, or the false flag in the copy would prove nothing.
    ASSERT_TRUE(vp.overflow());
    ViewPort copy(vp);
    // The computed state is not copied, so a copy needs its own computeViewportTransform call
    // before its transform means anything.
    EXPECT_TRUE(copy.currentTransform().isIdentity());
    EXPECT_FALSE(copy.overflow());
    EXPECT_TRUE(copy.m_x.m_bSpecifiedInherit);
    EXPECT_EQ(copy.intrinsicWidth(), 200.0f);
    // No animation has run, so the animated text in the copy has to match the specified one.
    EXPECT_EQ(copy.m_preserveAspectRatio.m_oAnimated, "xMidYMid slice");
}

} // namespace
