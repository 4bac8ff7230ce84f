// The textArea element: its numbers and their traits, the declared rectangle against the laid-out
// boxes, wrapping and breaks, caret queries and painting at the area's place.
#include "device/svglib/text/TextArea.h"

#include "device/svglib/text/tests/TextDocument.h"

#include <limits>

using namespace svg;
using namespace svg::texttest;

namespace {

// Opens a single area with a fixed font and size, so that the expected widths and line counts
// hold; the element's id is the default that area() looks up.
class TextAreaTest : public TextDocumentTest {
protected:
    TextArea* openArea(const std::string& attributes, const std::string& content = "Hello")
    {
        // EXPECT is used because an ASSERT can't return from a function with a result; callers see
        // a failed open as a null or unusable area.
        EXPECT_TRUE(open("<textArea id='t' font-family='DejaVu Sans' font-size='20' " + attributes + ">" + content +
                         "</textArea>"));
        return area();
    }
    static int lineCount(const TextArea* a)
    {
        int n = 0;
        // Counts over all boxes, leaving out lines whose x is negative.
        for (const auto& box : a->boxes)
            for (const auto& line : box.lines)
                n += line.x >= 0 ? 1 : 0;
        return n;
    }
};

// The -99 and "unset" values are what the test puts in the outputs beforehand, so a row that
// expects them demands that the getter leave its output alone.
struct AreaTraitCase {
    const char* attributes;
    int32_t id;
    int32_t numberCode;
    float number;
    int32_t stringCode;
    const char* string;
};

class TextAreaTraitTest : public TextAreaTest, public ::testing::WithParamInterface<AreaTraitCase> {};

TEST_P(TextAreaTraitTest, answersItsNumberAndStringTraits)
{
    const AreaTraitCase& c = GetParam();
    TextArea* a = openArea(c.attributes);
    ASSERT_NE(a, nullptr);
    float v = -99;
    EXPECT_EQ(a->getNumberTrait(c.id, true, at(0), v), c.numberCode);
    EXPECT_EQ(v, c.number);
    std::string s = "unset";
    EXPECT_EQ(a->getStringTrait(c.id, true, at(0), s), c.stringCode);
    EXPECT_EQ(s, c.string);
}

// Code 9 goes with an untouched output and 17 with the -1 of an automatic size. An unreadable y
// falls back to 0, whereas an unreadable or negative size becomes automatic; id 4 is answered by
// neither getter.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TextAreaTraitTest,
    ::testing::Values(AreaTraitCase{"x='12'", 0, 0, 12, 9, "unset"}, AreaTraitCase{"y='nope'", 1, 0, 0, 9, "unset"},
                      AreaTraitCase{"width='200'", 2, 0, 200, 0, "200.0000"},
                      AreaTraitCase{"width='-5'", 2, 17, -1, 0, "auto"},
                      AreaTraitCase{"height='auto'", 3, 17, -1, 0, "auto"},
                      AreaTraitCase{"height='ten'", 3, 17, -1, 0, "auto"},
                      AreaTraitCase{"height='inherit'", 3, 17, -1, 0, "auto"}, AreaTraitCase{"", 4, 9, -99, 9, "unset"}));

TEST_F(TextAreaTest, traitSettersTakeNumbersAndOnlyAutoAsText)
{
    TextArea* a = openArea("width='100'");
    // The same -5 written as markup would mean automatic, so the two ways of setting a size must
    // be kept apart.
    EXPECT_EQ(a->setNumberTrait(2, -5, nullptr), 0);
    float v = -1;
    EXPECT_EQ(a->getNumberTrait(2, true, at(0), v), 0);
    EXPECT_EQ(v, 0); // a negative size set by number is empty, not automatic
    EXPECT_EQ(a->setStringTrait(2, "auto", nullptr), 0);
    EXPECT_EQ(a->getNumberTrait(2, true, at(1), v), 17);
    EXPECT_EQ(v, -1);
    // A size given as text is refused unless it is "auto", and x, which has no automatic value,
    // refuses even that with a different code.
    EXPECT_EQ(a->setStringTrait(3, "40", nullptr), 15);
    EXPECT_EQ(a->setStringTrait(0, "auto", nullptr), 9);
    EXPECT_EQ(a->setNumberTrait(1, 33, nullptr), 0);
    EXPECT_EQ(a->getNumberTrait(1, false, at(1), v), 0);
    EXPECT_EQ(v, 33);
    TraitAccess::TraitInfo info;
    ASSERT_TRUE(a->lookupTrait(XMLName(Quark("height"), XMLNamespaces::SVG), info));
    EXPECT_EQ(info.flags, 0x10043u);
    EXPECT_EQ(a->findTarget("height"), &a->height);
}

