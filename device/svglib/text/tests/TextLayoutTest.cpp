/*
 * Checks how TextLayout stores text, turns font runs into Pango attributes, shapes lines and
 * areas, and answers pointer and caret queries. A test adds text and breaks, calls one of the two
 * shaping methods, and then reads the boxes, line positions and extents or asks a query, which
 * needs a finished shaping. The last group covers reuse: after clear, adding the same text and
 * shaping it alike takes the kept Pango layout, while a change to what shaping reads makes a new
 * one. Results are in user units, and most expected values follow from a line height of 1.1 times
 * the font size.
 */
#include "device/svglib/text/TextLayout.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/text/internal/TextLimits.h"
#include "device/svglib/text/tests/TextFixture.h"

#include <pango/pangoft2.h>

#include <cmath>
#include <limits>

using namespace svg;
using namespace svg::texttest;

namespace {

class TextLayoutTest : public TextFixture {
protected:
    static constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    // Builds the vector type that the shaping call takes from a braced list, so a test can write
    // its positions in place.
    static svg::vector<float> list(std::initializer_list<float> v)
    {
        svg::vector<float> out;
        for (float f : v)
            out.push_back(f);
        return out;
    }
    // Shapes as a single line. Each further x or y value starts a new chunk at the next character,
    // and with no values at all the text is one chunk at the origin. The third list is always
    // empty here.
    void line(TextLayout& l, std::initializer_list<float> xs, std::initializer_list<float> ys = {},
              TextRunParams::TextAnchor anchor = TextRunParams::AnchorStart,
              TextRunParams::Direction dir = TextRunParams::DirectionLTR, const Matrix& m = Matrix::identity)
    {
        auto x = list(xs), y = list(ys), r = list({});
        l.analyseAndShapeLine(*ms_fonts, m, anchor, dir, x, y, r);
    }
    // Advance of a text shaped alone in the test font.
    float advance(const std::string& s, float size = 20)
    {
        // A layout of its own keeps kerning with neighbouring text out of the result. The logical
        // width is used, since the ink width would miss the side bearings.
        TextLayout l;
        add(l, s, font("DejaVu Sans", size));
        line(l, {});
        return l.logicalBox.maxX - l.logicalBox.minX;
    }
};

// ---- building the text

TEST_F(TextLayoutTest, sameFontAndPaintAddNoMapEntry)
{
    // The run maps have an entry just where a value begins to differ, keyed by the offset at which
    // it starts. Equal neighbours therefore share the entry at 0.
    TextLayout l;
    add(l, "Hello ", font("DejaVu Sans"));
    add(l, "world", font("DejaVu Sans"));
    EXPECT_EQ(l.text, "Hello world");
    EXPECT_EQ(l.fontRuns.size(), 1u);
    EXPECT_EQ(l.paintRuns.size(), 1u);
    EXPECT_EQ(l.lineIncrements.size(), 1u);
}

// Each piece changes one thing: the font at 2, the line increment at 4 and the paint at 6. Only
// the matching map grows, so each of the three ends with two entries.
TEST_F(TextLayoutTest, changesAddEntriesAtTheRunStart)
{
    TextLayout l;
    add(l, "ab", font("DejaVu Sans"));
    add(l, "cd", font("DejaVu Sans", 30));
    add(l, "ef", font("DejaVu Sans", 30), 40);
    add(l, "gh", font("DejaVu Sans", 30), 40, Properties::TextDecorationUnderline);
    EXPECT_EQ(l.fontRuns.size(), 2u);
    EXPECT_TRUE(l.fontRuns.count(2));
    EXPECT_EQ(l.lineIncrements.size(), 2u);
    EXPECT_TRUE(l.lineIncrements.count(4));
    EXPECT_EQ(l.paintRuns.size(), 2u);
    EXPECT_EQ(l.paintRuns.at(6).decoration, Properties::TextDecorationUnderline);
}

// NaN is not equal to itself, so comparing with the previous increment reports a change even for
// two NaNs, and the second piece gets its own entry at 1.
TEST_F(TextLayoutTest, aNaNLineIncrementAlwaysCountsAsAChange)
{
    TextLayout l;
    add(l, "a", font("DejaVu Sans"), nan);
    add(l, "b", font("DejaVu Sans"), nan);
    EXPECT_EQ(l.lineIncrements.size(), 2u);
}

// An empty piece does not move the end of the text, so the second one writes to key 0 again. The
// later font wins, which gives an empty text a defined size.
TEST_F(TextLayoutTest, anEmptyFirstRunOnlyReplacesTheKeyZeroEntries)
{
    TextLayout l;
    add(l, "", font("DejaVu Sans", 10));
    add(l, "", font("DejaVu Serif", 14));
    EXPECT_EQ(l.text, "");
    ASSERT_EQ(l.fontRuns.size(), 1u);
    EXPECT_EQ(l.fontRuns.at(0).size, 14);
}

TEST_F(TextLayoutTest, aBreakBeforeAnyTextHasDecorationNoneAndNoPaint)
{
    TextLayout l;
    // With no earlier text to take a paint from, the break makes an entry at 0 that has neither
    // fill nor stroke.
    l.addBreak(font("DejaVu Sans"), -1);
    EXPECT_EQ(l.text, "\n");
    ASSERT_EQ(l.paintRuns.size(), 1u);
    EXPECT_EQ(l.paintRuns.at(0).decoration, Properties::TextDecorationNone);
    EXPECT_EQ(l.paintRuns.at(0).paint.fill.type, PaintServer::NONE);
    EXPECT_EQ(l.paintRuns.at(0).paint.stroke.type, PaintServer::NONE);
    add(l, "x", font("DejaVu Sans"));
    // The break after text keeps the paint of the text before it.
    l.addBreak(font("DejaVu Sans"), -1);
    EXPECT_EQ(l.paintRuns.size(), 2u);
    // The text is now a break, "x" and a break. "x" brought the second entry at 1, and the final
    // break at 2 added none.
    EXPECT_FALSE(l.paintRuns.count(2));
}

// Whatever bytes come in, the stored text is valid UTF-8. The replacement is made per bad sequence
// and not per byte: the two bytes of the truncated case and the three of the surrogate each become
// one U+FFFD.
TEST_F(TextLayoutTest, invalidUTF8BecomesReplacementCharacters)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ok", "ok"},
        {std::string("a\xff" "b"), "a\xEF\xBF\xBD" "b"},
        {std::string("\xE0\xA4"), "\xEF\xBF\xBD"},             // truncated sequence
        {std::string("x\0y", 3), "x\xEF\xBF\xBDy"},           // NUL
        {std::string("\xC0\xAF"), "\xEF\xBF\xBD"},             // overlong
        {std::string("\xED\xA0\x80"), "\xEF\xBF\xBD"},         // surrogate
        {"\xE0\xB8\x81\xE0\xB8\xB2", "\xE0\xB8\x81\xE0\xB8\xB2"}, // Thai, valid
    };
    for (const Case& c : cases) {
        TextLayout l;
        add(l, c.in, font("DejaVu Sans"));
        EXPECT_EQ(l.text, c.out);
        // With an explicit length g_utf8_validate also rejects a NUL byte, so this checks that
        // case too.
        EXPECT_TRUE(g_utf8_validate(l.text.data(), static_cast<gssize>(l.text.size()), nullptr));
    }
}

