// svg::Canvas2D's state, transforms, paths and rectangle drawing, checked on the recording paint
// context: what reaches the bitmap context (operation, matrix, path, paint parameters) and which
// values the setters refuse.
#include "PageElementFixture.h"
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/Canvas2D.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace svg::webtest {
namespace {

// NaN fails every ordered comparison, so a range check written only as `value <= 0` would let it
// through. That is why the refusal cases feed NaN and infinity separately from negative numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A recording context whose similar contexts are recording contexts too (the canvas bitmap).
class SimilarRecordingCtx : public RecordingPaintCtx {
public:
    // The result has to be a RecordingPaintCtx: drawn() casts the canvas bitmap to that type, and
    // with another type it would report an empty call list whatever was drawn.
    PaintCtx* createSimilar(Usage, int width, int height, SurfaceType type, int x, int y) override
    {
        return new RecordingPaintCtx(width, height, type, x, y);
    }
};

class Canvas2DTest : public PageElementFixture {
protected:
    // The base SetUp runs first because open() works on the page it prepares. The 100 by 50 size
    // matters later: it is the clip expected for a drawing with no clip set. m_p2D belongs to the
    // opened page, so a test that opens another page must fetch it again.
    void SetUp() override
    {
        PageElementFixture::SetUp();
        open("<canvas id=\"c\" width=\"100\" height=\"50\"/>");
        m_p2D = byId<Canvas>("c")->context2D();
    }
    // The calls the bitmap received for the drawings so far.
    const std::vector<RecordingPaintCtx::Call>& drawn()
    {
        // Drawings can still be waiting when a test looks, so they are flushed first; without this
        // the list would miss the ones recorded since the last paint.
        m_p2D->flush();
        // A canvas that has not needed a bitmap yet returns null here; the cast passes null
        // through and the empty list is returned. That list is static because the function returns
        // a reference, which must outlive the call.
        auto* bitmap = dynamic_cast<RecordingPaintCtx*>(m_p2D->bitmap());
        static const std::vector<RecordingPaintCtx::Call> none;
        return bitmap ? bitmap->calls() : none;
    }
    // The device outline of the current path as painted.
    std::vector<std::vector<std::pair<float, float>>> outline()
    {
        // The same matrix goes to paintedPath and then, with the path, to flatten, so the points
        // come out in device space. Segments added under different transforms can then be compared
        // directly.
        Matrix ctm;
        const PathSpec path = m_p2D->paintedPath(ctm);
        return RecordingPaintCtx::flatten(path, ctm);
    }

    // Stands in for the paint context of a frame. Drawing methods take its address, and the canvas
    // makes its bitmap from it through createSimilar; the tests then read the calls from that
    // bitmap, not from this object.
    SimilarRecordingCtx m_frame;
    Canvas2D* m_p2D = nullptr;
};

TEST_F(Canvas2DTest, theInitialStateIsHTMLs)
{
    const Canvas2D::State& s = m_p2D->state();
    EXPECT_EQ(s.fillStyle, "#000000");
    EXPECT_EQ(s.strokeStyle, "#000000");
    EXPECT_EQ(s.lineWidth, 1);
    EXPECT_EQ(s.miterLimit, 10);
    EXPECT_EQ(s.globalAlpha, 1);
    EXPECT_STREQ(Canvas2D::lineCapName(s.lineCap), "butt");
    EXPECT_STREQ(Canvas2D::lineJoinName(s.lineJoin), "miter");
    // Read through the method because the state holds the operator as an enum value, not as the
    // keyword.
    EXPECT_EQ(m_p2D->globalCompositeOperation(), "source-over");
    EXPECT_TRUE(s.lineDash.empty());
    EXPECT_EQ(s.transform, Matrix());
}

// The setter is a member pointer so that one test body serves four setters; `accepted` is the
// return value expected from it.
struct NumberCase {
    const char* name;
    bool (Canvas2D::*set)(double);
    double value;
    bool accepted;
};

// Deriving from the fixture gives each case a fresh canvas, so the state before the call holds the
// initial values.
class Canvas2DNumberTest : public Canvas2DTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Canvas2DNumberTest, refusedNumbersLeaveTheStateAsItWas)
{
    const NumberCase& c = GetParam();
    // Must be a copy: state() is read again after the setter, and a reference taken here could
    // show the new values on both sides.
    const Canvas2D::State before = m_p2D->state();
    // Called on a local: GCC 12 with -fsanitize=undefined evaluates `this->m_p2D` of
    // `(m_p2D->*set)(...)` only on the virtual-function branch of the member-pointer call, so
    // the non-virtual branch (these setters) read an unset register and crashed.
    Canvas2D* const context = m_p2D;
    EXPECT_EQ((context->*c.set)(c.value), c.accepted);
    const Canvas2D::State& after = m_p2D->state();
    // All four numbers are compared, so a refused value that lands in any of them is noticed. A
    // stored NaN counts as a change too, since NaN differs from everything.
    const bool changed = after.lineWidth != before.lineWidth || after.miterLimit != before.miterLimit ||
                         after.globalAlpha != before.globalAlpha || after.lineDashOffset != before.lineDashOffset;
    // 1, 10 and 0 are left out because they are initial values, and setting a number to what it
    // already is shows no change. For lineWidth2 the width goes from 1 to 2, so both sides are
    // true; for lineWidthNaN both are false.
    EXPECT_EQ(changed, c.accepted && c.value != 1 && c.value != 10 && c.value != 0);
}

// The lambda turns each name into part of the test name, so names must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, Canvas2DNumberTest,
    ::testing::Values(NumberCase{"lineWidth2", &Canvas2D::setLineWidth, 2, true},
                      NumberCase{"lineWidth0", &Canvas2D::setLineWidth, 0, false},
                      NumberCase{"lineWidthNegative", &Canvas2D::setLineWidth, -3, false},
                      NumberCase{"lineWidthNaN", &Canvas2D::setLineWidth, kNaN, false},
                      NumberCase{"lineWidthInfinite", &Canvas2D::setLineWidth, kInf, false},
                      NumberCase{"miterLimit3", &Canvas2D::setMiterLimit, 3, true},
                      NumberCase{"miterLimit0", &Canvas2D::setMiterLimit, 0, false},
                      NumberCase{"alphaHalf", &Canvas2D::setGlobalAlpha, 0.5, true},
                      NumberCase{"alphaAboveOne", &Canvas2D::setGlobalAlpha, 1.5, false},
                      NumberCase{"alphaNegative", &Canvas2D::setGlobalAlpha, -0.1, false},
                      NumberCase{"alphaNaN", &Canvas2D::setGlobalAlpha, kNaN, false},
                      NumberCase{"dashOffsetNegative", &Canvas2D::setLineDashOffset, -4, true},
                      NumberCase{"dashOffsetInfinite", &Canvas2D::setLineDashOffset, -kInf, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Canvas2DTest, keywordsOutsideTheirListsAreIgnored)
{
    EXPECT_TRUE(m_p2D->setLineCap("round"));
    // Keywords match exactly: a capital letter, an empty string or, further down, a trailing space
    // is enough for a refusal, and the last accepted keyword stays.
    EXPECT_FALSE(m_p2D->setLineCap("Round"));
    EXPECT_FALSE(m_p2D->setLineCap(""));
    EXPECT_STREQ(Canvas2D::lineCapName(m_p2D->state().lineCap), "round");
    EXPECT_TRUE(m_p2D->setLineJoin("bevel"));
    EXPECT_FALSE(m_p2D->setLineJoin("mitre"));
    EXPECT_STREQ(Canvas2D::lineJoinName(m_p2D->state().lineJoin), "bevel");
    EXPECT_TRUE(m_p2D->setGlobalCompositeOperation("lighter"));
    EXPECT_FALSE(m_p2D->setGlobalCompositeOperation("plus-lighter "));
    EXPECT_FALSE(m_p2D->setGlobalCompositeOperation("multiply")); // not among the eleven
    EXPECT_EQ(m_p2D->globalCompositeOperation(), "lighter");
    EXPECT_EQ(m_p2D->state().composite, Properties::Add);
}

TEST_F(Canvas2DTest, coloursSerializeAndBadOnesAreIgnored)
{
    EXPECT_TRUE(m_p2D->setFillStyle("red"));
    EXPECT_EQ(m_p2D->state().fillStyle, "#ff0000");
    EXPECT_TRUE(m_p2D->setFillStyle("rgba(0, 0, 255, 0.5)"));
    EXPECT_EQ(m_p2D->state().fillStyle, "rgba(0, 0, 255, 0.500)");
    // The alpha is also kept as a number of its own, beside the serialized colour, and reaches the
    // paint parameters as the fill opacity.
    EXPECT_EQ(m_p2D->state().fillAlpha, 0.5f);
    EXPECT_FALSE(m_p2D->setFillStyle("not-a-colour"));
    // The explicit length of 8 keeps the NUL inside the string. Built from the bare literal it
    // would end at "red", a valid colour, and the case would test nothing.
    EXPECT_FALSE(m_p2D->setFillStyle(std::string("red\0blue", 8)));
    EXPECT_EQ(m_p2D->state().fillStyle, "rgba(0, 0, 255, 0.500)");
    EXPECT_TRUE(m_p2D->setStrokeStyle("#0F0"));
    EXPECT_EQ(m_p2D->state().strokeStyle, "#00ff00");
    EXPECT_TRUE(m_p2D->setStrokeStyle("transparent"));
    // A zero alpha serializes as a plain 0, unlike the three decimals of 0.500 above.
    EXPECT_EQ(m_p2D->state().strokeStyle, "rgba(0, 0, 0, 0)");
}

TEST_F(Canvas2DTest, setLineDashRefusesNegativeAndNonFiniteEntriesAndRepeatsOddLists)
{
    EXPECT_TRUE(m_p2D->setLineDash({5, 2, 1}));
    EXPECT_EQ(m_p2D->state().lineDash, (std::vector<float>{5, 2, 1, 5, 2, 1}));
    // One bad entry refuses the whole list; the valid 4 before it is not kept, so the six entries
    // from the first call are still there below.
    EXPECT_FALSE(m_p2D->setLineDash({4, -1}));
    EXPECT_FALSE(m_p2D->setLineDash({4, kNaN}));
    EXPECT_FALSE(m_p2D->setLineDash({kInf}));
    EXPECT_EQ(m_p2D->state().lineDash.size(), 6u);
    // An empty list is a valid value, not a refusal: it clears the dashes.
    EXPECT_TRUE(m_p2D->setLineDash({}));
    EXPECT_TRUE(m_p2D->state().lineDash.empty());
}

TEST_F(Canvas2DTest, saveAndRestoreKeepTheStateAndAnEmptyStackRestoresNothing)
{
    m_p2D->restore(); // nothing saved: nothing happens
    m_p2D->setLineWidth(4);
    m_p2D->translate(10, 0);
    m_p2D->save();
    m_p2D->setLineWidth(8);
    m_p2D->setFillStyle("blue");
    m_p2D->scale(2, 2);
    EXPECT_EQ(m_p2D->stackDepth(), 1u);
    m_p2D->restore();
    EXPECT_EQ(m_p2D->stackDepth(), 0u);
    EXPECT_EQ(m_p2D->state().lineWidth, 4);
    EXPECT_EQ(m_p2D->state().fillStyle, "#000000");
    // The scale made after save() is gone while the translation made before it remains; otherwise
    // the matrix would be (2, 0, 0, 2, 10, 0).
    EXPECT_EQ(m_p2D->state().transform, Matrix(1, 0, 0, 1, 10, 0));
    // The stack is empty again, so this must keep the width of 4 and not fall back to the initial
    // 1.
    m_p2D->restore();
    EXPECT_EQ(m_p2D->state().lineWidth, 4);
}

TEST_F(Canvas2DTest, nonFiniteTransformArgumentsDoNothing)
{
    m_p2D->translate(5, 6);
    // One non-finite argument drops the whole call, so the valid factor 2 for y is not applied
    // either.
    m_p2D->scale(kNaN, 2);
    m_p2D->rotate(kInf);
    m_p2D->transform(1, 0, 0, 1, kNaN, 0);
    // The check has to come before the old matrix is replaced: a reset to identity followed by a
    // refusal would lose the translation (5, 6).
    m_p2D->setTransform(kInf, 0, 0, 1, 0, 0);
    EXPECT_EQ(m_p2D->state().transform, Matrix(1, 0, 0, 1, 5, 6));
    m_p2D->setTransform(2, 0, 0, 2, 1, 1);
    EXPECT_EQ(m_p2D->state().transform, Matrix(2, 0, 0, 2, 1, 1));
    m_p2D->resetTransform();
    EXPECT_EQ(m_p2D->state().transform, Matrix());
}

TEST_F(Canvas2DTest, eachSegmentKeepsTheTransformItWasAddedUnder)
{
    m_p2D->moveTo(0, 0);
    m_p2D->lineTo(10, 0); // identity
    m_p2D->translate(100, 0);
    m_p2D->lineTo(10, 10); // (110, 10)
    m_p2D->scale(2, 2);
    // The scale applies inside the earlier translation: x = 100 + 2 * 0 = 100 and y = 2 * 10 = 20.
    m_p2D->lineTo(0, 10); // (100, 20)
    m_p2D->translate(1000, 1000); // after the last segment: the path stays where it is
    const auto polygons = outline();
    ASSERT_EQ(polygons.size(), 1u);
    const auto& p = polygons[0];
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p[0], std::make_pair(0.f, 0.f));
    EXPECT_EQ(p[1], std::make_pair(10.f, 0.f));
    EXPECT_EQ(p[2], std::make_pair(110.f, 10.f));
    EXPECT_EQ(p[3], std::make_pair(100.f, 20.f));
}

TEST_F(Canvas2DTest, theStrokeTakesTheTransformAtTheTimeOfStroke)
{
    m_p2D->rect(0, 0, 10, 10);
    m_p2D->scale(3, 3);
    ASSERT_TRUE(m_p2D->stroke(&m_frame));
    const auto& calls = drawn();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "stroke");
    // Drawn from the identity; the path ends with a transform record of the stroke-time
    // transform (which the stroke width is taken under), and the outline stays where it was added.
    EXPECT_EQ(calls[0].ctm, Matrix());
    const PathSpec& path = calls[0].path;
    ASSERT_FALSE(path.commands().empty());
    EXPECT_EQ(path.commands().back(), PathSpec::SET_CTM);
    const auto& v = path.coordinates();
    // The transform record is the last command, so its six numbers are the last six coordinates,
    // in the order of Matrix's arguments.
    ASSERT_GE(v.size(), 6u);
    EXPECT_EQ(Matrix(v[v.size() - 6], v[v.size() - 5], v[v.size() - 4], v[v.size() - 3], v[v.size() - 2],
                     v[v.size() - 1]),
              Matrix(3, 0, 0, 3, 0, 0));
    const auto polygons = RecordingPaintCtx::flatten(path, calls[0].ctm);
    ASSERT_FALSE(polygons.empty());
    // The rectangle was added before the scale. Had the scale moved it, its right edge would be at
    // 30 instead of 10.
    for (const auto& point : polygons[0])
        EXPECT_LE(point.first, 10.f);
}

