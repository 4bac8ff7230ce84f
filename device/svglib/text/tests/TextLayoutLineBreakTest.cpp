// Line breaking of wrapped areas against pango-view on the same private font configuration:
// every line must start where pango-view's serialised layout starts it. pango-view runs its
// cairo back end with unrounded positions and unhinted metrics, as the layout shapes (its ft2
// back end rounds every advance to a whole pixel).
#include "device/svglib/text/TextLayout.h"

#include "device/svglib/text/tests/TextFixture.h"

#include <pango/pango.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace svg;
using namespace svg::texttest;

namespace {

// The name is both the stem of the files written to the private folder and the suffix of the
// test's name, so it must be unique and made of letters, digits or underscores. Width and size are
// in pixels.
struct BreakCase {
    const char* name;
    const char* text;
    int width;
    int size;
};

class TextLayoutLineBreakTest : public TextFixture, public ::testing::WithParamInterface<BreakCase> {};

// Has pango-view lay the text out and write the result as JSON, from which a line of Python prints
// the byte index where each line starts. A failure of either tool leaves the list empty, which the
// test asserts against.
std::vector<int> pangoViewLineStarts(const BreakCase& c)
{
    std::filesystem::path dir = fontConfigDir();
    std::filesystem::path input = dir / (std::string(c.name) + ".txt");
    std::filesystem::path json = dir / (std::string(c.name) + ".json");
    std::filesystem::path picture = dir / (std::string(c.name) + ".png");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // pango-view reads it. Binary mode keeps the bytes unchanged, on which the indices depend.
    std::ofstream(input, std::ios::binary) << c.text;
    // With --pixels a font size of 20 means 20 pixels, as in the layout under test. The && keeps
    // Python from reading a JSON file when pango-view failed, and pango-view's own messages are
    // discarded so that they cannot mix with the numbers.
    std::string command =
        "pango-view -q --pixels --wrap=word-char --subpixel-positions --hint-metrics=off --hinting=none"
        " --width=" +
        std::to_string(c.width) + " --font='DejaVu Sans " + std::to_string(c.size) + "' --serialize-to='" +
        json.string() + "' -o '" + picture.string() + "' '" + input.string() +
        "' >/dev/null 2>&1 && python3 -c \"import json,sys; d=json.load(open(sys.argv[1]));"
        " print(' '.join(str(l['start-index']) for l in d['output']['lines']))\" '" +
        json.string() + "'";
    std::istringstream out(run(command));
    std::vector<int> starts;
    for (int v; out >> v;)
        starts.push_back(v);
    return starts;
}

TEST_P(TextLayoutLineBreakTest, linesStartWherePangoViewStartsThem)
{
    const BreakCase& c = GetParam();
    std::vector<int> expected = pangoViewLineStarts(c);
    ASSERT_FALSE(expected.empty()) << "pango-view gave no layout";
    TextLayout l;
    add(l, c.text, font("DejaVu Sans", static_cast<float>(c.size)));
    l.analyseAndShapeArea(*ms_fonts, Matrix::identity, static_cast<float>(c.width), -1, TextRunParams::AlignStart,
                          TextRunParams::DisplayAuto, TextRunParams::DirectionLTR);
    ASSERT_EQ(l.boxes.size(), 1u);
    // Both sides count UTF-8 bytes, not characters. In the "breaks" case the second paragraph
    // starts at 9, after the eight bytes of "line one" and the newline; in "softhyphen" a line
    // starting at "ordinary" has index 7, as the soft hyphen takes two bytes.
    std::vector<int> starts;
    // The lines as laid out: without a layout where the area is plain, else the layout's.
    for (const TextLayout::Box::PlainLine& line : l.boxes[0].plainLines)
        starts.push_back(static_cast<int>(line.start));
    if (l.boxes[0].layout)
        for (GSList* line = pango_layout_get_lines_readonly(l.boxes[0].layout); line; line = line->next)
            starts.push_back(static_cast<PangoLayoutLine*>(line->data)->start_index);
    EXPECT_EQ(starts, expected);
    // The placed lines must match in number too, because the loop below checks a baseline for each
    // of them.
    EXPECT_EQ(l.boxes[0].lines.count(), starts.size());
    // Baselines every 1.1 em.
    for (uint64_t i = 0; i < l.boxes[0].lines.count(); ++i)
        EXPECT_NEAR(l.boxes[0].lines[i].y, 1.1f * c.size * static_cast<float>(i + 1), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextLayoutLineBreakTest,
    ::testing::Values(
        BreakCase{"words", "The quick brown fox jumps over the lazy dog again and again", 120, 20},
        BreakCase{"longword", "Supercalifragilisticexpialidocious is a long word", 100, 20},
        BreakCase{"narrow", "a b c d e f g h i j k", 12, 16},
        BreakCase{"breaks", "line one\nline two is longer than the width\n\nlast", 100, 18},
        BreakCase{"thai",
                  "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\x84\xE0\xB8\xA3"
                  "\xE0\xB8\xB1\xE0\xB8\x9A \xE0\xB8\xA2\xE0\xB8\xB4\xE0\xB8\x99\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\x95"
                  "\xE0\xB9\x89\xE0\xB8\xAD\xE0\xB8\x99\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A",
                  70, 20},
        BreakCase{"hebrew",
                  "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D \xD7\x96\xD7\x94 \xD7\x98\xD7\xA7"
                  "\xD7\xA1\xD7\x98 \xD7\x90\xD7\xA8\xD7\x95\xD7\x9A 123",
                  80, 20},
        BreakCase{"softhyphen", "extra\xC2\xADordinary circum\xC2\xADstances", 110, 20}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

} // namespace