TEST_F(TextLayoutTest, clearKeepsTheMarksButResetsTheirPaintedCopies)
{
    TextLayout l;
    l.setMarks(3, -1);
    // Set by hand to stand for a caret that has already been painted at 3, so that no change is
    // pending.
    l.paintedCaretMark = 3;
    EXPECT_FALSE(l.cursorChanged());
    l.clear();
    EXPECT_TRUE(l.collapseSpace);
    EXPECT_EQ(l.caretMark, 3);
    // The mark itself is still 3, but its painted copy is gone, so the caret counts as changed and
    // will be painted with the new text.
    EXPECT_TRUE(l.cursorChanged());
}

// ---- attributes

TEST_F(TextLayoutTest, attributesOfARangeAreRelativeToItsStart)
{
    TextLayout l;
    add(l, "Hello world", font("NoSuchFont,DejaVu Serif", 12.5f, 700, Properties::FontStyleItalic));
    // Offsets 5 to 7 of the text become 0 to 2 in the list, because the list goes to a layout that
    // holds just that part of the text.
    PangoAttrList* list = l.pangoAttributesForFontParams(5, 7);
    ASSERT_NE(list, nullptr);
    GSList* attrs = pango_attr_list_get_attributes(list);
    ASSERT_EQ(g_slist_length(attrs), 5u);
    // One bit per kind of attribute. With a list of five, a sum of 1 + 2 + 4 + 8 + 16 = 31 means
    // that each kind occurs exactly once.
    int kinds = 0;
    for (GSList* a = attrs; a; a = a->next) {
        auto* attr = static_cast<PangoAttribute*>(a->data);
        EXPECT_EQ(attr->start_index, 0u);
        EXPECT_EQ(attr->end_index, 2u);
        switch (attr->klass->type) {
        case PANGO_ATTR_FAMILY:
            // The family list is handed to Pango in lower case and otherwise unchanged, fallback
            // names included.
            EXPECT_STREQ(reinterpret_cast<PangoAttrString*>(attr)->value, "nosuchfont,dejavu serif");
            kinds |= 1;
            break;
        case PANGO_ATTR_STYLE:
            EXPECT_EQ(reinterpret_cast<PangoAttrInt*>(attr)->value, PANGO_STYLE_ITALIC);
            kinds |= 2;
            break;
        case PANGO_ATTR_WEIGHT:
            EXPECT_EQ(reinterpret_cast<PangoAttrInt*>(attr)->value, 700);
            kinds |= 4;
            break;
        case PANGO_ATTR_VARIANT:
            kinds |= 8;
            break;
        case PANGO_ATTR_ABSOLUTE_SIZE:
            // 12.5 × 1024 = 12800 Pango units.
            EXPECT_EQ(reinterpret_cast<PangoAttrSize*>(attr)->size, 12800);
            kinds |= 16;
            break;
        default:
            ADD_FAILURE() << "unexpected attribute";
        }
        // pango_attr_list_get_attributes returns copies, so each attribute is destroyed here, the
        // list cells are freed after the loop, and the attribute list itself is released
        // separately.
        pango_attribute_destroy(attr);
    }
    g_slist_free(attrs);
    EXPECT_EQ(kinds, 31);
    pango_attr_list_unref(list);
}

TEST_F(TextLayoutTest, hugeAndNaNSizesSaturateInsteadOfOverflowing)
{
    // Size 20 gives 20 × 1024 = 20480. 3e6 would give about 3.07e9, more than an int holds, so it
    // stops at the limit, while NaN and negative sizes become 0.
    struct Case {
        float size;
        int units;
    } cases[] = {{3e6f, internal::kMaxPangoUnits}, {nan, 0}, {-5, 0}, {1e30f, internal::kMaxPangoUnits}, {20, 20480}};
    for (const Case& c : cases) {
        TextLayout l;
        add(l, "A", font("DejaVu Sans", c.size));
        // The largest size_t as the end means up to the end of the text, however long it is.
        PangoAttrList* list = l.pangoAttributesForFontParams(0, static_cast<size_t>(-1));
        PangoAttrIterator* it = pango_attr_list_get_iterator(list);
        auto* size = reinterpret_cast<PangoAttrSize*>(pango_attr_iterator_get(it, PANGO_ATTR_ABSOLUTE_SIZE));
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->size, c.units) << c.size;
        pango_attr_iterator_destroy(it);
        pango_attr_list_unref(list);
    }
    // The limit is the same on the negative side.
    EXPECT_EQ(internal::toPangoUnits(-1e20), -internal::kMaxPangoUnits);
    EXPECT_EQ(internal::truncateCoordinate(nan), 0);
    // This limit is in whole units, so multiplying the result by 1024 again stays within the Pango
    // limit.
    EXPECT_EQ(internal::truncateCoordinate(1e12), internal::kMaxPangoUnits / 1024);
}