TEST_F(Canvas2DTest, negativeRadiiAreRefusedAndAddNothing)
{
    EXPECT_FALSE(m_p2D->arc(10, 10, -1, 0, 1, false));
    EXPECT_FALSE(m_p2D->arcTo(0, 0, 10, 10, -1));
    EXPECT_FALSE(m_p2D->ellipse(10, 10, 5, -1, 0, 0, 1, false));
    // A refused call must not leave even a start point or a connecting line behind.
    EXPECT_TRUE(m_p2D->path().isEmpty());
    // Zero is the lowest radius allowed, and such an arc does add to the path, as the last check
    // shows.
    EXPECT_TRUE(m_p2D->arc(10, 10, 0, 0, 1, false));
    EXPECT_TRUE(m_p2D->arc(kNaN, 10, -1, 0, 1, false)); // non-finite first: ignored, no error
    EXPECT_FALSE(m_p2D->path().isEmpty());
}

TEST_F(Canvas2DTest, rectanglesDrawUnderTheCurrentTransformAndKeepThePath)
{
    m_p2D->moveTo(1, 1);
    m_p2D->lineTo(2, 2);
    m_p2D->translate(10, 20);
    m_p2D->setFillStyle("rgba(255, 0, 0, 0.25)");
    m_p2D->setGlobalAlpha(0.5);
    ASSERT_TRUE(m_p2D->fillRect(&m_frame, 0, 0, 30, 10));
    // The return value tells whether the call was accepted, not whether something was painted, so
    // an empty or non-finite rectangle still gives true.
    ASSERT_TRUE(m_p2D->strokeRect(&m_frame, 0, 0, 0, 0)); // empty: nothing drawn
    ASSERT_TRUE(m_p2D->clearRect(&m_frame, 5, 5, 10, 10));
    ASSERT_TRUE(m_p2D->fillRect(&m_frame, kNaN, 0, 1, 1)); // nothing drawn
    const auto& calls = drawn();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "fill");
    EXPECT_EQ(calls[0].ctm, Matrix(1, 0, 0, 1, 10, 20));
    // Global alpha and the colour's alpha travel separately, 0.5 as the call's opacity and 0.25 as
    // the fill opacity; they are not multiplied into 0.125 beforehand.
    EXPECT_EQ(calls[0].opacity, 0.5f);
    EXPECT_EQ(calls[0].params.fillOpacity, 0.25f);
    EXPECT_EQ(calls[0].params.fill.type, PaintServer::SOLID);
    EXPECT_EQ(calls[1].op, "fill");
    // Clearing is recorded as a fill with a special operator. Its opacity is 1 although the global
    // alpha is 0.5, because a half-opaque clear would leave part of the old pixels.
    EXPECT_EQ(static_cast<int32_t>(calls[1].params.compositeOperation), Canvas2D::kClearOperator);
    EXPECT_EQ(calls[1].opacity, 1.f);
    EXPECT_FALSE(m_p2D->path().isEmpty());
}

