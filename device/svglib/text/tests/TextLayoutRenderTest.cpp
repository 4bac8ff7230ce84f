/*
 * Checks what TextLayout::render hands to a paint context: font selections, glyph positions,
 * decorations, highlights and carets. A test adds text, shapes it as a line or an area, may set
 * the caret and selection marks, and then paints into a context that records each call as an
 * event. The string from ops() is the call order, with F for a font, G for glyphs and R for a
 * rectangle. Shaping must come before painting, and the tests give both the same matrix. Positions
 * are in user units with y growing downwards.
 */
#include "device/svglib/text/TextLayout.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/text/tests/TextFixture.h"
#include "utils/tests/LogCapture.h"

#include <pango/pango.h>

#include <algorithm>
#include <cmath>

using namespace svg;
using namespace svg::texttest;

namespace {

using Event = GlyphRecordingPaintCtx::Event;

// Holds the recording context that the helpers share: paint fills it, and of and glyphCount read
// it.
class TextLayoutRenderTest : public TextFixture {
protected:
    // One x and one y make a single chunk whose baseline starts at that point. The text is left in
    // place, so a test can call this again to shape it for another matrix.
    void shapeLine(TextLayout& l, float x = 10, float y = 50, const Matrix& m = Matrix::identity,
                   TextRunParams::Direction dir = TextRunParams::DirectionLTR)
    {
        svg::vector<float> xs, ys, none;
        xs.push_back(x);
        ys.push_back(y);
        l.analyseAndShapeLine(*ms_fonts, m, TextRunParams::AnchorStart, dir, xs, ys, none);
    }
    void paint(TextLayout& l, bool showCaret, const Matrix& m = Matrix::identity)
    {
        // Each paint starts from an empty record, so a test can paint twice. Pointers that of
        // returned earlier are invalid from here on.
        ctx.events.clear();
        TextLayout::ClipRegion clip;
        l.render(ctx, *ms_fonts, showCaret, m, 1, clip, 0, 0);
    }
    // Returns pointers into ctx.events, in call order. They last until the next paint, so fetch
    // them again after each one.
    std::vector<const Event*> of(const std::string& op) const
    {
        std::vector<const Event*> out;
        for (const Event& e : ctx.events)
            if (e.op == op)
                out.push_back(&e);
        return out;
    }
    // Adds up the glyphs rather than the calls, because a run is split over several calls: "Hello"
    // arrives as 4 + 1 glyphs.
    size_t glyphCount() const
    {
        size_t n = 0;
        for (const Event* e : of("glyphs"))
            n += e->glyphs.size();
        return n;
    }
    // Compares the first three components and leaves any further one out.
    static bool same(const ColorSpec& a, const ColorSpec& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
    // For "/a/b.ttf" the last slash is at 2 and the result is "b.ttf". Without a slash rfind gives
    // npos, npos + 1 wraps to 0, and the whole string comes back.
    static std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    GlyphRecordingPaintCtx ctx;
};

TEST_F(TextLayoutRenderTest, uniformTextPaintsOneGlyphCallPerRunPlusItsLastGlyph)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans"));
    shapeLine(l);
    paint(l, false);
    // One font selection serves both glyph calls, the first with four glyphs and the second with
    // the last one.
    EXPECT_EQ(ctx.ops(), "F G G");
    auto glyphs = of("glyphs");
    EXPECT_EQ(glyphs[0]->glyphs.size(), 4u);
    EXPECT_EQ(glyphs[1]->glyphs.size(), 1u);
    EXPECT_FLOAT_EQ(glyphs[0]->glyphs[0].x, 10);
    EXPECT_FLOAT_EQ(glyphs[0]->glyphs[0].y, 50);
    // Positions advance by the glyph widths, unrounded.
    EXPECT_GT(glyphs[0]->glyphs[1].x, glyphs[0]->glyphs[0].x);
    // The split does not restart the pen: the lone last glyph continues to the right of the
    // fourth.
    EXPECT_GT(glyphs[1]->glyphs[0].x, glyphs[0]->glyphs[3].x);
}

TEST_F(TextLayoutRenderTest, fontSelectionNamesTheFileSizeAndUnhintedLoadFlags)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans", 20));
    shapeLine(l, 10, 50, Matrix(2, 0, 0, 2, 0, 0));
    paint(l, false, Matrix(2, 0, 0, 2, 0, 0));
    auto fonts = of("setFont");
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(base(fonts[0]->font.file), "DejaVuSans.ttf");
    EXPECT_EQ(fonts[0]->font.index, 0);
    // Shaped at 40 px on the device, handed over in user units.
    EXPECT_NEAR(fonts[0]->font.size, 20, 0.01);
    // Hinting off in the test configuration: no hinting, no bitmaps.
    EXPECT_EQ(fonts[0]->font.loadFlags, 0x2 | 0x8);
    // Zero means nothing is synthesized. The table of fallback cases below uses 1 for synthesized
    // bold and 2 for a synthesized slant.
    EXPECT_EQ(fonts[0]->font.synth, 0);
}