TEST_F(TextLayoutTest, aLineOfRunsAtTheLargestSizeHasExtentsPastNoIntRange)
{
    // Each run is about 2^30 Pango units wide at the largest size: their sum passes the int range
    // (the UBSan report of a fuzzed document).
    TextLayout l;
    // Three families make three runs, so the overflow would come from adding their widths and not
    // from any single one.
    add(l, "WW", font("DejaVu Sans", 1e30f));
    add(l, "WW", font("DejaVu Serif", 1e30f));
    add(l, "WW", font("DejaVu Sans Mono", 1e30f));
    line(l, {});
    ASSERT_FALSE(l.boxes.empty());
    EXPECT_GE(l.logicalBox.maxX, l.logicalBox.minX);
    EXPECT_FALSE(std::isnan(l.logicalBox.maxX));
}

// A width or height that is negative, NaN or too large for Pango units counts as no limit: the
// text stays on one line and does not overflow. Just the width of 40 wraps. Centring on both axes
// makes both sizes enter the offsets, where a NaN would show up in y.
TEST_F(TextLayoutTest, hugeOrNaNAreaSizesNeitherOverflowNorWrapEverywhere)
{
    struct Case {
        float width, height;
        bool wraps;
    } cases[] = {{1e30f, 1e30f, false}, {nan, nan, false}, {-1, -1, false}, {3e9f, -1, false}, {40, -1, true}};
    for (const Case& c : cases) {
        TextLayout l;
        add(l, "one two three", font("DejaVu Sans", 20));
        l.analyseAndShapeArea(*ms_fonts, Matrix::identity, c.width, c.height, TextRunParams::AlignCenter,
                              TextRunParams::DisplayCenter, TextRunParams::DirectionLTR);
        ASSERT_EQ(l.boxes.size(), 1u);
        EXPECT_EQ(l.boxes[0].lines.count() > 1, c.wraps) << c.width;
        EXPECT_FALSE(l.overflow);
        for (const auto& xy : l.boxes[0].lines)
            EXPECT_FALSE(std::isnan(xy.y));
    }
}

// ---- single line

TEST_F(TextLayoutTest, anEmptyTextYieldsOneBoxAtTheOrigin)
{
    // Even without text the shaping leaves one box, with extents of zero size.
    TextLayout l;
    line(l, {});
    ASSERT_EQ(l.boxes.size(), 1u);
    EXPECT_EQ(l.boxes[0].x, 0);
    EXPECT_EQ(l.boxes[0].y, 0);
    EXPECT_EQ(l.inkBox.minX, l.inkBox.maxX);
    EXPECT_EQ(l.logicalBox.minY, l.logicalBox.maxY);
    EXPECT_EQ(l.glyphScale, 1);
}

TEST_F(TextLayoutTest, anXListSplitsHelloIntoAChunkPerValue)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans"));
    // The first chunk is "H" at (10, 30) and the second "ello" at x = 20. The y list has run out
    // by then, so the second chunk stays at y = 30.
    line(l, {10, 20}, {30});
    ASSERT_EQ(l.boxes.size(), 2u);
    EXPECT_EQ(l.boxes[0].start, 0u);
    EXPECT_EQ(l.boxes[0].end, 1u);
    EXPECT_EQ(l.boxes[1].start, 1u);
    EXPECT_EQ(l.boxes[1].end, 5u);
    EXPECT_EQ(l.boxes[0].x, 10);
    EXPECT_EQ(l.boxes[1].x, 20);
    EXPECT_EQ(l.boxes[0].y, 30);
    EXPECT_EQ(l.boxes[1].y, 30);
}

// The second y value splits off "ello" without giving it an x, so it goes on where "H" ended.
TEST_F(TextLayoutTest, aYOnlyChunkStartsAtThePen)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans"));
    line(l, {10}, {30, 50});
    ASSERT_EQ(l.boxes.size(), 2u);
    EXPECT_NEAR(l.boxes[1].x, 10 + advance("H"), 0.01);
    EXPECT_EQ(l.boxes[1].y, 50);
}

// A centred chunk leaves the pen at its anchor and not at its end, so "ello" is centred on 100 as
// well instead of following "H".
TEST_F(TextLayoutTest, withAnchorMiddleAYOnlyChunkCentresOnThePreviousAnchor)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans"));
    line(l, {100}, {30, 50}, TextRunParams::AnchorMiddle);
    ASSERT_EQ(l.boxes.size(), 2u);
    EXPECT_NEAR(l.boxes[0].x, 100 - advance("H") / 2, 0.01);
    EXPECT_NEAR(l.boxes[1].x, 100 - advance("ello") / 2, 0.01);
}

// Five anchors × two directions: where a chunk of advance J at x = 100 starts, and where the
// pen is left for a following y-only chunk.
struct AnchorCase {
    TextRunParams::TextAnchor anchor;
    TextRunParams::Direction dir;
    float startFactor; // chunk start = 100 + startFactor × J
    float penFactor;   // pen = 100 + penFactor × J
};

class TextAnchorTest : public TextLayoutTest, public ::testing::WithParamInterface<AnchorCase> {};