TEST_F(Canvas2DTest, theStrokeParametersComeFromTheState)
{
    m_p2D->setLineWidth(6);
    m_p2D->setLineCap("square");
    m_p2D->setLineJoin("round");
    m_p2D->setMiterLimit(3);
    m_p2D->setLineDash({4, 2});
    m_p2D->setLineDashOffset(1);
    EXPECT_TRUE(m_p2D->setGlobalCompositeOperation("xor"));
    m_p2D->moveTo(0, 0);
    m_p2D->lineTo(50, 0);
    ASSERT_TRUE(m_p2D->stroke(&m_frame));
    const auto& calls = drawn();
    ASSERT_EQ(calls.size(), 1u);
    const Properties::PaintParams& p = calls[0].params;
    EXPECT_EQ(p.strokeWidth, 6);
    // The paint parameters carry cap and join as numbers: 2 is "square" and 1 is "round".
    EXPECT_EQ(p.lineCap, 2);
    EXPECT_EQ(p.lineJoin, 1);
    EXPECT_EQ(p.miterLimit, 3);
    // The list has an even length, so it arrives as given and is not repeated.
    EXPECT_EQ(p.dashArray, (CoordListSpec{4, 2}));
    EXPECT_EQ(p.dashOffset, 1);
    EXPECT_EQ(p.compositeOperation, Properties::Xor);
}