// A font request with the face and the synthetic styles it must end in.
struct FallbackCase {
    const char* families;
    const char* text;
    int weight;
    Properties::FontStyle style;
    const char* file;  // expected font file of the last glyph run; null: ask fc-match
    int synth;
};

class TextFallbackTest : public TextLayoutRenderTest, public ::testing::WithParamInterface<FallbackCase> {};

// Shapes and paints the text, then looks at the last font selected, which is the one the final
// glyphs were painted with.
TEST_P(TextFallbackTest, selectsTheFontFileFontconfigWouldAndItsSyntheticStyles)
{
    const FallbackCase& c = GetParam();
    TextLayout l;
    add(l, c.text, font(c.families, 20, c.weight, c.style));
    shapeLine(l);
    paint(l, false);
    auto fonts = of("setFont");
    ASSERT_FALSE(fonts.empty());
    std::string expected;
    if (c.file) {
        expected = c.file;
    } else {
        // The answer depends on the fonts of the machine, so fontconfig's own tool is asked. It
        // prints a full path, of which the file name is compared.
        std::string out = run(std::string("fc-match -f '%{file}' '") + c.families + "'");
        expected = base(out);
    }
    EXPECT_EQ(base(fonts.back()->font.file), expected);
    EXPECT_EQ(fonts.back()->font.synth, c.synth);
}

// Rows that name a file need that font installed. The row with a null file asks for a family that
// is not there and has no second choice, so its result is whatever fontconfig falls back to.
INSTANTIATE_TEST_SUITE_P(
    Fonts, TextFallbackTest,
    ::testing::Values(
        FallbackCase{"NoSuchFont,DejaVu Serif", "Hello", 400, Properties::FontStyleNormal, "DejaVuSerif.ttf", 0},
        FallbackCase{"NoSuchFont", "Hello", 400, Properties::FontStyleNormal, nullptr, 0},
        FallbackCase{"DejaVu Sans", "Hello", 700, Properties::FontStyleNormal, "DejaVuSans-Bold.ttf", 0},
        // Thai is not in DejaVu Sans: the run falls back to Loma.
        FallbackCase{"DejaVu Sans", "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5",
                     400, Properties::FontStyleNormal, "Loma.ttf", 0},
        // Gargi has one face: bold and italic are synthesized.
        FallbackCase{"Gargi", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87", 700,
                     Properties::FontStyleNormal, "Gargi.ttf", 1},
        FallbackCase{"Gargi", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87", 400,
                     Properties::FontStyleItalic, "Gargi.ttf", 2}));

TEST_F(TextLayoutRenderTest, theFontLoggerNamesEachSelectedFaceAtDebugLevel)
{
    // The capture has to exist before the paint, since the line is logged when the font is
    // selected.
    LogCapture capture("qov.svglib.fonts");
    TextLayout l;
    add(l, "Hi", font("DejaVu Serif"));
    shapeLine(l);
    paint(l, false);
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // A search with rfind from position 0 can match at the very start alone, so this tests a
    // prefix. The slash shows that the path is absolute.
    EXPECT_EQ(line.rfind("DEBUG Selected /", 0), 0u) << line;
    EXPECT_NE(line.find("DejaVuSerif.ttf:0:0 = DejaVu Serif, Book"), std::string::npos) << line;
}