TEST_P(TextAnchorTest, placesTheChunkAndThePenByAnchorAndDirection)
{
    const AnchorCase& c = GetParam();
    TextLayout l;
    add(l, "AB", font("DejaVu Sans"));
    // One x and two y values make two chunks: "A" anchored at 100, and "B" anchored wherever "A"
    // left the pen.
    line(l, {100}, {0, 0}, c.anchor, c.dir);
    ASSERT_EQ(l.boxes.size(), 2u);
    float j = advance("A");
    EXPECT_NEAR(l.boxes[0].x, 100 + c.startFactor * j, 0.01);
    // The second chunk takes the pen as its anchor x.
    TextLayout solo;
    add(solo, "B", font("DejaVu Sans"));
    // The expected pen is given as an explicit x with the same anchor and direction. With J = 12,
    // an end anchor in left-to-right text starts "A" at 88 and leaves the pen there, so "B" must
    // sit as if anchored at 88.
    line(solo, {100 + c.penFactor * j}, {0}, c.anchor, c.dir);
    EXPECT_NEAR(l.boxes[1].x, solo.boxes[0].x, 0.01);
}

// Start and end swap their factors with the direction, while left, right and middle do not depend
// on it.
INSTANTIATE_TEST_SUITE_P(
    AnchorsAndDirections, TextAnchorTest,
    ::testing::Values(AnchorCase{TextRunParams::AnchorStart, TextRunParams::DirectionLTR, 0, 1},
                      AnchorCase{TextRunParams::AnchorStart, TextRunParams::DirectionRTL, -1, -1},
                      AnchorCase{TextRunParams::AnchorMiddle, TextRunParams::DirectionLTR, -0.5f, 0},
                      AnchorCase{TextRunParams::AnchorMiddle, TextRunParams::DirectionRTL, -0.5f, 0},
                      AnchorCase{TextRunParams::AnchorEnd, TextRunParams::DirectionLTR, -1, -1},
                      AnchorCase{TextRunParams::AnchorEnd, TextRunParams::DirectionRTL, 0, 1},
                      AnchorCase{TextRunParams::AnchorLeft, TextRunParams::DirectionLTR, 0, 1},
                      AnchorCase{TextRunParams::AnchorLeft, TextRunParams::DirectionRTL, 0, 1},
                      AnchorCase{TextRunParams::AnchorRight, TextRunParams::DirectionLTR, -1, -1},
                      AnchorCase{TextRunParams::AnchorRight, TextRunParams::DirectionRTL, -1, -1}));

// Positions beyond the two characters still make boxes, empty ones that start and end at 2 and
// keep their own x. They have no content of their own, so one layout serves all four.
TEST_F(TextLayoutTest, extraPositionsPastTheTextYieldEmptyBoxesThatShareOneLayout)
{
    TextLayout l;
    add(l, "ab", font("DejaVu Sans"));
    line(l, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(l.boxes.size(), 6u);
    EXPECT_EQ(l.boxes[2].start, 2u);
    EXPECT_EQ(l.boxes[2].end, 2u);
    EXPECT_EQ(l.boxes[5].x, 6);
    for (size_t i = 3; i < 6; ++i)
        EXPECT_EQ(l.layoutOf(l.boxes[i]), l.layoutOf(l.boxes[2]));
    EXPECT_NE(l.layoutOf(l.boxes[1]), l.layoutOf(l.boxes[2]));
}

TEST_F(TextLayoutTest, aHugeXListCostsOneLayoutForAllPositionsPastTheText)
{
    svg::vector<float> xs;
    for (int i = 0; i < 200000; ++i)
        xs.push_back(static_cast<float>(i));
    TextLayout l;
    add(l, "abc", font("DejaVu Sans"));
    svg::vector<float> none;
    l.analyseAndShapeLine(*ms_fonts, Matrix::identity, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, xs,
                          none, none);
    // Three boxes hold a character each and the other 199997 are empty. A layout for each of those
    // would make the cost grow with the list instead of the text.
    ASSERT_EQ(l.boxes.size(), 200000u);
    EXPECT_EQ(l.layoutOf(l.boxes.back()), l.layoutOf(l.boxes[3]));
    // The shared layout holds one reference per box.
    EXPECT_EQ(G_OBJECT(l.layoutOf(l.boxes[3]))->ref_count, 200000u - 3u);
}

TEST_F(TextLayoutTest, tinyAndNaNScalesShapeAtScaleOne)
{
    // A very small, a very large and a NaN scale all fall back to plain user-unit shaping, with no
    // matrix set on the Pango context.
    for (Matrix m : {Matrix(0.01f, 0, 0, 0.01f, 5, 5), Matrix(100, 0, 0, 100, 0, 0), Matrix(nan, 0, 0, 1, 0, 0)}) {
        TextLayout l;
        add(l, "A", font("DejaVu Sans"));
        line(l, {}, {}, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, m);
        EXPECT_EQ(l.glyphScale, 1);
        EXPECT_TRUE(l.fontMatrix.isIdentity());
        EXPECT_EQ(pango_context_get_matrix(l.pangoContext), nullptr);
    }
    TextLayout l;
    add(l, "A", font("DejaVu Sans"));
    line(l, {}, {}, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, Matrix(2, 0, 0, 2, 7, 7));
    // At scale 2 the glyphs are shaped twice as large and brought back by 0.5. The translation by
    // 7 plays no part.
    EXPECT_FLOAT_EQ(l.glyphScale, 0.5f);
    EXPECT_FLOAT_EQ(l.fontMatrix.a, 0.5f);
}

TEST_F(TextLayoutTest, shapingAtDeviceScaleKeepsExtentsInUserUnits)
{
    TextLayout a, b;
    add(a, "Hello world", font("DejaVu Sans"));
    add(b, "Hello world", font("DejaVu Sans"));
    line(a, {});
    line(b, {}, {}, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, Matrix(3, 0, 0, 3, 0, 0));
    // The two shapings work at different sizes, so the widths agree to within half a unit and not
    // exactly.
    EXPECT_NEAR(a.logicalBox.maxX, b.logicalBox.maxX, 0.5);
}

// Just the four scaling and skewing components of the matrix count. A change in the last two keeps
// the layout, and a NaN compares unequal and so asks for a new one.
TEST_F(TextLayoutTest, translationNeverAndScaleOrNaNAlwaysAskForRelayout)
{
    TextLayout l;
    add(l, "A", font("DejaVu Sans"));
    line(l, {}, {}, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, Matrix(2, 0, 0, 2, 0, 0));
    EXPECT_FALSE(l.layoutNotApplicable(Matrix(2, 0, 0, 2, 50, -7)));
    EXPECT_TRUE(l.layoutNotApplicable(Matrix(2.5f, 0, 0, 2, 0, 0)));
    EXPECT_TRUE(l.layoutNotApplicable(Matrix(2, 0.1f, 0, 2, 0, 0)));
    EXPECT_TRUE(l.layoutNotApplicable(Matrix(2, 0, 0, nan, 0, 0)));
}

// ---- areas

TEST_F(TextLayoutTest, areaLinesSitAtBaselines22To88AndTheFifthOverflows)
{
    TextLayout l;
    add(l, "one two three four five six seven eight", font("DejaVu Sans", 20));
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 60, 100, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes.size(), 1u);
    // At size 20 a line is 22 high, so baselines fall at 22, 44, 66 and 88. The next would be at
    // 110, past the height of 100, so it is dropped and overflow is set.
    ASSERT_EQ(l.boxes[0].lines.count(), 4u);
    float expected[] = {22, 44, 66, 88};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(l.boxes[0].lines[i].y, expected[i], 1e-4);
        EXPECT_EQ(l.boxes[0].lines[i].bottom, l.boxes[0].lines[i].y);
    }
    EXPECT_TRUE(l.overflow);
    EXPECT_NEAR(l.logicalBox.maxY, 88, 1e-4);
}