TEST_F(Canvas2DTest, drawingWithoutAFramePaintContextWaitsForTheNextPaint)
{
    m_p2D->rect(0, 0, 5, 5);
    EXPECT_TRUE(m_p2D->fill(nullptr));
    EXPECT_TRUE(m_p2D->fillRect(nullptr, 0, 0, 5, 5));
    EXPECT_EQ(m_p2D->bitmap(), nullptr); // made on first need
    EXPECT_TRUE(m_p2D->pending());
    EXPECT_TRUE(m_p2D->fill(&m_frame));  // the frame's context makes it; the waiting ones come first
    EXPECT_TRUE(m_p2D->stroke(nullptr)); // a bitmap exists: recorded for the next paint
    // Two drawings waited, one came with the frame and one was recorded after it; the flush in
    // drawn() brings in the last, which makes four.
    EXPECT_EQ(drawn().size(), 4u);
}

TEST_F(Canvas2DTest, thePaintMakesTheBitmapOfDrawingsMadeOutsideAFrame)
{
    EXPECT_FALSE(m_p2D->paintPending(&m_frame)); // nothing drawn: no bitmap to show
    EXPECT_EQ(m_p2D->bitmap(), nullptr);
    EXPECT_TRUE(m_p2D->fillRect(nullptr, 1, 1, 5, 5));
    EXPECT_TRUE(m_p2D->paintPending(&m_frame));
    ASSERT_NE(m_p2D->bitmap(), nullptr);
    EXPECT_FALSE(m_p2D->pending());
    // paintPending already replayed the drawing and emptied the queue, so the flush in drawn()
    // must not add it a second time.
    EXPECT_EQ(drawn().size(), 1u);
}