TEST_F(TextLayoutRenderTest, thaiInsideALatinRunIsItsOwnGlyphRun)
{
    TextLayout l;
    add(l, "ab \xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1 cd", font("DejaVu Sans"));
    shapeLine(l);
    paint(l, false);
    std::vector<std::string> files;
    for (const Event* e : of("setFont"))
        files.push_back(base(e->font.file));
    // A lower bound, since the spaces around the Thai word may go to either font. What is fixed is
    // the first face, the last face and that Loma comes in between.
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(files.front(), "DejaVuSans.ttf");
    EXPECT_NE(std::find(files.begin(), files.end(), "Loma.ttf"), files.end());
    EXPECT_EQ(files.back(), "DejaVuSans.ttf");
}

// The bold text equals the plain one, so their ink boxes can be compared. The italic layout holds
// a different text, and just its flags are checked.
TEST_F(TextLayoutRenderTest, syntheticStylesWidenTheInkBox)
{
    std::string devanagari = "\xE0\xA4\xA8\xE0\xA4\xAE";
    TextLayout plain, bold, italic;
    add(plain, devanagari, font("Gargi"));
    add(bold, devanagari, font("Gargi", 20, 700));
    add(italic, "A", font("Gargi", 20, 400, Properties::FontStyleItalic));
    shapeLine(plain);
    shapeLine(bold);
    shapeLine(italic);
    bool oblique, emboldened;
    float under, over;
    // The flags are read from the Pango line that layoutOf gives for the box. The calls also fill
    // under and over, which this test does not look at.
    bold.getSynthesized(pango_layout_get_line_readonly(bold.layoutOf(bold.boxes[0]), 0), 0, oblique, emboldened, under, over);
    EXPECT_TRUE(emboldened);
    EXPECT_FALSE(oblique);
    italic.getSynthesized(pango_layout_get_line_readonly(italic.layoutOf(italic.boxes[0]), 0), 0, oblique, emboldened, under,
                          over);
    EXPECT_TRUE(oblique);
    EXPECT_LT(bold.inkBox.minX, plain.inkBox.minX);
    // With y growing downwards a greater maxY is a lower edge, so the bold ink reaches further
    // down as well as further left.
    EXPECT_GT(bold.inkBox.maxY, plain.inkBox.maxY);
}

TEST_F(TextLayoutRenderTest, aCaretAtTheStartIsABarTwoDevicePixelsWide)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans", 20));
    shapeLine(l);
    // The first mark is the caret. A second mark of -1 means that there is no selection.
    l.setMarks(0, -1);
    paint(l, true);
    EXPECT_EQ(ctx.ops(), "F G G R");
    const Event* caret = of("rect").back();
    // The bar is centred on the text position: for x = 10 it covers 9 to 11.
    EXPECT_NEAR(caret->x, 10 - 1, 1e-4);
    EXPECT_NEAR(caret->w, 2, 1e-4);
    // At font size 20 the bar goes from 0.9 em above the baseline to 0.2 em below it, from 32 to
    // 54, which is 22 high.
    EXPECT_NEAR(caret->y, 50 - 18, 1e-3);
    EXPECT_NEAR(caret->h, 22, 1e-3);
    // Painting takes the marks over as painted, so there is no change left to report.
    EXPECT_FALSE(l.cursorChanged());
    // Twice the scale: half the width in user units.
    shapeLine(l, 10, 50, Matrix(2, 0, 0, 2, 0, 0));
    paint(l, true, Matrix(2, 0, 0, 2, 0, 0));
    EXPECT_NEAR(of("rect").back()->w, 1, 1e-4);
}

TEST_F(TextLayoutRenderTest, aCaretAfterTheLastCharacterSitsAtTheLineEnd)
{
    TextLayout l;
    add(l, "Hi", font("DejaVu Sans", 20));
    shapeLine(l);
    // "Hi" has the characters 0 and 1, so 2 is the position behind the last one, where no glyph
    // starts.
    l.setMarks(2, -1);
    paint(l, true);
    const Event* caret = of("rect").back();
    auto glyphs = of("glyphs");
    EXPECT_GT(caret->x + 1, glyphs.back()->glyphs.back().x);
    // Adding 1 to the left edge gives the middle of the two-unit bar, which must lie one logical
    // width past the chunk start at 10.
    EXPECT_NEAR(caret->x + 1, 10 + (l.logicalBox.maxX - l.logicalBox.minX), 0.01);
}

