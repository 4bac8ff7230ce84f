/*
 * Checks rectangles from attribute text to device output: error values and trait codes, corner
 * radii, the choice between the plain device fill and the general path, device boxes, hit tests
 * and change flags. Most tests make an element, run an update, with or without a paint, and then
 * read the recorded calls or the element's frame state. The update has to come before the box and
 * change flag queries, since these look at state kept per frame. Parameter tables hold the
 * boundary cases, one row per rule.
 */
#include "device/svglib/graphics/Rect.h"

#include "device/svglib/graphics/tests/ShapeFixture.h"

#include <cmath>

namespace {

using namespace svg;
using namespace svg::shapetest;

class RectTest : public ShapeFixture {};

struct RadiusCase {
    const char* rx; // null: not given
    const char* ry;
    bool rounded;
    float effRx, effRy;
};

// At least one radius of a row must be given, because the last branch passes `ry` without looking
// at it.
class RectRadiusTest : public RectTest, public ::testing::WithParamInterface<RadiusCase> {};

TEST_P(RectRadiusTest, derivesTheCornerRadiiFromTheAutoRules)
{
    const RadiusCase& c = GetParam();
    Rect* r;
    if (c.rx && c.ry)
        r = make<Rect>("rect", {{"width", "20"}, {"height", "100"}, {"rx", c.rx}, {"ry", c.ry}});
    else if (c.rx)
        r = make<Rect>("rect", {{"width", "20"}, {"height", "100"}, {"rx", c.rx}});
    else
        r = make<Rect>("rect", {{"width", "20"}, {"height", "100"}, {"ry", c.ry}});
    float rx = r->number(Rect::Rx, at(0)), ry = r->number(Rect::Ry, at(0));
    // `effectiveRadii` changes both radii in place and returns whether the corners are round. A
    // negative value reads as -1, meaning not given, and takes the other radius: -3 and 4 become 4
    // and 4. An explicit 0 is a given value and stays, so 0 and 4 remain as they are. With neither
    // usable, as for "abc" alone, the result is false. A radius of 30 on a width of 20 comes back
    // as 30, so this step does not limit it to half the side.
    EXPECT_EQ(Rect::effectiveRadii(rx, ry), c.rounded);
    if (c.rounded) {
        EXPECT_FLOAT_EQ(rx, c.effRx);
        EXPECT_FLOAT_EQ(ry, c.effRy);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, RectRadiusTest,
                         ::testing::Values(RadiusCase{"5", nullptr, true, 5, 5}, RadiusCase{nullptr, "5", true, 5, 5},
                                           RadiusCase{"-3", "4", true, 4, 4}, RadiusCase{"0", "4", true, 0, 4},
                                           RadiusCase{"4", "0", true, 4, 0}, RadiusCase{"abc", nullptr, false, 0, 0},
                                           RadiusCase{"30", nullptr, true, 30, 30}));

struct NumberCase {
    const char* attr;
    const char* text;
    // The trait id: 0 is x, 2 width, 4 rx and 5 ry. The ids are written as numbers, so a change in
    // their order shows up here.
    int id;
    float expected;
};

class RectNumberTest : public RectTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(RectNumberTest, readsGeometryAttributesWithTheirErrorValues)
{
    const NumberCase& c = GetParam();
    Rect* r = make<Rect>("rect", {{c.attr, c.text}});
    // Starts at a value that no row expects, so a getter that left its output alone would fail.
    float v = 123;
    EXPECT_EQ(r->getNumberTrait(c.id, false, at(0), v), 0);
    EXPECT_FLOAT_EQ(v, c.expected);
}

// The error value depends on the attribute: a bad or negative width becomes 0, while a bad or
// negative radius becomes -1, which the radius rules read as not given. A negative x is valid and
// stays, and a percentage is read as a fraction, 50% as 0.5.
INSTANTIATE_TEST_SUITE_P(
    Attributes, RectNumberTest,
    ::testing::Values(NumberCase{"width", "-1", 2, 0}, NumberCase{"width", "abc", 2, 0},
                      NumberCase{"width", "50%", 2, 0.5f}, NumberCase{"x", "10px", 0, 10}, NumberCase{"x", "-7", 0, -7},
                      NumberCase{"rx", "abc", 4, -1}, NumberCase{"rx", "-2", 4, -1}, NumberCase{"rx", "inherit", 4, -1},
                      NumberCase{"ry", "3", 5, 3}));

TEST_F(RectTest, refusesNegativeSizesAndUnknownIdsThroughTraits)
{
    Rect* r = make<Rect>("rect", {{"height", "7"}});
    // Id 3 is the height. Parsing turns a negative size into 0, but the trait setter refuses it
    // with 15 and keeps the 7. An unknown id answers 9 instead, and a negative x or a zero radius
    // is accepted.
    EXPECT_EQ(r->setNumberTrait(3, -1, nullptr), 15);
    float v = 0;
    r->getNumberTrait(3, true, at(0), v);
    EXPECT_FLOAT_EQ(v, 7);
    EXPECT_EQ(r->setNumberTrait(6, 1, nullptr), 9);
    EXPECT_EQ(r->setNumberTrait(0, -5, nullptr), 0);
    EXPECT_EQ(r->setNumberTrait(4, 0, nullptr), 0);
}

struct FastCase {
    const char* transform;
    const char* size;
    const char* expectedOp;
};

// The size that counts is the one in device pixels: 100 scaled by 0.05 is 5 and takes the general
// path, just as a plain 8 does. A quarter turn keeps the sides parallel to the axes. It maps x, y
// to -y, x, so with the shift by 150 the rectangle covers 40 to 140 across and 10 to 110 down,
// inside the 200 x 200 view.
class RectFastPathTest : public RectTest, public ::testing::WithParamInterface<FastCase> {};

TEST_P(RectFastPathTest, fillsLargeAxisAlignedSolidRectanglesAsDeviceRectangles)
{
    const FastCase& c = GetParam();
    Rect* r = make<Rect>("rect", {{"x", "10"}, {"y", "10"}, {"width", c.size}, {"height", c.size}, {"fill", "red"},
                                  {"transform", c.transform}});
    frame(r, 0);
    ASSERT_EQ(m_oCtx.calls().size(), 1u);
    EXPECT_EQ(m_oCtx.calls()[0].op, c.expectedOp);
}

INSTANTIATE_TEST_SUITE_P(Decisions, RectFastPathTest,
                         ::testing::Values(FastCase{"none", "100", "fillSolidRect"},
                                           FastCase{"none", "8", "fillAndStroke"},
                                           FastCase{"rotate(45)", "100", "fillAndStroke"},
                                           FastCase{"translate(150,0) rotate(90)", "100", "fillSolidRect"},
                                           FastCase{"scale(0.05)", "100", "fillAndStroke"}));

TEST_F(RectTest, paintsNothingWithoutSizeOrPaint)
{
    // A zero width alone prevents painting here; the fill is left at its initial value, which SVG
    // defines as black.
    frame(make<Rect>("rect", {{"width", "0"}, {"height", "10"}}), 0);
    frame(make<Rect>("rect", {{"width", "10"}, {"height", "10"}, {"fill", "none"}}), 0);
    EXPECT_TRUE(m_oCtx.calls().empty());
}

TEST_F(RectTest, fastFillTakesTheFillOpacityAndTheClip)
{
    Rect* r = make<Rect>("rect", {{"x", "-50"}, {"width", "400"}, {"height", "100"}, {"fill", "blue"},
                                  {"fill-opacity", "0.5"}});
    frame(r, 0, 0.8f);
    ASSERT_EQ(m_oCtx.calls().size(), 1u);
    const auto& call = m_oCtx.calls()[0];
    EXPECT_EQ(call.op, "fillSolidRect");
    // The fill opacity 0.5 is multiplied by the 0.8 passed to the paint, giving 0.4. The rectangle
    // runs from -50 to 350 and is recorded already cut to the view, 0 to 200.
    EXPECT_FLOAT_EQ(call.opacity, 0.4f);
    EXPECT_EQ(call.rect.x0, 0);
    EXPECT_EQ(call.rect.x1, 200);
    EXPECT_EQ(call.rect.y1, 100);
}

// Device coordinates beyond the integer range clamp instead of overflowing: a rectangle that
// covers the whole view from far outside it is still one clipped device rectangle.
TEST_F(RectTest, fastFillOfARectBeyondTheIntegerRangeCoversTheClip)
{
    // The far edges lie near 2e30, which a float holds easily but a 32-bit integer, ending near
    // 2.1e9, does not.
    Rect* r = make<Rect>("rect", {{"x", "-1e30"}, {"y", "-1e30"}, {"width", "3e30"}, {"height", "3e30"},
                                  {"fill", "blue"}});
    frame(r, 0);
    ASSERT_EQ(m_oCtx.calls().size(), 1u);
    const auto& call = m_oCtx.calls()[0];
    EXPECT_EQ(call.op, "fillSolidRect");
    EXPECT_EQ(call.rect.x0, 0);
    EXPECT_EQ(call.rect.y0, 0);
    EXPECT_GT(call.rect.x1, 0);
    EXPECT_GT(call.rect.y1, 0);
    // The hit test has to cope with the same huge coordinates as the fill.
    EXPECT_TRUE(r->isPointIn(&m_oCtx, InTestFill, 5, 5, nullptr, at(0)));
}

TEST_F(RectTest, reportsAnOpaqueBoxOnlyWhenBothMatricesAreAxisAligned)
{
    Rect* r = make<Rect>("rect", {{"width", "50"}, {"height", "50"}, {"fill", "red"}});
    r->applyAnimationAfter(at(0), nullptr);
    int x0, y0, x1, y1;
    bool opaque = false;
    // The last argument may be null when the caller does not need the box under the static matrix.
    ASSERT_TRUE(r->getDeviceBoundingBox_fast(x0, y0, x1, y1, opaque, nullptr, at(0), &m_oCtx, nullptr));
    EXPECT_TRUE(opaque);
    EXPECT_EQ(x1, 50);

    // The current matrix turns while the static one stays: the returned box is the rotated one.
    r->frame().ctmCache = Matrix::rotation(30);
    Region staticBox;
    ASSERT_TRUE(r->getDeviceBoundingBox_fast(x0, y0, x1, y1, opaque, nullptr, at(0), &m_oCtx, &staticBox));
    EXPECT_FALSE(opaque);
    EXPECT_EQ(staticBox.x1, 50);

    // Now the other way round: the current matrix is straight again and the static one is turned,
    // which is enough to lose the opaque answer.
    r->frame().ctmCache = Matrix();
    r->frame().staticCtmCache = Matrix::rotation(30);
    ASSERT_TRUE(r->getDeviceBoundingBox_fast(x0, y0, x1, y1, opaque, nullptr, at(0), &m_oCtx, &staticBox));
    EXPECT_FALSE(opaque);
}

struct OpaqueCase {
    const char* join;
    const char* dash;
    bool opaque;
    int x0, x1; // expected horizontal box
};

// The stroke adds 1.5 on each side of 10.3 to 60.3, so the painted edges are 8.8 and 61.8. An
// opaque box must not claim partly covered pixels and rounds inwards to 9 and 61. Otherwise the
// box must hold everything painted: it grows by the full width of 3, to 7.3 and 63.3, and rounds
// outwards to 7 and 64. Round joins leave the corners open and dashes leave gaps, so neither is
// opaque.
class RectOpaqueStrokeTest : public RectTest, public ::testing::WithParamInterface<OpaqueCase> {};

TEST_P(RectOpaqueStrokeTest, roundsOpaqueStrokedBoxesInwards)
{
    const OpaqueCase& c = GetParam();
    Rect* r = make<Rect>("rect", {{"x", "10.3"}, {"y", "10"}, {"width", "50"}, {"height", "50"}, {"fill", "red"},
                                  {"stroke", "blue"}, {"stroke-width", "3"}, {"stroke-linejoin", c.join},
                                  {"stroke-dasharray", c.dash}});
    r->applyAnimationAfter(at(0), nullptr);
    int x0, y0, x1, y1;
    // Starts as the opposite of the expected answer, so the call has to write it.
    bool opaque = !c.opaque;
    r->getDeviceBoundingBox_fast(x0, y0, x1, y1, opaque, nullptr, at(0), &m_oCtx, nullptr);
    EXPECT_EQ(opaque, c.opaque);
    EXPECT_EQ(x0, c.x0);
    EXPECT_EQ(x1, c.x1);
}

INSTANTIATE_TEST_SUITE_P(Joins, RectOpaqueStrokeTest,
                         ::testing::Values(OpaqueCase{"miter", "none", true, 9, 61},
                                           OpaqueCase{"round", "none", false, 7, 64},
                                           OpaqueCase{"miter", "2,2", false, 7, 64}));

struct HitCase {
    InTest test;
    const char* fill;
    const char* stroke;
    float x, y;
    bool hit;
};

// The rectangle spans 10 to 30 and its far edges count as inside: 30,30 hits and 31,30 misses. The
// fill test asks about the area alone and hits even with no fill paint, while the painted test
// needs a paint.
class RectHitTest : public RectTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(RectHitTest, answersTheFastHitTestOnSquareCorners)
{
    const HitCase& c = GetParam();
    Rect* r = make<Rect>("rect", {{"x", "10"}, {"y", "10"}, {"width", "20"}, {"height", "20"}, {"fill", c.fill},
                                  {"stroke", c.stroke}});
    r->applyAnimationAfter(at(0), nullptr);
    EXPECT_EQ(r->isPointIn(&m_oCtx, c.test, c.x, c.y, nullptr, at(0)), c.hit);
}

INSTANTIATE_TEST_SUITE_P(Cases, RectHitTest,
                         ::testing::Values(HitCase{InTestPainted, "none", "none", 15, 15, false},
                                           HitCase{InTestFill, "none", "none", 15, 15, true},
                                           HitCase{InTestFill, "red", "none", 30, 30, true},
                                           HitCase{InTestFill, "red", "none", 31, 30, false},
                                           HitCase{InTestBoundingBox, "red", "none", 10, 10, true},
                                           HitCase{InTestPainted, "red", "none", 20, 20, true}));

TEST_F(RectTest, marksGeometryChangedOnlyAfterAVisiblePaint)
{
    Rect* r = make<Rect>("rect", {{"width", "20"}, {"height", "20"}, {"fill", "red"}});
    frame(r, 0);
    r->applyAnimationAfter(at(40), nullptr);
    EXPECT_FALSE(r->frame().geometryChanged);
    EXPECT_FALSE(r->frame().paintChanged);
    // The earlier paint showed the rectangle at width 20, so the new width must be reported as a
    // change.
    r->setNumberTrait(Rect::Width, 30, nullptr);
    r->applyAnimationAfter(at(80), nullptr);
    EXPECT_TRUE(r->frame().geometryChanged);

    // This one goes through the same paint call but draws nothing. There is no earlier picture of
    // it to replace, so a new width sets no flag.
    Rect* hidden = make<Rect>("rect", {{"width", "20"}, {"height", "20"}, {"fill", "none"}});
    frame(hidden, 0);
    hidden->setNumberTrait(Rect::Width, 30, nullptr);
    hidden->applyAnimationAfter(at(40), nullptr);
    EXPECT_FALSE(hidden->frame().geometryChanged);
}

TEST_F(RectTest, isASolidFillAndDrawsFastOnlyWhenPlainAndLarge)
{
    Rect* r = make<Rect>("rect", {{"width", "20"}, {"height", "20"}, {"fill", "red"}});
    frame(r, 0);
    // The two answers differ in what they look at: rounded corners rule out both, while for the 8
    // wide rectangle the size alone rules out the fast drawing. One short side is enough, although
    // its height is 20.
    EXPECT_TRUE(r->isSolidFill());
    EXPECT_TRUE(r->drawsFast(at(0)));
    Rect* round = make<Rect>("rect", {{"width", "20"}, {"height", "20"}, {"fill", "red"}, {"rx", "2"}});
    frame(round, 0);
    EXPECT_FALSE(round->isSolidFill());
    EXPECT_FALSE(round->drawsFast(at(0)));
    Rect* small = make<Rect>("rect", {{"width", "8"}, {"height", "20"}, {"fill", "red"}});
    frame(small, 0);
    EXPECT_FALSE(small->drawsFast(at(0)));
}

TEST_F(RectTest, cloneCopiesTheSpecifiedGeometry)
{
    Rect* r = make<Rect>("rect", {{"width", "20"}, {"height", "30"}, {"transform", "translate(5,6)"}});
    // The caller owns the duplicate. The cast below only borrows it, so `c` must not be deleted or
    // used after `copy` is gone.
    std::unique_ptr<XMLElement> copy(r->duplicate(nullptr, &m_oDoc));
    auto* c = dynamic_cast<Rect*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->number(Rect::Height, at(0)), 30);
    EXPECT_EQ(c->ctm(at(0)), Matrix(1, 0, 0, 1, 5, 6));
    EXPECT_FALSE(c->frame().wasVisible);
}

} // namespace