TEST_F(Canvas2DTest, isPointInPathFollowsTheSegmentTransformsAndTheRule)
{
    EXPECT_FALSE(m_p2D->isPointInPath(&m_frame, 5, 5));
    m_p2D->translate(20, 0);
    m_p2D->rect(0, 0, 10, 10);
    m_p2D->rect(2, 2, 6, 6);
    // The rectangles now lie at x 20 to 30 and x 22 to 28 in device space and stay there. If they
    // followed the reset transform, the point (1, 1) below would be inside.
    m_p2D->resetTransform();
    EXPECT_TRUE(m_p2D->isPointInPath(&m_frame, 21, 1));
    EXPECT_FALSE(m_p2D->isPointInPath(&m_frame, 1, 1));
    // Both rectangles contain (25, 5) and run the same way round, so the winding count is 2:
    // inside by the nonzero rule, outside by the even-odd rule that the last argument selects.
    EXPECT_TRUE(m_p2D->isPointInPath(&m_frame, 25, 5));
    EXPECT_FALSE(m_p2D->isPointInPath(&m_frame, 25, 5, true));
    EXPECT_FALSE(m_p2D->isPointInPath(&m_frame, kNaN, 5));
    // Without a context the answer is false even for a point that was inside a moment ago.
    EXPECT_FALSE(m_p2D->isPointInPath(nullptr, 25, 5));
}