TEST_F(TextLayoutTest, displayAlignMovesLinesDownByTheRoomLeft)
{
    // Four lines of 22 leave 100 - 88 = 12. Centring moves them down by half of that and
    // DisplayAfter by all of it.
    struct Case {
        TextRunParams::DisplayAlign align;
        float shift;
    } cases[] = {{TextRunParams::DisplayAuto, 0},
                 {TextRunParams::DisplayBefore, 0},
                 {TextRunParams::DisplayCenter, 6},
                 {TextRunParams::DisplayAfter, 12}};
    for (const Case& c : cases) {
        TextLayout l;
        add(l, "a", font("DejaVu Sans", 20));
        // Explicit breaks give four lines whatever the letter widths are, so the room left depends
        // on the line height alone.
        for (int i = 0; i < 3; ++i) {
            l.addBreak(font("DejaVu Sans", 20), -1);
            add(l, "a", font("DejaVu Sans", 20));
        }
        l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 200, 100, TextRunParams::AlignStart, c.align,
                              TextRunParams::DirectionLTR);
        ASSERT_EQ(l.boxes[0].lines.count(), 4u);
        EXPECT_NEAR(l.boxes[0].lines[3].y, 88 + c.shift, 1e-4);
        EXPECT_NEAR(l.boxes[0].lines[0].bottom, 22 + c.shift, 1e-4);
        EXPECT_NEAR(l.logicalBox.maxY, 88 + c.shift, 1e-4);
        // The whole box moves, top edge included: it starts at the shift and not at 0.
        EXPECT_NEAR(l.logicalBox.minY, c.shift, 1e-4);
    }
}

TEST_F(TextLayoutTest, aCharacterWiderThanTheAreaIsMarkedUnplacedButKept)
{
    TextLayout l;
    add(l, "W", font("DejaVu Sans", 40));
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 10, -1, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes[0].lines.count(), 1u);
    // An x of -1 marks the line as unplaced. The line and its text stay, but a pointer over it
    // finds nothing, so getAtCursor answers false.
    EXPECT_EQ(l.boxes[0].lines[0].x, -1);
    EXPECT_EQ(l.text, "W");
    int index = -1;
    EXPECT_FALSE(l.getAtCursor(5, 20, index));
}

TEST_F(TextLayoutTest, explicitLineIncrementsTakeTheGreatestOverTheLine)
{
    TextLayout l;
    add(l, "ab", font("DejaVu Sans", 20), 30);
    add(l, "cd", font("DejaVu Sans", 20), 50);
    // The first line holds increments of 30, 50 and the break's 30, so its baseline is at 50. The
    // second has just 30 and lands at 80.
    l.addBreak(font("DejaVu Sans", 20), 30);
    add(l, "ef", font("DejaVu Sans", 20), 30);
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, -1, -1, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes[0].lines.count(), 2u);
    EXPECT_NEAR(l.boxes[0].lines[0].y, 50, 1e-4);
    EXPECT_NEAR(l.boxes[0].lines[1].y, 80, 1e-4);
}

TEST_F(TextLayoutTest, automaticLineHeightFollowsTheLargestFontOfTheLine)
{
    TextLayout l;
    add(l, "ab ", font("DejaVu Sans", 20));
    add(l, "CD", font("DejaVu Sans", 40));
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, -1, -1, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes[0].lines.count(), 1u);
    // 1.1 × 40 = 44: the larger font decides, although it comes second in the line.
    EXPECT_NEAR(l.boxes[0].lines[0].y, 44, 1e-4);
}