TEST_F(TextLayoutRenderTest, withoutCaretOrSelectionOnlyGlyphsArePainted)
{
    TextLayout l;
    add(l, "Hello", font("DejaVu Sans", 20));
    shapeLine(l);
    // A caret mark is set, but with showCaret false and no selection it must not be drawn.
    l.setMarks(2, -1);
    paint(l, false);
    EXPECT_TRUE(of("rect").empty());
    EXPECT_EQ(glyphCount(), 5u);
}

class TextSelectionTest : public TextLayoutRenderTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

// The two marks may come in either order, and the expectations are the same for 2, 5 and 5, 2.
// Although showCaret is false, a selection brings its own caret.
TEST_P(TextSelectionTest, highlightsTheSelectedGlyphsAndPutsTheCaretAtItsStart)
{
    TextLayout l;
    add(l, "Hello world", font("DejaVu Sans", 20));
    shapeLine(l);
    l.setMarks(GetParam().first, GetParam().second);
    paint(l, false);
    // "He" | highlight "llo" | " worl" | "d"; the caret bar at character 2 after the run.
    EXPECT_EQ(ctx.ops(), "F G R G G G R");
    auto glyphs = of("glyphs");
    EXPECT_EQ(glyphs[0]->glyphs.size(), 2u);
    EXPECT_EQ(glyphs[1]->glyphs.size(), 3u);
    const Event* highlight = of("rect").front();
    // The highlight starts on a whole unit at or before the first selected glyph, so a glyph at
    // 32.7 gives 32.
    EXPECT_FLOAT_EQ(highlight->x, std::floor(glyphs[1]->glyphs[0].x));
    EXPECT_NEAR(highlight->y, 50 - 18, 1e-3);
    EXPECT_NEAR(highlight->h, 22, 1e-3);
    // The right edge must at least reach the origin of the third selected glyph.
    EXPECT_GE(highlight->x + highlight->w, glyphs[1]->glyphs[2].x);
    const Event* caret = of("rect").back();
    // The caret keeps the exact glyph position, unlike the highlight, which is rounded down.
    EXPECT_NEAR(caret->x + 1, glyphs[1]->glyphs[0].x, 1e-4);
    // Navy highlight, white selected glyphs, a black caret; the rest keeps its own paint.
    EXPECT_EQ(highlight->params.fill.type, PaintServer::SOLID);
    EXPECT_TRUE(same(highlight->params.fill.color, ColorSpec::from(CSS_SRGB, 0, 0, 0.5f)));
    EXPECT_EQ(highlight->params.stroke.type, PaintServer::NONE);
    EXPECT_TRUE(same(glyphs[1]->params.fill.color, ColorSpec::white));
    EXPECT_TRUE(same(glyphs[0]->params.fill.color, fill().fill.color));
    EXPECT_TRUE(same(caret->params.fill.color, ColorSpec::black));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, TextSelectionTest,
                         ::testing::Values(std::make_pair(2, 5), std::make_pair(5, 2)));

TEST_F(TextLayoutRenderTest, underlineComesBeforeTheGlyphsAndLineThroughAfter)
{
    TextLayout l;
    // Each piece has another decoration, so paint runs start at 0, 2 and 4 while the font stays
    // one run.
    add(l, "ab", font("DejaVu Sans", 20), -1, Properties::TextDecorationUnderline);
    add(l, "cd", font("DejaVu Sans", 20), -1, Properties::TextDecorationLineThrough);
    add(l, "ef", font("DejaVu Sans", 20), -1, Properties::TextDecorationOverline);
    shapeLine(l);
    paint(l, false);
    // Segments by paint run, the run's last glyph alone: "ab" "cd" "e" "f".
    EXPECT_EQ(ctx.ops(), "F R G G R R G R G");
    auto rects = of("rect");
    // Three decorations give four rectangles, because "ef" is painted as "e" and then "f", each
    // segment with an overline of its own.
    ASSERT_EQ(rects.size(), 4u);
    // A decoration is 0.075 em thick, 1.5 at size 20. The underline therefore covers 52 to 53.5,
    // the line-through is centred 6 above the baseline from 43.25 on, and the overline starts at
    // 32.5.
    float t = 0.075f * 20;
    EXPECT_NEAR(rects[0]->y, 50 + 2, 1e-3); // underline top at y + 0.1 em
    EXPECT_NEAR(rects[0]->h, t, 1e-4);
    EXPECT_NEAR(rects[1]->y, 50 - 6 - t / 2, 1e-3); // line-through
    EXPECT_NEAR(rects[2]->y, 50 - 17.5f, 1e-3);     // overline
    // Decoration rectangles span the segment's whole pixels.
    EXPECT_EQ(rects[0]->x, std::floor(rects[0]->x));
    EXPECT_EQ(rects[0]->w, std::round(rects[0]->w));
    // The ink box reaches the underline's and overline's outer edges.
    EXPECT_GE(l.inkBox.maxY, 50 + 0.175f * 20 - 1e-3);
    EXPECT_LE(l.inkBox.minY, 50 - 0.875f * 20 + 1e-3);
}