TEST_F(TextAreaTest, aDeclaredRectangleIsTheBoxWithoutALayout)
{
    TextArea* a = openArea("x='100' y='50' width='200' height='80'", "");
    float x0, y0, x1, y1;
    ASSERT_TRUE(a->getTextBBox(x0, y0, x1, y1, nullptr, at(0)));
    // The corners follow from the attributes: 100 + 200 = 300 and 50 + 80 = 130.
    EXPECT_EQ((std::vector<float>{x0, y0, x1, y1}), (std::vector<float>{100, 50, 300, 130}));
    // The matrix doubles and then adds 1, so x runs from 2 × 100 + 1 = 201 to 2 × 300 + 1 = 601.
    ASSERT_TRUE(a->getBoundingBox(Matrix(2, 0, 0, 2, 1, 1), false, x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_EQ((std::vector<float>{x0, y0, x1, y1}), (std::vector<float>{201, 101, 601, 261}));
    EXPECT_TRUE(a->isPointIn(&m_ctx, InTestBoundingBox, 299, 129, nullptr, at(0)));
    EXPECT_FALSE(a->isPointIn(&m_ctx, InTestBoundingBox, 301, 129, nullptr, at(0)));
    // Still empty after the box and hit queries, which shows that a fully declared rectangle costs
    // no shaping.
    EXPECT_TRUE(a->boxes.empty());
    EXPECT_TRUE(a->getSelfBoundingBox(x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_EQ(x1, 300);
}

TEST_F(TextAreaTest, anAutomaticWidthTakesItsEdgesFromTheInkAndLogicalBoxesAtTheAreasPlace)
{
    TextArea* a = openArea("x='100' y='50' height='80'", "Hello");
    float x0, y0, x1, y1;
    ASSERT_TRUE(a->getTextBBox(x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_NEAR(x0, 100, 0.01); // the logical box starts at the area's left edge
    EXPECT_GT(x1, 150);
    // Only the width is automatic, so the vertical edges stay the declared ones, 50 and 50 + 80 =
    // 130, whatever the text measures.
    EXPECT_EQ(y0, 50);
    EXPECT_EQ(y1, 130);
    EXPECT_GE(a->inkBox.minX, 100);
}

TEST_F(TextAreaTest, bothAutomaticLaysOutUnwrappedAndBoxesTheInk)
{
    TextArea* a = openArea("x='10' y='20'", "A rather long line that would wrap in any narrow area");
    float x0, y0, x1, y1;
    ASSERT_TRUE(a->getBoundingBox(Matrix::identity, false, x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_EQ(lineCount(a), 1);
    EXPECT_EQ(x0, a->inkBox.minX);
    EXPECT_EQ(y1, a->inkBox.maxY);
    // Wider than the 400 units of the enclosing svg, so the line was not wrapped at the document's
    // width either.
    EXPECT_GT(x1 - x0, 400);
}

TEST_F(TextAreaTest, wrapsAtItsWidthAndBreaksAtTbreaks)
{
    TextArea* a = openArea("width='80'", "one two three four<tbreak/>five");
    a->doLayout(nullptr, Matrix::identity, at(0));
    EXPECT_EQ(lineCount(a), 5); // one word a line, the last after the break
    // Wrapping leaves no trace in the text; the newline comes from the tbreak alone.
    EXPECT_EQ(a->text, "one two three four\nfive");
}

TEST_F(TextAreaTest, aBreaksFontChangeLaysTheAreaOutAgain)
{
    TextArea* a = openArea("width='300'", "<tspan id='s'>a<tbreak id='b'/>b</tspan>");
    frame(0);
    ASSERT_FALSE(a->boxes.empty());
    PangoLayout* first = a->layoutOf(a->boxes[0]);
    frame(10);
    // The same Pango layout across two frames shows that an unchanged area keeps its shaping.
    EXPECT_EQ(a->layoutOf(a->boxes[0]), first);
    el("s")->setAttributeNS(XMLName(Quark("line-increment"), XMLNamespaces::SVG), "40", at(0));
    // The attribute goes on the break's parent, from which the break takes its line increment.
    a->layoutRevision = internal::RevisionPair::of(*a); // only the break's report remains
    // Only the pass runs here, without painting, so the dropped boxes can be observed before
    // anything lays the area out again.
    animate(20);
    EXPECT_TRUE(a->boxes.empty());
}

TEST_F(TextAreaTest, paintsAtItsPlaceAndAnswersCaretQueriesInAreaCoordinates)
{
    TextArea* a = openArea("x='100' y='40' width='200'", "ab<tbreak/>cd");
    frame(0);
    ASSERT_GE(m_ctx.events.size(), 2u);
    bool sawFirst = false;
    // Looks at the first glyph run alone: it starts at the area's x, and its y lies below the
    // area's top because glyphs are placed on the baseline.
    for (const auto& e : m_ctx.events)
        if (e.op == "glyphs" && !e.glyphs.empty() && !sawFirst) {
            EXPECT_NEAR(e.glyphs[0].x, 100, 2);
            EXPECT_GT(e.glyphs[0].y, 40);
            sawFirst = true;
        }
    EXPECT_TRUE(sawFirst);
    float px = -1;
    // The buffer is "ab", a newline and "cd", so c has index 3 and the end is 5. Positions along a
    // line are measured from the area's left edge.
    ASSERT_TRUE(a->getAtPos(3, px)); // before c, at the start of the second line
    EXPECT_NEAR(px, 0, 0.5);
    int index = -1;
    ASSERT_TRUE(a->getAtX(3, 100, index)); // past the end of "cd"
    EXPECT_EQ(index, 5);
    EXPECT_FALSE(a->getAtX(1, 0, index)); // no line starts at b
    // This query takes the area's x and y into account: 101, 45 is 1, 5 inside the area, which
    // falls on the first character.
    ASSERT_TRUE(a->getAtCursor(101, 45, index));
    EXPECT_EQ(index, 0);
}

TEST_F(TextAreaTest, copiesKeepTheNumbersAndStartWithoutALayout)
{
    TextArea* a = openArea("x='3' width='auto' height='7'");
    // The original is laid out first, so that there is a layout the copy could wrongly take over.
    a->doLayout(nullptr, Matrix::identity, at(0));
    // With no parent given, the copy belongs to the test and is freed by the unique_ptr.
    std::unique_ptr<XMLElement> copy(a->duplicate(nullptr, a->document()));
    auto* c = dynamic_cast<TextArea*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->x.m_oAnimated, 3);
    EXPECT_EQ(c->width.m_oAnimated, -1);
    EXPECT_EQ(c->height.m_oSpecified, 7);
    EXPECT_EQ(c->layoutWidth, -1);
    EXPECT_TRUE(c->boxes.empty());
}

TEST_F(TextAreaTest, hugeAndNaNSizesNeitherOverflowNorHang)
{
    // A font size of 3e6 is about 3.07e9 Pango units, beyond a 32-bit int, and the tiny width
    // leaves no room for even one character on a line.
    const char* cases[] = {"width='3e38' height='3e38'", "font-size='3e6' width='100'", "width='1e-30'",
                           "x='1e30' y='-1e30'"};
    std::string body;
    for (size_t i = 0; i < std::size(cases); ++i)
        body += "<textArea id='h" + std::to_string(i) + "' " + cases[i] + ">Hello world</textArea>";
    ASSERT_TRUE(open(body));
    frame(0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        TextArea* a = area(("h" + std::to_string(i)).c_str());
        ASSERT_NE(a, nullptr);
        // NaN is stored directly in the specified value and then marked stale, so that the queries
        // at the next time resolve it afresh.
        a->width.m_oSpecified = std::numeric_limits<float>::quiet_NaN();
        a->width.markStale();
        float x0, y0, x1, y1;
        // The results are ignored on purpose: the test passes when these calls return at all.
        a->getTextBBox(x0, y0, x1, y1, nullptr, at(1));
        a->isPointIn(&m_ctx, InTestBoundingBox, 1e30f, 1e30f, nullptr, at(1));
    }
}

} // namespace