TEST_F(TextLayoutTest, alignmentOffsetsFollowTheRoomLeftAndTheLineDirection)
{
    // Start and end follow the direction of the line's own text. The Hebrew rows are shaped with
    // DirectionLTR passed in and still count as right-to-left.
    struct Case {
        TextRunParams::TextAlign align;
        std::string text;
        float factor; // offset = factor × (width − advance)
    } cases[] = {
        {TextRunParams::AlignStart, "abc", 0},
        {TextRunParams::AlignCenter, "abc", 0.5f},
        {TextRunParams::AlignRight, "abc", 1},
        {TextRunParams::AlignEnd, "abc", 1},
        {TextRunParams::AlignLeft, "abc", 0},
        {TextRunParams::AlignStart, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 1}, // Hebrew: an rtl line
        {TextRunParams::AlignEnd, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 0},
    };
    for (const Case& c : cases) {
        TextLayout l;
        add(l, c.text, font("DejaVu Sans", 20));
        l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 300, -1, c.align, TextRunParams::DisplayAuto,
                              TextRunParams::DirectionLTR);
        ASSERT_EQ(l.boxes[0].lines.count(), 1u);
        PangoRectangle logical;
        // The advance is taken from Pango's logical extents, in units of 1/1024. The ink rectangle
        // is not needed, hence the null.
        pango_layout_line_get_extents(pango_layout_get_line_readonly(l.layoutOf(l.boxes[0]), 0), nullptr, &logical);
        float j = (logical.x + logical.width) / 1024.f;
        EXPECT_NEAR(l.boxes[0].lines[0].x, c.factor * (300 - j), 1e-3) << c.text << " " << c.align;
    }
}

// ---- hit tests

TEST_F(TextLayoutTest, queriesAnswerFalseBeforeAnyLayout)
{
    TextLayout l;
    // Text has been added but not shaped, so there are no boxes to search.
    add(l, "abc", font("DejaVu Sans"));
    int index = -1;
    float x;
    EXPECT_FALSE(l.getAtCursor(1, 1, index));
    EXPECT_FALSE(l.getAtPos(0, x));
}

// The pointer x is cut to a whole number before the search. If "i" were 5.6 wide, boundary would
// be 9, and 9.9 is cut to 9 too, so both calls must give the same index.
TEST_F(TextLayoutTest, getAtCursorTruncatesThePointerX)
{
    TextLayout l;
    add(l, "iiiiiiii", font("DejaVu Sans", 20));
    line(l, {0}, {20});
    float w = advance("i");
    // Pick an x whose truncation crosses a character's middle.
    float boundary = std::ceil(1.5f * w);
    int at = -1, below = -1;
    ASSERT_TRUE(l.getAtCursor(boundary + 0.9f, 20, at));
    ASSERT_TRUE(l.getAtCursor(boundary, 20, below));
    EXPECT_EQ(at, below);
}

TEST_F(TextLayoutTest, getAtCursorFindsTheCharacterUnderThePointer)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans", 20));
    // The chunk starts at 10, so 11 + advance("He") is one unit to the right of the caret position
    // before the first "l".
    line(l, {10}, {20});
    int index = -1;
    ASSERT_TRUE(l.getAtCursor(11 + advance("He"), 20, index));
    EXPECT_EQ(index, 2);
    // The index is also an input: a value that is not negative names the line to search. It
    // therefore goes back to -1 before each call that should search by position.
    index = -1;
    ASSERT_TRUE(l.getAtCursor(-50, 20, index));
    EXPECT_EQ(index, 0);
    index = -1;
    ASSERT_TRUE(l.getAtCursor(500, 20, index));
    // Far to the right the answer is the number of characters, the caret position behind the last
    // one.
    EXPECT_EQ(index, 5);
}

TEST_F(TextLayoutTest, getAtCursorPicksTheAreaLineBelowThePointer)
{
    TextLayout l;
    add(l, "aaa", font("DejaVu Sans", 20));
    l.addBreak(font("DejaVu Sans", 20), -1);
    add(l, "bbb", font("DejaVu Sans", 20));
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 200, -1, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    int index = -1;
    // The baselines are at 22 and 44, so y = 30 lies past the first line and belongs to the
    // second, whose first character is 4, after "aaa" and the break.
    ASSERT_TRUE(l.getAtCursor(0, 30, index));
    EXPECT_EQ(index, 4);
    index = -1;
    ASSERT_TRUE(l.getAtCursor(0, 5, index));
    EXPECT_EQ(index, 0);
    index = -1;
    ASSERT_TRUE(l.getAtCursor(0, 500, index)); // below everything: the last placed line
    EXPECT_EQ(index, 4);
    // Given a line start, the pointer's y no longer matters.
    index = 4;
    ASSERT_TRUE(l.getAtCursor(1000, 0, index));
    // The second line runs from 4 to 7, and an x far to the right gives its end.
    EXPECT_EQ(index, 7);
}

TEST_F(TextLayoutTest, hugeOrNaNPointerPositionsStayDefined)
{
    TextLayout l;
    add(l, "abc", font("DejaVu Sans", 20));
    line(l, {0}, {20});
    // Converting a float outside the int range, or a NaN, to int is undefined in C++. The query
    // has to limit the value first and still return an index between 0 and 3.
    for (float x : {1e30f, -1e30f, nan, std::numeric_limits<float>::infinity()}) {
        int index = -1;
        EXPECT_TRUE(l.getAtCursor(x, 20, index));
        EXPECT_GE(index, 0);
        EXPECT_LE(index, 3);
    }
}

TEST_F(TextLayoutTest, getAtPosAnswersTheCaretXBeforeACharacter)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans", 20));
    // "H" stands at 10 and "ello" at 100, so positions 1 and later are measured from the second
    // chunk.
    line(l, {10, 100}, {20});
    float x = 0;
    ASSERT_TRUE(l.getAtPos(0, x));
    EXPECT_NEAR(x, 10, 1e-3);
    ASSERT_TRUE(l.getAtPos(1, x));
    EXPECT_NEAR(x, 100, 1e-3);
    ASSERT_TRUE(l.getAtPos(3, x));
    // Character 3 is the second "l", so "el" lies between the chunk start and the caret.
    EXPECT_NEAR(x, 100 + advance("el"), 0.05);
}

