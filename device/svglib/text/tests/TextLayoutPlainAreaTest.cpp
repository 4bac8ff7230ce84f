// A plain wrapped area is laid out on one shaping, without a Pango layout: its line breaks,
// runs, glyphs, line widths and offsets must be the ones the area's own layout gives (the
// layout is what queries still use), and whatever that filling does not follow keeps the layout.
#include "device/svglib/text/tests/TextFixture.h"

#include <pango/pango.h>

#include <string>

namespace svg::texttest {
namespace {

class TextLayoutPlainAreaTest : public TextFixture {};

// The flag works one way: true forbids the layout at every tested width, while false allows it
// without requiring it. The text pointer is not owned.
struct Case {
    const char* text;
    const char* family;
    float size;
    bool plainAtEveryWidth; // no word wider than the narrowest width below: never the layout
};

const char* const kArabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84"
                            "\xD9\x85";
const char* const kDevanagari = "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xE0\xA4\xA6"
                                "\xE0\xA5\x81\xE0\xA4\xA8\xE0\xA4\xBF\xE0\xA4\xAF\xE0\xA4\xBE";

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The strings are static because the returned cases hold their c_str() pointers, which would
// dangle if the strings were locals.
std::vector<Case> cases()
{
    static const std::string latin = repeat("signage player shows the schedule of today with text wrapped ", 6);
    static const std::string kerned = repeat("AVATAR To Wa Ty fi ffl office Yo, LT. \"Quoted\" (brackets) ", 4);
    static const std::string arabic = repeat(std::string(kArabic) + " ", 12);
    static const std::string devanagari = repeat(std::string(kDevanagari) + " ", 12);
    static const std::string bidi =
        repeat("abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 def \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 ghi ", 6);
    static const std::string thai = repeat("\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5 "
                                           "\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA7\xE0\xB9\x82\xE0\xB8\xA5\xE0\xB8\x81 ",
                                           10);
    static const std::string mixedFonts = repeat(std::string("Hello ") + kArabic + " " + kDevanagari + " world ", 5);
    static const std::string spaces = repeat("  spaced   out  ", 8);
    static const std::string marks = repeat("e\xCC\x81 a\xCC\x88 \xEF\xAC\x81 na\xC3\xAF"
                                            "ve ",
                                            10);
    static const std::string punctuation = repeat("one-two three/four (five) six, seven. eight; nine: ten! ", 5);
    static const std::string trailing = repeat("ends with spaces ", 5) + "   ";
    // Consecutive newlines produce empty paragraphs, which need a line of their own without any
    // text, and the last words are followed by spaces and a newline.
    static const std::string paragraphs =
        repeat("first paragraph of a few words\n", 3) + "\n\nafter two empty ones  \n";
    static const std::string paragraphDirections = "left to right first\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
                                                   "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D\n123 456\n\nlast";
    return {
        {latin.c_str(), "DejaVu Sans", 20, true},
        {latin.c_str(), "DejaVu Serif", 13.5f, true},
        {latin.c_str(), "DejaVu Sans Mono", 31, true},
        {kerned.c_str(), "DejaVu Serif", 26, false}, // a word wider than the narrowest area
        {kerned.c_str(), "DejaVu Sans", 9, true},
        {arabic.c_str(), "DejaVu Sans", 24, false}, // the Arabic lookups read the space
        {devanagari.c_str(), "Gargi", 26, true},
        {bidi.c_str(), "DejaVu Sans", 20, true},
        {thai.c_str(), "Garuda", 20, false},
        {mixedFonts.c_str(), "DejaVu Sans", 18, false},
        {spaces.c_str(), "DejaVu Sans Mono", 20, true},
        {marks.c_str(), "DejaVu Sans", 20, true},
        {punctuation.c_str(), "DejaVu Sans", 20, false}, // breaks after kerned punctuation
        {trailing.c_str(), "DejaVu Sans", 20, true},
        {"Supercalifragilisticexpialidocious and a short tail", "DejaVu Sans", 20, false},
        {"one", "DejaVu Sans", 20, true},
        {paragraphs.c_str(), "DejaVu Sans", 20, true},
        {paragraphDirections.c_str(), "DejaVu Sans", 20, true}, // neutral paragraphs take the one before
        {"\nstarts with a break", "DejaVu Serif", 20, true},
        {"Fallback family wraps too", "NoSuchFamily, DejaVu Serif", 20, true},
    };
}

// Lays each text out, then asks the same area for its Pango layout and compares the two line by
// line. ASSERT ends the whole test, not just the current combination; it is used where the code
// after it would index or dereference what it checks.
TEST_F(TextLayoutPlainAreaTest, linesRunsGlyphsAndWidthsAreTheAreaLayoutsOwn)
{
    // No wrapping, one line, a few lines, many lines.
    const float widths[] = {-1, 100000, 640, 333.3f, 150};
    // The second matrix scales and shifts, but the expected offsets below do not take it into
    // account: widths and line positions stay in the units of the untransformed area.
    const Matrix scales[] = {Matrix::identity, Matrix(2.5f, 0, 0, 2.5f, 3, 4)};
    // Twenty cases, two directions, two matrices and five widths make 400 combinations, each
    // counted as plain or laid out. The counts guard against the comparison quietly being skipped
    // through the continue below.
    int plainAreas = 0, layoutAreas = 0, multiLine = 0;
    for (const Case& c : cases()) {
        for (auto direction : {TextRunParams::DirectionLTR, TextRunParams::DirectionRTL}) {
            for (const Matrix& m : scales) {
                for (float width : widths) {
                    std::string what = std::string(c.text).substr(0, 40) + " / " + c.family + " " +
                                       std::to_string(c.size) +
                                       (direction == TextRunParams::DirectionRTL ? " rtl" : "") +
                                       (m.a != 1 ? " scaled" : "") + " width " + std::to_string(width);
                    SCOPED_TRACE(what);
                    TextLayout l;
                    add(l, c.text, font(c.family, c.size));
                    l.analyseAndShapeArea(*ms_fonts, m, width, -1, TextRunParams::AlignRight,
                                          TextRunParams::DisplayAuto, direction);
                    ASSERT_EQ(l.boxes.size(), 1u);
                    const TextLayout::Box& box = l.boxes[0];
                    // The area took the layout from the start, so there is nothing to compare it
                    // with. What remains to check is that it has no plain lines beside the layout
                    // and that the case permits this.
                    if (box.layout) {
                        EXPECT_TRUE(box.plainLines.empty());
                        EXPECT_FALSE(c.plainAtEveryWidth);
                        ++layoutAreas;
                        continue;
                    }
                    ++plainAreas;
                    ASSERT_FALSE(box.plainLines.empty());
                    // The reference: box.layout was null above, so the plain lines were filled
                    // without this layout.
                    PangoLayout* layout = l.layoutOf(box);
                    ASSERT_NE(layout, nullptr);
                    ASSERT_EQ(pango_layout_get_line_count(layout), static_cast<int>(box.plainLines.size()));
                    ASSERT_EQ(box.lines.count(), box.plainLines.size());
                    if (box.plainLines.size() > 1)
                        ++multiLine;
                    int n = 0;
                    // The line counts were asserted equal, so n stays within plainLines while the
                    // list is walked.
                    for (GSList* ll = pango_layout_get_lines_readonly(layout); ll; ll = ll->next, ++n) {
                        auto* line = static_cast<PangoLayoutLine*>(ll->data);
                        const TextLayout::Box::PlainLine& ours = box.plainLines[static_cast<size_t>(n)];
                        std::string at = "line " + std::to_string(n);
                        EXPECT_EQ(ours.start, static_cast<size_t>(line->start_index)) << at;
                        EXPECT_EQ(ours.length, static_cast<size_t>(line->length)) << at;
                        EXPECT_EQ(ours.rtl, line->resolved_dir == PANGO_DIRECTION_RTL) << at;
                        expectSameRuns(ours.runs, line, at);
                        // The line's width places it at the right of the area.
                        PangoRectangle ink{}, logical{};
                        pango_layout_line_get_extents(line, &ink, &logical);
                        // Pango measures in 1024ths of a pixel. The right edge of the logical
                        // rectangle is used, so an offset at its left counts as well.
                        float advance = (logical.x + logical.width) / 1024.f;
                        // An unwrapped area has no right edge to align to, so its lines start at
                        // 0. A line ending at 143360 units is 140 pixels wide and starts at 10 in
                        // an area of 150; one of 160 pixels does not fit and is expected at -1.
                        // The comparison is exact, so the result must agree to the last bit of the
                        // float.
                        float expected = width < 0 ? 0 : advance > width ? -1 : width - advance;
                        EXPECT_EQ(box.lines[n].x, expected) << at;
                    }
                }
            }
        }
    }
    // The table reaches both paths, and wraps on the one without a layout.
    EXPECT_GT(plainAreas, 200);
    // The cases flagged as plain at every width, fourteen of the twenty, alone give 280 plain
    // areas, so the bound of 200 leaves room for changes to the table.
    EXPECT_GT(multiLine, 100);
    EXPECT_GT(layoutAreas, 0);
}

TEST_F(TextLayoutPlainAreaTest, whatTheFillingDoesNotFollowKeepsTheLayout)
{
    struct Keep {
        std::string text;
        float width;
        TextRunParams::TextAlign align;
    };
    // Most widths are 500, far more than the short texts need, so the special character alone
    // decides for the layout and not a line that is too narrow.
    const Keep keeps[] = {
        {"soft\xC2\xADhyphen in a paragraph", 60, TextRunParams::AlignStart},
        {"carriage\r\nreturn", 500, TextRunParams::AlignStart},
        {"a\ttab", 500, TextRunParams::AlignStart},
        {"line\xE2\x80\xA8separator", 500, TextRunParams::AlignStart},
        {"justified text over a few lines of the area", 120, TextRunParams::AlignJustify},
        {"Unbreakablewordwiderthanthearea", 50, TextRunParams::AlignStart}, // broken inside the word
    };
    for (const Keep& k : keeps) {
        SCOPED_TRACE(k.text);
        TextLayout l;
        add(l, k.text, font("DejaVu Sans"));
        l.analyseAndShapeArea(*ms_fonts, Matrix::identity, k.width, -1, k.align, TextRunParams::DisplayAuto,
                              TextRunParams::DirectionLTR);
        ASSERT_EQ(l.boxes.size(), 1u);
        // Checked before any query, since a query may make a layout for an area that was filled
        // without one.
        EXPECT_NE(l.boxes[0].layout, nullptr);
        EXPECT_TRUE(l.boxes[0].plainLines.empty());
    }
    // Two fonts: the layout with its attribute list.
    TextLayout two;
    add(two, "two ", font("DejaVu Sans"));
    add(two, "fonts", font("DejaVu Serif"));
    two.analyseAndShapeArea(*ms_fonts, Matrix::identity, 500, -1, TextRunParams::AlignStart, TextRunParams::DisplayAuto,
                            TextRunParams::DirectionLTR);
    ASSERT_EQ(two.boxes.size(), 1u);
    EXPECT_NE(two.boxes[0].layout, nullptr);
}

// Copies a box, checks that the run lists are separate, then removes the original and reads the
// copy's glyphs. A copy that shared the lists would be left with freed runs.
TEST_F(TextLayoutPlainAreaTest, aCopiedAreaOwnsItsLinesAndHitsAsTheOriginal)
{
    TextLayout l;
    add(l, "Hello world, wrapped over lines", font("DejaVu Sans"));
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, 130, -1, TextRunParams::AlignStart, TextRunParams::DisplayAuto,
                          TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes.size(), 1u);
    // More than one plain line shows that the area wrapped and was filled without a layout, which
    // the copy checks rely on.
    ASSERT_GT(l.boxes[0].plainLines.size(), 1u);
    TextLayout::Box copy = l.boxes[0];
    ASSERT_EQ(copy.plainLines.size(), l.boxes[0].plainLines.size());
    // Different list heads: the runs were duplicated, not shared.
    EXPECT_NE(copy.plainLines[0].runs, l.boxes[0].plainLines[0].runs);
    float x = 0;
    ASSERT_TRUE(l.getAtPos(3, x)); // the layout made for the query
    EXPECT_GT(x, 0);
    int index = -1;
    // A round trip: the position found for index 3 must lead back to index 3. The half pixel moves
    // the point off the character's edge, where rounding could pick its neighbour, and the y of 1
    // lies in the first line.
    ASSERT_TRUE(l.getAtCursor(x + 0.5f, 1, index));
    EXPECT_EQ(index, 3);
    // Taken from the copy before the box list changes; after the erase, element 0 is the copied
    // box and must still have this many lines.
    size_t lines = copy.plainLines.size();
    l.boxes.push_back(copy);
    l.boxes.erase(l.boxes.begin()); // the original's lines go; the copy's stay whole
    ASSERT_EQ(l.boxes[0].plainLines.size(), lines);
    // Reads through the list into the glyph string, so the run itself must have survived. The
    // count is 5 + 1 + 5 + 1 + 1: the space at which the line wraps keeps its glyph.
    EXPECT_EQ(static_cast<PangoGlyphItem*>(l.boxes[0].plainLines[0].runs->data)->glyphs->num_glyphs,
              13); // "Hello world, "
}

} // namespace
} // namespace svg::texttest
