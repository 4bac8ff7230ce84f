// A plain chunk of a line is itemized and shaped without a Pango layout: its runs, glyphs and
// extents must be the ones the chunk's own layout gives (the layout is what queries still use).
#include "device/svglib/text/tests/TextFixture.h"

#include <pango/pango.h>

#include <string>

namespace svg::texttest {
namespace {

class TextLayoutPlainChunkTest : public TextFixture {};

// One text with the font request it is shaped under. The family may be a comma-separated list, as
// in the row whose first name is not meant to exist. Both directions, both matrices and both
// chunkings are applied to each row by the test, so a row holds none of them.
struct Case {
    const char* text;
    const char* family;
    float size;
    int weight;
    Properties::FontStyle style;
};

// Some literals are split in two because a hex escape takes in every hex digit that follows it: an
// escape directly before the letters a to f would swallow them. Keep the split when editing such a
// row.
const Case kCases[] = {
    {"Hello world", "DejaVu Sans", 20, 400, Properties::FontStyleNormal},
    {"AV To Wa fi ffl", "DejaVu Serif", 33.5f, 400, Properties::FontStyleNormal}, // kerning, ligatures
    {"Label 123", "DejaVu Sans", 8, 700, Properties::FontStyleNormal},
    {"Oblique words", "DejaVu Sans", 20, 400, Properties::FontStyleOblique},
    {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85", "DejaVu Sans",
     24, 400, Properties::FontStyleNormal}, // Arabic: joining forms
    {"abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 def", "DejaVu Sans", 20, 400, Properties::FontStyleNormal}, // bidi
    {"a\xE2\x80\xAB\xD7\xA9\xD7\x9C 12\xE2\x80\xAC"
     "b",
     "DejaVu Sans", 20, 400, Properties::FontStyleNormal}, // bidi controls
    {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xE0\xA4\xA6\xE0\xA5\x81\xE0\xA4\xA8"
     "\xE0\xA4\xBF\xE0\xA4\xAF\xE0\xA4\xBE",
     "Gargi", 26, 400, Properties::FontStyleNormal}, // Devanagari: conjuncts, reordered matras
    {"\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA7"
     "\xE0\xB9\x82\xE0\xB8\xA5\xE0\xB8\x81",
     "Garuda", 20, 400, Properties::FontStyleNormal}, // Thai: marks above and below
    {"Hello \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4"
     "\xE0\xA5\x87",
     "DejaVu Sans", 18, 400, Properties::FontStyleNormal}, // three scripts, one of them from a fallback font
    {"Supercalifragilisticexpialidocious-Supercalifragilisticexpialidocious", "DejaVu Sans", 20, 400,
     Properties::FontStyleNormal},
    {"  spaced  out  ", "DejaVu Sans Mono", 20, 400, Properties::FontStyleNormal},
    {"e\xCC\x81 a\xCC\x88 \xEF\xAC\x81", "DejaVu Sans", 20, 400, Properties::FontStyleNormal}, // marks, a ligature
    {"123 456", "DejaVu Sans", 20, 400, Properties::FontStyleNormal},                          // no strong character
    {"(1) \xD7\xA9\xD7\x9C abc", "DejaVu Sans", 20, 400, Properties::FontStyleNormal},         // right to left first
    {"\xE2\x80\xAB"
     "abc \xD7\xA9\xD7\x9C",
     "DejaVu Sans", 20, 400, Properties::FontStyleNormal}, // embedding first
    {"Fallback family", "NoSuchFamily, DejaVu Serif", 20, 400, Properties::FontStyleNormal},
    {"Synthesized slant", "Gargi", 20, 550, Properties::FontStyleItalic},
    {"Tiny", "DejaVu Sans", 0.5f, 400, Properties::FontStyleNormal},
    {"Zero", "DejaVu Sans", 0, 400, Properties::FontStyleNormal},
    {"Huge", "DejaVu Sans", 5000, 400, Properties::FontStyleNormal},
    {"No family", "", 20, 400, Properties::FontStyleNormal},
};

// Each of the 22 rows is shaped under 2 directions, 2 matrices and 2 chunkings, 176 shapings in
// all. For each box the directly made runs are compared with the layout that layoutOf gives for
// the same box, and for a whole-line chunk the ink and logical boxes are compared too.
TEST_F(TextLayoutPlainChunkTest, runsGlyphsAndExtentsAreTheChunkLayoutsOwn)
{
    // The second matrix also translates by (3, 4). The expected boxes below contain neither the
    // scale nor the translation, since extents stay in user units.
    const Matrix scales[] = {Matrix::identity, Matrix(2.5f, 0, 0, 2.5f, 3, 4)};
    for (const Case& c : kCases) {
        for (auto direction : {TextRunParams::DirectionLTR, TextRunParams::DirectionRTL}) {
            for (const Matrix& m : scales) {
                for (bool perCharacter : {false, true}) {
                    // The label names the loop combination, which the assertion text alone would
                    // not tell.
                    std::string what = std::string(c.text) + (direction == TextRunParams::DirectionRTL ? " rtl" : "") +
                                       (m.a != 1 ? " scaled" : "") + (perCharacter ? " per character" : "");
                    // A new object per combination, because a TextLayout that has shaped before
                    // can take up the layout it kept instead of shaping again.
                    TextLayout l;
                    add(l, c.text, font(c.family, c.size, c.weight, c.style));
                    svg::vector<float> xs, none;
                    // Shorter texts leave positions over: 11 characters give 11 filled boxes and
                    // 53 empty ones. The longest row has 69 characters, so its 64th chunk takes
                    // the last six together.
                    if (perCharacter)
                        for (int i = 0; i < 64; ++i) // every character its own chunk
                            xs.push_back(static_cast<float>(10 * i));
                    l.analyseAndShapeLine(*ms_fonts, m, TextRunParams::AnchorStart, direction, xs, none, none);
                    ASSERT_FALSE(l.boxes.empty()) << what;
                    for (size_t b = 0; b < l.boxes.size(); ++b) {
                        const TextLayout::Box& box = l.boxes[b];
                        // A position past the end of the text makes a box with start equal to end,
                        // which has no runs to compare.
                        if (box.start == box.end)
                            continue;
                        ASSERT_NE(box.runs, nullptr) << what << ", box " << b; // shaped without a layout
                        // This has to be checked before layoutOf is called, since that call is
                        // what brings a layout into being for a box shaped without one.
                        ASSERT_EQ(box.layout, nullptr) << what;
                        PangoLayout* layout = l.layoutOf(box);
                        ASSERT_NE(layout, nullptr) << what;
                        ASSERT_EQ(pango_layout_get_line_count(layout), 1) << what;
                        PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
                        expectSameRuns(box.runs, line, what + ", box " + std::to_string(b));
                        // The ink and logical boxes belong to the whole TextLayout. With an x for
                        // each character they join many chunks, and no single layout line could be
                        // compared with them.
                        if (perCharacter || b != 0)
                            continue;
                        // One chunk at the origin: the boxes are the layout line's extents.
                        PangoRectangle ink{}, logical{};
                        pango_layout_line_get_extents(line, &ink, &logical);
                        bool oblique, bold;
                        float under, over;
                        // A synthesized slant or weight widens the ink box beyond what Pango
                        // reports, so the exact comparisons below hold just for real faces.
                        l.getSynthesized(line, 0, oblique, bold, under, over);
                        if (oblique || bold)
                            continue;
                        // Pango counts 1024 units to one user unit, so a width of 20480 is 20. The
                        // y values are relative to the baseline and negative above it.
                        float ix = ink.x / 1024.f, iy = ink.y / 1024.f, iw = ink.width / 1024.f,
                              ih = ink.height / 1024.f;
                        float lx = logical.x / 1024.f, ly = logical.y / 1024.f, lw = logical.width / 1024.f,
                              lh = logical.height / 1024.f;
                        // A start anchor in right-to-left text puts the end of the chunk at the
                        // anchor. With lx = 0 and lw = 50 the chunk starts at -50 and its logical
                        // box runs from -50 to 0.
                        float x = direction == TextRunParams::DirectionRTL ? 0 - (lx + lw) : 0;
                        EXPECT_EQ(l.inkBox.minX, x + ix) << what;
                        // The comparison is exact, so the order of additions matters: x + ix + iw
                        // is summed from the left, and another grouping could round to a different
                        // float.
                        EXPECT_EQ(l.inkBox.maxX, x + ix + iw) << what;
                        EXPECT_EQ(l.inkBox.minY, 0 + iy) << what;
                        EXPECT_EQ(l.inkBox.maxY, 0 + iy + ih) << what;
                        EXPECT_EQ(l.logicalBox.minX, x + lx) << what;
                        EXPECT_EQ(l.logicalBox.maxX, x + lx + lw) << what;
                        EXPECT_EQ(l.logicalBox.minY, 0 + ly) << what;
                        EXPECT_EQ(l.logicalBox.maxY, 0 + ly + lh) << what;
                    }
                }
            }
        }
    }
}

// The opposite case to the test above: a box whose text or font needs more than the direct path
// keeps its Pango layout and has null runs.
TEST_F(TextLayoutPlainChunkTest, breaksTabsControlsSoftHyphensAndSmallCapitalsKeepTheLayout)
{
    // In order: tab, line feed, carriage return, DEL, U+0085, soft hyphen, line separator U+2028
    // and paragraph separator U+2029, each between ordinary letters so that the one character
    // decides the path.
    const char* texts[] = {"a\tb",
                           "a\nb",
                           "a\rb",
                           "a\x7F"
                           "b",
                           "a\xC2\x85"
                           "b",
                           "soft\xC2\xAD"
                           "hyphen",
                           "a\xE2\x80\xA8"
                           "b",
                           "a\xE2\x80\xA9"
                           "b"};
    for (const char* t : texts) {
        TextLayout l;
        add(l, t, font("DejaVu Sans"));
        svg::vector<float> none;
        l.analyseAndShapeLine(*ms_fonts, Matrix::identity, TextRunParams::AnchorStart, TextRunParams::DirectionLTR,
                              none, none, none);
        ASSERT_EQ(l.boxes.size(), 1u) << t;
        EXPECT_EQ(l.boxes[0].runs, nullptr) << t;
        EXPECT_NE(l.boxes[0].layout, nullptr) << t;
    }
    TextLayout caps;
    TextLayout::FontParams f = font("DejaVu Sans");
    // The text is plain ASCII, so the variant alone sends this chunk to the layout.
    f.variant = 1;
    add(caps, "Small capitals", f);
    svg::vector<float> none;
    caps.analyseAndShapeLine(*ms_fonts, Matrix::identity, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, none,
                             none, none);
    ASSERT_EQ(caps.boxes.size(), 1u);
    EXPECT_EQ(caps.boxes[0].runs, nullptr);
    // Two fonts in one chunk: the layout with its attribute list.
    TextLayout two;
    // No position list splits the text, so the font change at offset 4 falls inside a single
    // chunk.
    add(two, "two ", font("DejaVu Sans"));
    add(two, "fonts", font("DejaVu Serif"));
    two.analyseAndShapeLine(*ms_fonts, Matrix::identity, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, none,
                            none, none);
    ASSERT_EQ(two.boxes.size(), 1u);
    EXPECT_EQ(two.boxes[0].runs, nullptr);
}

// A box owns its list of runs. Copying must duplicate the list, because destroying one of two
// boxes that shared it would leave the other pointing at freed runs.
TEST_F(TextLayoutPlainChunkTest, aCopiedBoxOwnsItsRunsAndHitsAsTheOriginal)
{
    TextLayout l;
    add(l, "Hello world", font("DejaVu Sans"));
    svg::vector<float> none;
    l.analyseAndShapeLine(*ms_fonts, Matrix::identity, TextRunParams::AnchorStart, TextRunParams::DirectionLTR, none,
                          none, none);
    ASSERT_EQ(l.boxes.size(), 1u);
    // Taken before any query, while the box has runs and no layout has been asked for.
    TextLayout::Box copy = l.boxes[0];
    ASSERT_NE(copy.runs, nullptr);
    EXPECT_NE(copy.runs, l.boxes[0].runs);
    float x = 0;
    ASSERT_TRUE(l.getAtPos(5, x)); // the layout made for the query
    EXPECT_GT(x, 0);
    int index = -1;
    // Half a unit past the caret position of character 5 must lead back to index 5, so both
    // queries agree on the boundary.
    ASSERT_TRUE(l.getAtCursor(x + 0.5f, 0, index));
    EXPECT_EQ(index, 5);
    // Erasing the first element moves the copy down to index 0, so the runs have to survive
    // assignment between boxes as well as copying.
    l.boxes.push_back(copy);
    l.boxes.erase(l.boxes.begin()); // the original's runs go; the copy's stay whole
    ASSERT_NE(l.boxes[0].runs, nullptr);
    // One glyph for each of the 11 characters, the space included, all in the first run.
    EXPECT_EQ(static_cast<PangoGlyphItem*>(l.boxes[0].runs->data)->glyphs->num_glyphs, 11);
}

} // namespace
} // namespace svg::texttest