// The two directions treat the end differently: too many characters give -1, while too many bytes
// stop at the character count. A negative input gives -1 both ways. Byte 2 lies inside the
// two-byte letter, which then counts as a whole character.
TEST_F(TextLayoutTest, characterAndByteConversionsStopAtTheTextEnd)
{
    TextLayout l;
    add(l, "a\xC3\xA9z", font("DejaVu Sans")); // a é z: 3 characters, 4 bytes
    struct Case {
        int chars, bytes;
    } toBytes[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, -1}, {1000000, -1}, {-1, -1}};
    for (const Case& c : toBytes)
        EXPECT_EQ(l.charsToIndex(c.chars), c.bytes) << c.chars;
    struct Back {
        int bytes, chars;
    } toChars[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {99999, 3}, {-1, -1}};
    for (const Back& c : toChars)
        EXPECT_EQ(l.indexToChars(c.bytes), c.chars) << c.bytes;
}

// These characters would start a new paragraph or line in a Pango layout. In line mode a chunk has
// one baseline, so its layout must have exactly one line.
TEST_F(TextLayoutTest, aLineStaysOneLineWhateverBreakCharacterItHolds)
{
    const char* texts[] = {"ab",           "a\nb",         "a\rb", "a\r\nb", "a\x0B" "b", "a\x0C" "b",
                           "a\xC2\x85" "b", "a\xE2\x80\xA8" "b", "a\xE2\x80\xA9" "b"};
    for (const char* t : texts) {
        TextLayout l;
        add(l, t, font("DejaVu Sans"));
        line(l, {});
        ASSERT_EQ(l.boxes.size(), 1u) << t;
        EXPECT_EQ(pango_layout_get_line_count(l.layoutOf(l.boxes[0])), 1) << t;
    }
}

TEST_F(TextLayoutTest, oneFontRunAndSeveralShapeAlike)
{
    // One font run goes to Pango as the layout's font description, several as attributes: the
    // same text in the same face measures the same either way.
    TextLayout one, two;
    const auto italic = Properties::FontStyleItalic;
    add(one, "Hello world", font("DejaVu Serif", 20, 700, italic));
    add(two, "Hello", font("DejaVu Serif", 20, 700, italic));
    // The longer family list makes a second font run although DejaVu Serif is found first both
    // times. The split comes before the space.
    add(two, " world", font("DejaVu Serif,DejaVu Sans", 20, 700, italic)); // another list, the same face
    ASSERT_EQ(one.fontRuns.size(), 1u);
    ASSERT_EQ(two.fontRuns.size(), 2u);
    line(one, {});
    line(two, {});
    EXPECT_FLOAT_EQ(one.logicalBox.maxX, two.logicalBox.maxX);
    EXPECT_FLOAT_EQ(one.inkBox.minX, two.inkBox.minX);
    EXPECT_FLOAT_EQ(one.inkBox.maxX, two.inkBox.maxX);
    EXPECT_FLOAT_EQ(one.inkBox.minY, two.inkBox.minY);
    TextLayout regular; // the weight reached Pango: bold is wider
    add(regular, "Hello world", font("DejaVu Serif", 20, 400, italic));
    line(regular, {});
    // Without this check the two layouts could agree simply because both had lost the weight.
    EXPECT_GT(one.logicalBox.maxX, regular.logicalBox.maxX + 5);
}

// ---- shaping the same text again

TEST_F(TextLayoutTest, theSameTextShapedAgainAfterClearTakesTheKeptLayout)
{
    TextLayout l;
    add(l, "Hello world", font("DejaVu Sans"));
    line(l, {10, 40}, {30});
    ASSERT_EQ(l.boxes.size(), 2u);
    // The address identifies the layout, so finding it again after the second shaping shows that
    // nothing was built anew.
    PangoLayout* first = l.layoutOf(l.boxes[1]);
    // Copied out, since the second shaping has to restore the extents along with the boxes.
    const TextLayout::Rect ink = l.inkBox, logical = l.logicalBox;
    l.clear();
    EXPECT_TRUE(l.boxes.empty());
    add(l, "Hello world", font("DejaVu Sans"));
    // Just the translation differs from the first shaping, which does not affect the glyphs but
    // must still be stored.
    line(l, {10, 40}, {30}, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, Matrix(1, 0, 0, 1, 70, 5));
    ASSERT_EQ(l.boxes.size(), 2u);
    EXPECT_EQ(l.layoutOf(l.boxes[1]), first);
    EXPECT_EQ(l.boxes[1].x, 40);
    EXPECT_EQ(l.inkBox.maxX, ink.maxX);
    EXPECT_EQ(l.logicalBox.maxY, logical.maxY);
    EXPECT_EQ(l.layoutMatrix.e, 70); // the new transform, translated only
    EXPECT_EQ(l.glyphScale, 1);
}