TEST_F(TextLayoutRenderTest, aSelectedUnderlinedRunKeepsItsUnderlineBeforeTheHighlightedGlyphs)
{
    TextLayout l;
    add(l, "abcd", font("DejaVu Sans", 20), -1, Properties::TextDecorationUnderline);
    shapeLine(l);
    l.setMarks(1, 3);
    paint(l, false);
    // "a": underline, glyph; "bc" selected: highlight, white underline, glyphs; "d" alone; caret.
    EXPECT_EQ(ctx.ops(), "F R G R R G R G R");
    // In order: the underline of "a", the highlight, the underline of "bc", the underline of "d"
    // and the caret. Index 2 is thus the decoration inside the selection, which takes the white of
    // the selected glyphs.
    auto rects = of("rect");
    EXPECT_TRUE(same(rects[2]->params.fill.color, ColorSpec::white));
    EXPECT_FALSE(same(rects[0]->params.fill.color, ColorSpec::white));
}

TEST_F(TextLayoutRenderTest, aLineBrokenAtASoftHyphenEndsInAVisibleHyphen)
{
    TextLayout l;
    add(l, "extra\xC2\xADordinary", font("DejaVu Sans", 20));
    // A width of 90 is too narrow for the 13 letters at size 20 but wide enough to break at the
    // soft hyphen. A height of -1 sets no limit.
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 90, -1, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes[0].lines.count(), 2u);
    paint(l, false);
    // e x t r a - | o r d i n a r y
    EXPECT_EQ(glyphCount(), 14u);
    // Glyph 0 is a font's missing-glyph box. The hyphen put in at the break must be a real glyph.
    for (const Event* e : of("glyphs"))
        for (const auto& g : e->glyphs)
            EXPECT_NE(g.index, 0u);
}

TEST_F(TextLayoutRenderTest, aSoftHyphenInsideALinePaintsNothing)
{
    TextLayout l;
    add(l, "extra\xC2\xADordinary", font("DejaVu Sans", 20));
    shapeLine(l);
    paint(l, false);
    // Five letters before the soft hyphen and eight after it; the character itself adds none.
    EXPECT_EQ(glyphCount(), 13u);
}

TEST_F(TextLayoutRenderTest, anEmptyAreaLineShowsTheCaretSizedByItsFont)
{
    TextLayout l;
    add(l, "ab", font("DejaVu Sans", 20));
    // The text becomes "ab", two breaks and "cd". The first break, character 2, ends line one, and
    // the second, character 3, is all that line two holds, so its font size of 30 sets the caret
    // there.
    l.addBreak(font("DejaVu Sans", 20), -1);
    l.addBreak(font("DejaVu Sans", 30), -1);
    add(l, "cd", font("DejaVu Sans", 20));
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 200, -1, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes[0].lines.count(), 3u);
    l.setMarks(3, -1); // the start of the empty second line, where the 30 px break begins
    paint(l, true);
    auto rects = of("rect");
    ASSERT_EQ(rects.size(), 1u);
    // The line starts at 0 and the bar is centred on it, hence -1.
    EXPECT_NEAR(rects[0]->x, -1, 1e-4);
    // The same proportions as at size 20: 1.1 × 30 = 33 high, starting 0.9 × 30 = 27 above the
    // baseline.
    EXPECT_NEAR(rects[0]->h, 33, 1e-3);
    EXPECT_NEAR(rects[0]->y, l.boxes[0].lines[1].y - 27, 1e-3);
}

