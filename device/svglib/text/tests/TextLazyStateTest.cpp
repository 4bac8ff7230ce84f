// What a text element holds before it is first laid out: no runs, no font caches; a copy made
// from a laid-out text starts without them too, and both lay out the same, again and again.
#include "device/svglib/text/Text.h"
#include "device/svglib/text/tests/TextDocument.h"

#include <gtest/gtest.h>

#include <memory>

using namespace svg;
using namespace svg::texttest;

namespace {

class TextLazyStateTest : public TextDocumentTest {
protected:
    static bool holdsRuns(const Text& t) { return !t.fontRuns.empty() || !t.paintRuns.empty() || !t.lineIncrements.empty(); }
};

TEST_F(TextLazyStateTest, runsAreMadeByTheFirstLayoutAndACopyStartsWithout)
{
    ASSERT_TRUE(open("<text id='t' x='4' y='30' font-family='DejaVu Sans' font-size='20'>Hello <tspan "
                     "font-weight='bold' text-decoration='underline'>bold</tspan> world</text>"));
    Text* t = text();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(holdsRuns(*t)) << "a text never laid out holds no runs";
    t->doLayout(nullptr, Matrix::identity, at(0));
    ASSERT_TRUE(holdsRuns(*t));
    const size_t fonts = t->fontRuns.size(), paints = t->paintRuns.size();
    EXPECT_GE(fonts, 2u);
    EXPECT_GE(paints, 2u);
    const auto box = t->logicalBox;
    EXPECT_GT(box.maxX - box.minX, 0);

    std::unique_ptr<XMLElement> made(t->duplicate(nullptr, t->document()));
    for (XMLNode* c = t->firstChild(); c; c = c->rawNextSibling())
        c->clone(made.get(), true, nullptr, nullptr);
    auto* copy = dynamic_cast<Text*>(made.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(holdsRuns(*copy));
    copy->doLayout(nullptr, Matrix::identity, at(0));
    EXPECT_EQ(copy->text, t->text);
    EXPECT_EQ(copy->fontRuns.size(), fonts);
    EXPECT_EQ(copy->paintRuns.size(), paints);
    EXPECT_EQ(copy->logicalBox.minX, box.minX);
    EXPECT_EQ(copy->logicalBox.maxX, box.maxX);
    EXPECT_EQ(copy->logicalBox.maxY, box.maxY);

    // Laid out again (the runs are handed to the kept shaping and made anew), at another scale
    // and back: the same runs and the same box each time, and the copy is not disturbed.
    for (float scale : {1.0f, 2.0f, 1.0f}) {
        SCOPED_TRACE(scale);
        t->doLayout(nullptr, Matrix(scale, 0, 0, scale, 0, 0), at(0));
        EXPECT_EQ(t->fontRuns.size(), fonts);
        EXPECT_EQ(t->paintRuns.size(), paints);
        if (scale == 1.0f) {
            EXPECT_EQ(t->logicalBox.minX, box.minX);
            EXPECT_EQ(t->logicalBox.maxX, box.maxX);
        }
    }
    EXPECT_EQ(copy->fontRuns.size(), fonts);
    EXPECT_EQ(copy->logicalBox.maxX, box.maxX);
}

} // namespace