TEST_F(Canvas2DTest, clipTakesOnlyARectangleAsItsPixelBoxAndRestoreDropsIt)
{
    m_p2D->moveTo(0, 0);
    m_p2D->lineTo(10, 10);
    m_p2D->lineTo(0, 10);
    m_p2D->clip(); // not a rectangle: nothing
    EXPECT_TRUE(m_p2D->state().clips.empty());
    m_p2D->beginPath();
    m_p2D->rect(10, 10, 20, 20);
    // Saved after the path is built and before the first clip, so restore() has to bring back an
    // empty clip list and the identity transform.
    m_p2D->save();
    m_p2D->clip();
    ASSERT_EQ(m_p2D->state().clips.size(), 1u);
    // Region holds edges, not a size: x 10 plus width 20 gives the right edge 30.
    EXPECT_EQ(m_p2D->state().clips[0], (Region{10, 10, 30, 30}));
    EXPECT_FALSE(m_p2D->path().isEmpty()); // the path stays
    ASSERT_TRUE(m_p2D->fillRect(&m_frame, 0, 0, 100, 50));
    // A rotated rectangle clips to its pixel bounding box.
    m_p2D->beginPath();
    m_p2D->translate(50, 20);
    m_p2D->rotate(M_PI / 4);
    m_p2D->rect(0, 0, 10, 10);
    m_p2D->clip();
    ASSERT_EQ(m_p2D->state().clips.size(), 2u);
    // The corners fall at about (50, 20), (57.07, 27.07), (50, 34.14) and (42.93, 27.07), and the
    // box is rounded outwards to whole pixels. It is added as a second entry; the first is not
    // replaced.
    EXPECT_EQ(m_p2D->state().clips[1], (Region{42, 20, 58, 35}));
    m_p2D->restore();
    EXPECT_TRUE(m_p2D->state().clips.empty());
    ASSERT_TRUE(m_p2D->fillRect(&m_frame, 0, 0, 100, 50));
    const auto& calls = drawn();
    ASSERT_EQ(calls.size(), 2u);
    // The first fill keeps the clip that held when it was made, although the clips changed before
    // the calls are read.
    EXPECT_EQ(calls[0].clip, (Region{10, 10, 30, 30}));
    EXPECT_EQ(calls[1].clip, (Region{0, 0, 100, 50}));
}