TEST_F(TextLayoutRenderTest, theCaretInRightToLeftTextSitsAtTheGlyphsRightEdge)
{
    TextLayout l;
    add(l, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", font("DejaVu Sans", 20)); // Hebrew, four letters
    shapeLine(l, 100, 50, Matrix::identity, TextRunParams::DirectionRTL);
    l.setMarks(0, -1);
    paint(l, true);
    auto glyphs = of("glyphs");
    ASSERT_FALSE(glyphs.empty());
    // The first character is the rightmost glyph; the caret stands at its right edge, which is
    // the anchor (start anchor in rtl ends the chunk at x).
    const Event* caret = of("rect").back();
    EXPECT_NEAR(caret->x + 1, 100, 0.01);
}

TEST_F(TextLayoutRenderTest, bidiControlsEmbedAndCloseWithoutGlyphs)
{
    TextLayout l;
    add(l, "a", font("DejaVu Sans", 20));
    // Each control is added as a piece of its own, so the embedding has to stay open across
    // several calls before it is closed.
    add(l, "\xE2\x80\xAB", font("DejaVu Sans", 20)); // U+202B right-to-left embedding
    add(l, "\xD7\xA9\xD7\x9C 12", font("DejaVu Sans", 20));
    add(l, "\xE2\x80\xAC", font("DejaVu Sans", 20)); // U+202C pop
    add(l, "b", font("DejaVu Sans", 20));
    shapeLine(l);
    paint(l, false);
    // a, two Hebrew letters, space, 1, 2, b: the controls paint nothing.
    EXPECT_EQ(glyphCount(), 7u);
    PangoLayoutLine* line = pango_layout_get_line_readonly(l.layoutOf(l.boxes[0]), 0);
    int odd = 0;
    // An odd embedding level marks a right-to-left run, so the sum counts such runs. At least one
    // shows that the embedding reached Pango's itemization.
    for (GSList* r = line->runs; r; r = r->next)
        odd += static_cast<PangoGlyphItem*>(r->data)->item->analysis.level & 1;
    EXPECT_GE(odd, 1);
}

// A line that does not fit is kept in the box, but its x becomes -1. That is a marker, not a
// coordinate, and render leaves out the glyphs of such a line.
TEST_F(TextLayoutRenderTest, anAreaLineWiderThanTheAreaIsNotPainted)
{
    TextLayout l;
    add(l, "ab", font("DejaVu Sans", 20));
    l.addBreak(font("DejaVu Sans", 20), -1);
    add(l, "W", font("DejaVu Sans", 80));
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 40, -1, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes[0].lines.count(), 2u);
    EXPECT_EQ(l.boxes[0].lines[1].x, -1);
    paint(l, false);
    // The two glyphs are "ab"; the wide "W" is not painted.
    EXPECT_EQ(glyphCount(), 2u);
}

TEST_F(TextLayoutRenderTest, paintingBeforeAnyTextPaintsNothing)
{
    TextLayout l;
    // Marks are set on a layout that has neither text nor boxes, so render must not look up the
    // characters they point at. No event may come out, not even a caret, and cursorChanged must be
    // false afterwards.
    l.setMarks(0, 3);
    paint(l, true);
    EXPECT_TRUE(ctx.events.empty());
    EXPECT_FALSE(l.cursorChanged());
}

TEST_F(TextLayoutRenderTest, paintRangesStepBothWays)
{
    TextLayout l;
    add(l, "aa", font("DejaVu Sans"));
    // Just the middle piece is underlined, which splits "aabbcc" into paint runs at 0, 2 and 4.
    add(l, "bb", font("DejaVu Sans"), -1, Properties::TextDecorationUnderline);
    add(l, "cc", font("DejaVu Sans"));
    auto it = l.paintRuns.cbegin();
    // The iterator, start and end form one cursor and must agree before the first call: the first
    // run covers 0 up to 2. Each call moves all three together.
    size_t start = 0, end = 2;
    // Offset 5 is two runs ahead, so the cursor steps over 2 to 4 and stops at 4 to 6, where the
    // end of the text closes the last range.
    l.updatePaintRange(5, it, start, end);
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(end, 6u);
    l.updatePaintRange(100, it, start, end); // past the last run: stays on it
    EXPECT_EQ(start, 4u);
    // Going back needs no reset: the cursor walks from the last run to the first.
    l.updatePaintRange(0, it, start, end);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 2u);
    // Offset 1 is already inside 0 to 2, so nothing moves.
    l.updatePaintRange(1, it, start, end);
    EXPECT_EQ(start, 0u);
}

} // namespace