TEST_F(TextLayoutTest, anyChangeToWhatShapingReadsShapesAnew)
{
    TextLayout l; // one layout across the cases: each compares with the one before
    // Each layout is held, so that a new one cannot take a released one's address.
    std::vector<PangoLayout*> held;
    // Starts the text over, shapes it, and returns the layout of the last box with one more
    // reference held for the test.
    auto shaped = [&](const std::string& text, float size, Properties::TextDecoration deco,
                      std::initializer_list<float> xs, const Matrix& m, TextRunParams::TextAnchor anchor) {
        l.clear();
        add(l, text, font("DejaVu Sans", size), -1, deco);
        line(l, xs, {}, anchor, TextRunParams::DirectionLTR, m);
        PangoLayout* layout = l.boxes.empty() ? nullptr : l.layoutOf(l.boxes.back());
        if (layout)
            held.push_back(static_cast<PangoLayout*>(g_object_ref(layout)));
        return layout;
    };
    const auto none = Properties::TextDecorationNone;
    const auto start = TextRunParams::AnchorStart;
    PangoLayout* a = shaped("Hello", 20, none, {}, Matrix::identity, start);
    // The unchanged case comes first: it proves that reuse works at all, without which the
    // inequalities below would mean nothing.
    EXPECT_EQ(shaped("Hello", 20, none, {}, Matrix::identity, start), a);
    EXPECT_NE(shaped("Hellp", 20, none, {}, Matrix::identity, start), a);
    // Each variant replaces what was kept, so the base text is shaped again before the next single
    // change.
    a = shaped("Hello", 20, none, {}, Matrix::identity, start);
    EXPECT_NE(shaped("Hello", 21, none, {}, Matrix::identity, start), a);
    a = shaped("Hello", 20, none, {}, Matrix::identity, start);
    // A decoration counts as a change for shaping, since underlines and overlines extend the ink
    // box.
    EXPECT_NE(shaped("Hello", 20, Properties::TextDecorationUnderline, {}, Matrix::identity, start), a);
    a = shaped("Hello", 20, none, {}, Matrix::identity, start);
    EXPECT_NE(shaped("Hello", 20, none, {}, Matrix(2, 0, 0, 2, 0, 0), start), a);
    a = shaped("Hello", 20, none, {}, Matrix::identity, start);
    EXPECT_NE(shaped("Hello", 20, none, {}, Matrix::identity, TextRunParams::AnchorMiddle), a);
    a = shaped("Hello", 20, none, {5}, Matrix::identity, start);
    // Even a moved chunk is shaped anew; positions from the x list are part of the comparison,
    // unlike the translation of the matrix.
    EXPECT_NE(shaped("Hello", 20, none, {6}, Matrix::identity, start), a);
    for (PangoLayout* h : held)
        g_object_unref(h);
}

// The kept layout belongs to the text at the time of shaping. The text is then extended to "Hello
// world" without being shaped, so after the clear the same string must not be matched with the
// layout of "Hello".
TEST_F(TextLayoutTest, textAddedAfterShapingIsNotTakenForWhatWasShaped)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans"));
    line(l, {});
    PangoLayout* first = l.layoutOf(l.boxes[0]);
    // The held reference keeps the address taken, so the comparison below cannot succeed or fail
    // by chance reuse of memory.
    g_object_ref(first);
    add(l, " world", font("DejaVu Sans")); // onto the shaped text, without a clear
    l.clear();
    add(l, "Hello world", font("DejaVu Sans"));
    line(l, {});
    ASSERT_EQ(l.boxes.size(), 1u);
    EXPECT_NE(l.layoutOf(l.boxes[0]), first);
    EXPECT_STREQ(pango_layout_get_text(l.layoutOf(l.boxes[0])), "Hello world");
    g_object_unref(first);
}

TEST_F(TextLayoutTest, aChangedPaintKeepsTheLayoutAndAFontMapChangeDoesNot)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans"));
    line(l, {});
    PangoLayout* first = l.layoutOf(l.boxes[0]);
    l.clear();
    // Calls addText directly to pass another fill. The colour does not change any glyph, so the
    // layout is kept.
    l.addText("Hello", font("DejaVu Sans"), fill(0.5f), -1, Properties::TextDecorationNone, fill());
    line(l, {});
    EXPECT_EQ(l.layoutOf(l.boxes[0]), first);
    g_object_ref(first); // held: a new layout cannot take its address
    // Fonts that change under the context (a font loaded, the cache dropped) shape anew.
    ms_fonts->clearCache();
    l.clear();
    add(l, "Hello", font("DejaVu Sans"));
    line(l, {});
    EXPECT_NE(l.layoutOf(l.boxes[0]), first);
    g_object_unref(first);
}

TEST_F(TextLayoutTest, anAreaShapedAgainWithTheSameSizeTakesTheKeptLayout)
{
    TextLayout l;
    // Shapes the same text for a given width at height 100, clearing first so that each call could
    // reuse the previous result.
    auto area = [&](float width) {
        l.clear();
        add(l, "one two three four five six seven eight", font("DejaVu Sans", 20));
        l.analyseAndShapeArea(*ms_fonts, Matrix::identity, width, 100, TextRunParams::AlignStart,
                              TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
        return l.boxes.empty() ? nullptr : l.layoutOf(l.boxes[0]);
    };
    PangoLayout* a = area(60);
    EXPECT_EQ(area(60), a);
    // Overflow and the four lines must come back with the kept layout, since the lines are not
    // broken again.
    EXPECT_TRUE(l.overflow);
    EXPECT_EQ(l.boxes[0].lines.count(), 4u);
    g_object_ref(a); // held: a new layout cannot take its address
    EXPECT_NE(area(80), a);
    g_object_unref(a);
    // A line shaping of the same text is not an area's.
    l.clear();
    add(l, "one two three four five six seven eight", font("DejaVu Sans", 20));
    line(l, {});
    // The flag from the area shaping must not survive into a line, which has no height to
    // overflow.
    EXPECT_FALSE(l.overflow);
}

// Unlike clear, which keeps the last shaping for reuse, clearAndForget gives up every reference
// that the object held, both from its boxes and from what it kept.
TEST_F(TextLayoutTest, clearAndForgetReleasesTheKeptLayout)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans"));
    line(l, {});
    PangoLayout* first = l.layoutOf(l.boxes[0]);
    g_object_ref(first);
    l.clearAndForget();
    EXPECT_EQ(G_OBJECT(first)->ref_count, 1u); // only the test's reference is left
    g_object_unref(first);
}

} // namespace