TEST_F(Canvas2DTest, theFontIsAShorthandTakenWholeOrNotAtAll)
{
    EXPECT_EQ(m_p2D->font(), "10px sans-serif");
    EXPECT_TRUE(m_p2D->setFont("italic bold 20px \"Alpha Sans\", serif", nullptr, ClockValue()));
    EXPECT_EQ(m_p2D->font(), "italic bold 20px \"alpha sans\", serif"); // FontSet keeps names lower-case
    EXPECT_FALSE(m_p2D->setFont("bold", nullptr, ClockValue())); // no size
    // As with the colours, the explicit length keeps the NUL in the string; cut there, "12px A"
    // would be a complete font.
    EXPECT_FALSE(m_p2D->setFont(std::string("12px A\0B", 9), nullptr, ClockValue()));
    EXPECT_EQ(m_p2D->font(), "italic bold 20px \"alpha sans\", serif"); // FontSet keeps names lower-case
    m_p2D->save();
    EXPECT_TRUE(m_p2D->setFont("8px Beta Mono", nullptr, ClockValue()));
    m_p2D->restore();
    EXPECT_EQ(m_p2D->state().font.size, 20);
}

TEST_F(Canvas2DTest, drawImageOfACanvasPlacesItsBoxUnderTheTransform)
{
    open("<canvas id=\"c\" width=\"100\" height=\"50\"/><canvas id=\"d\" width=\"20\" height=\"10\"/>");
    // Opening a new page replaces the one from SetUp, so the old pointer must not be used any
    // more.
    m_p2D = byId<Canvas>("c")->context2D();
    Canvas2D* source = byId<Canvas>("d")->context2D();
    // The source has to be drawn on first, since its bitmap is made on first need and would
    // otherwise be null. The flush then makes sure that bitmap holds the fill before it is used as
    // an image.
    ASSERT_TRUE(source->fillRect(&m_frame, 0, 0, 20, 10));
    source->flush();
    Canvas2D::ImageSource image;
    image.width = 20;
    image.height = 10;
    image.canvas = source->bitmap();
    ASSERT_NE(image.canvas, nullptr);
    m_p2D->translate(5, 5);
    m_p2D->setGlobalAlpha(0.5);
    const double at[] = {10, 20};
    // The count of numbers picks the form: 2 is a position at the image's own size, 8 is a source
    // box followed by a destination box.
    EXPECT_TRUE(m_p2D->drawImage(&m_frame, image, 2, at));
    EXPECT_TRUE(m_p2D->pending()); // drawn at once, the canvas marked changed
    // Nine-argument form: source (2, 2, 10, 4) to (0, 0, 30, 8), a negative width turned round.
    const double part[] = {12, 2, -10, 4, 0, 0, 30, 8};
    EXPECT_TRUE(m_p2D->drawImage(&m_frame, image, 8, part));
    const double flat[] = {0, 0, 0, 4, 0, 0, 30, 8};
    EXPECT_FALSE(m_p2D->drawImage(&m_frame, image, 8, flat)); // zero source width: IndexSizeError
    const double nan[] = {kNaN, 0};
    EXPECT_TRUE(m_p2D->drawImage(&m_frame, image, 2, nan)); // nothing drawn
    EXPECT_TRUE(m_p2D->drawImage(nullptr, image, 2, at)); // no frame context: into the bitmap there is
    const auto& calls = drawn();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "fillSurface");
    // (10, 20) moved by (5, 5) gives (15, 25), and the 20 by 10 image ends at (35, 35).
    EXPECT_EQ(calls[0].rect, (Region{15, 25, 35, 35}));
    EXPECT_EQ(calls[0].opacity, 0.5f);
    // Only the destination box shows here: (0, 0, 30, 8) moved by (5, 5).
    EXPECT_EQ(calls[1].rect, (Region{5, 5, 35, 13}));
    EXPECT_EQ(calls[2].rect, calls[0].rect);
}

TEST_F(Canvas2DTest, resetGivesTheInitialStateAndAnEmptyPath)
{
    // Leaves an entry on the stack so that the test shows reset() dropping saved states too, not
    // just the current one.
    m_p2D->save();
    m_p2D->setLineWidth(3);
    m_p2D->rect(0, 0, 1, 1);
    m_p2D->reset();
    EXPECT_EQ(m_p2D->stackDepth(), 0u);
    EXPECT_EQ(m_p2D->state().lineWidth, 1);
    EXPECT_TRUE(m_p2D->path().isEmpty());
}

} // namespace
} // namespace svg::webtest
