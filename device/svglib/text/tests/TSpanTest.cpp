/*
 * Checks how spans, breaks and character data write themselves into a TextLayout, and how they
 * later notice that this layout is out of date. Elements are built by hand under a Host that is
 * made the document element, without opening a document from markup. The staleness tests share one
 * order of calls: addToLayout records the state laid out, applyAnimationAfter compares against it,
 * and an attribute or condition is then changed before comparing again. The remaining tests look
 * at parsed values, copies, a changed parent and white space.
 */
#include "device/svglib/text/TSpan.h"

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/text/TBreak.h"
#include "device/svglib/text/TextLayout.h"
#include "device/svglib/text/tests/TextHost.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace svg;
using svg::texttest::Host;
using svg::texttest::attributeMap;

// One fixed time serves every call, so a reported change comes from an edited attribute or
// condition and not from the clock.
const ClockValue kTime(svg::ticks(1000));

class TSpanTest : public ::testing::Test {
protected:
    // Each call installs a new document element, so a test may ask for several hosts; pointers to
    // earlier ones stay valid until the fixture is destroyed.
    Host* host(SVGElement kind = SVG_TEXT, std::initializer_list<std::pair<const char*, const char*>> attrs = {})
    {
        auto* h = new Host(kind, attrs, &m_oDoc);
        // The document element it replaces stays the test's until the test ends.
        if (XMLElement* former = m_oDoc.documentElement())
            m_vFormerRoots.emplace_back(former);
        m_oDoc.setDocumentElement(h);
        return h;
    }
    TSpan* span(XMLElement* parent, std::initializer_list<std::pair<const char*, const char*>> attrs = {})
    {
        // The constructor links the span under parent, so tests keep plain pointers and delete
        // nothing themselves.
        return new TSpan(parent, attributeMap(attrs), &m_oDoc);
    }

    // Members are destroyed in reverse order of declaration, so the document has to stay declared
    // before the vector whose elements refer to it.
    XMLDocument m_oDoc;
    std::vector<std::unique_ptr<XMLElement>> m_vFormerRoots; // freed before the document
};

// One row pairs the two attributes with the exact bytes expected in the layout text.
struct BidiCase {
    const char* bidi;
    const char* direction;
    const char* control; // null: nothing added
};

class TSpanBidiTest : public TSpanTest, public ::testing::WithParamInterface<BidiCase> {};

TEST_P(TSpanBidiTest, opensTheEmbeddingItsBidiAndDirectionAskFor)
{
    const BidiCase& c = GetParam();
    TSpan* s = span(host(), {{"unicode-bidi", c.bidi}, {"direction", c.direction}});
    TextLayout layout;
    bool opened = s->addToLayout(layout, kTime);
    // The return value tells the caller whether an embedding was opened, so it has to agree with
    // whether a control was written.
    EXPECT_EQ(opened, c.control != nullptr);
    EXPECT_EQ(layout.text, c.control ? c.control : "");
    if (c.control) {
        // Even a lone control character gets a paint run, and that run must carry no decoration.
        ASSERT_EQ(layout.paintRuns.size(), 1u);
        EXPECT_EQ(layout.paintRuns.begin()->second.decoration, Properties::TextDecorationNone);
    }
}

// With "normal" the direction alone adds nothing, whichever way it points. The other two keywords
// each have a different control for each direction, so a mix-up of keyword or direction fails a
// row.
INSTANTIATE_TEST_SUITE_P(Controls, TSpanBidiTest,
                         ::testing::Values(BidiCase{"normal", "rtl", nullptr}, BidiCase{"normal", "ltr", nullptr},
                                           BidiCase{"embed", "rtl", "\xE2\x80\xAB"},
                                           BidiCase{"embed", "ltr", "\xE2\x80\xAA"},
                                           BidiCase{"bidi-override", "rtl", "\xE2\x80\xAE"},
                                           BidiCase{"bidi-override", "ltr", "\xE2\x80\xAD"}));

// The two answers are independent: descend decides whether the children are walked, while
// addToLayout still writes the control. The false layoutDisplayed is the recorded state that later
// passes compare with.
TEST_F(TSpanTest, aHiddenSpanIsNotEnteredButStillOpensItsEmbedding)
{
    TSpan* s = span(host(), {{"display", "none"}, {"unicode-bidi", "embed"}});
    EXPECT_FALSE(s->descend(kTime));
    TextLayout layout;
    EXPECT_TRUE(s->addToLayout(layout, kTime));
    EXPECT_FALSE(s->layoutDisplayed);
}

TEST_F(TSpanTest, changingDirectionBidiOrDisplayAsksForANewLayout)
{
    struct Case {
        const char* attribute;
        const char* value;
    } cases[] = {{"direction", "rtl"}, {"unicode-bidi", "embed"}, {"display", "none"}};
    for (const Case& c : cases) {
        // A new host and span for each row keep one attribute's change from leaking into the next
        // comparison.
        TSpan* s = span(host());
        TextLayout layout;
        s->addToLayout(layout, kTime);
        TextHostFrame frame{true, false, false};
        // The first comparison must find nothing, which proves that the later report is caused by
        // the attribute and not by an incomplete record.
        s->applyAnimationAfter(frame, kTime);
        EXPECT_FALSE(frame.changed) << c.attribute;
        s->parseAttribute(XMLName(Quark(c.attribute), XMLNamespaces::SVG), c.value);
        s->applyAnimationAfter(frame, kTime);
        EXPECT_TRUE(frame.changed) << c.attribute;
        // Without a valid snapshot nothing is compared.
        TextHostFrame fresh{false, false, false};
        s->applyAnimationAfter(fresh, kTime);
        EXPECT_FALSE(fresh.changed);
    }
}

// The layout is recorded while the conditions already fail. An unchanged failure must therefore
// compare equal, or the text would be shaped again on each frame; the report comes once the
// conditions match.
TEST_F(TSpanTest, aSpanWhoseConditionsFailIsNotReshapedEveryFrame)
{
    TSpan* s = span(host());
    s->setConditionsMatched(false);
    TextLayout layout;
    s->addToLayout(layout, kTime);
    TextHostFrame frame{true, false, false};
    s->applyAnimationAfter(frame, kTime);
    EXPECT_FALSE(frame.changed);
    s->setConditionsMatched(true);
    s->applyAnimationAfter(frame, kTime);
    EXPECT_TRUE(frame.changed);
}

TEST_F(TSpanTest, textDecorationKeywordsInheritAndUnknownValues)
{
    struct Case {
        const char* value;
        int base;
        bool inherit;
    } cases[] = {{"underline", 2, false}, {"line-through", 4, false}, {"none", 1, false}, {"inherit", 0, true},
                 {"blinking", 0, false}};
    for (const Case& c : cases) {
        TSpan* s = span(host(), {{"text-decoration", c.value}});
        EXPECT_EQ(s->textDecoration.m_oSpecified, c.base) << c.value;
        EXPECT_EQ(s->textDecoration.m_bSpecifiedInherit, c.inherit) << c.value;
        EXPECT_EQ(s->findTarget("text-decoration"), &s->textDecoration);
        // A name other than the span's own text-decoration must still find its target.
        EXPECT_NE(s->findTarget("fill"), nullptr);
    }
}

TEST_F(TSpanTest, aCopyKeepsTheDecorationAndStartsWithoutLayoutState)
{
    Host* h = host();
    TSpan* s = span(h, {{"text-decoration", "overline"}, {"unicode-bidi", "embed"}, {"fill", "red"}});
    TextLayout layout;
    s->addToLayout(layout, kTime);
    // Confirms that the original really holds recorded layout state; without this the zero
    // expected in the copy would prove nothing.
    ASSERT_EQ(s->layoutBidi, 1);
    auto* copy = static_cast<TSpan*>(s->duplicate(h, &m_oDoc));
    EXPECT_EQ(copy->textDecoration.m_oSpecified, 3);
    EXPECT_EQ(copy->textDecoration.m_oAnimated, 3);
    // The recorded bidi is back at 0 although the copied unicode-bidi property, read at the end of
    // the test, still resolves to 1. Attributes travel with a copy, and the record of a layout it
    // never took part in does not.
    EXPECT_EQ(copy->layoutBidi, 0);
    EXPECT_FALSE(copy->layoutDisplayed);
    EXPECT_EQ(copy->kind(), SVG_TSPAN);
    EXPECT_EQ(Properties::getChoice(copy, PROP_UNICODE_BIDI, kTime), 1);
}

TEST_F(TSpanTest, aBreakAppendsALineBreakWithItsParentsFontAndIncrement)
{
    Host* area = host(SVG_TEXT_AREA, {{"font-size", "30"}, {"line-increment", "40"}});
    // The break has no attributes of its own, so the 30 and 40 found in the layout can come only
    // from its parent.
    auto* b = new TBreak(area, XMLAttributeMap(), &m_oDoc);
    TextLayout layout;
    b->addToLayout(layout, kTime);
    EXPECT_EQ(layout.text, "\n");
    ASSERT_EQ(layout.fontRuns.size(), 1u);
    // Runs are keyed by byte offset, and the break is the first thing in the layout, so its
    // entries sit at 0.
    EXPECT_EQ(layout.fontRuns.at(0).size, 30);
    EXPECT_EQ(layout.lineIncrements.at(0), 40);
    EXPECT_EQ(layout.paintRuns.at(0).decoration, Properties::TextDecorationNone);
}

TEST_F(TSpanTest, aBreakNoticesItsParentsFontAndIncrementChanging)
{
    Host* area = host(SVG_TEXT_AREA, {{"font-size", "30"}});
    auto* b = new TBreak(area, XMLAttributeMap(), &m_oDoc);
    TextLayout layout;
    b->addToLayout(layout, kTime);
    TextHostFrame frame{true, true, false};
    b->applyAnimationAfter(frame, kTime);
    EXPECT_FALSE(frame.changed);
    area->parseAttribute(XMLName(Quark("font-size"), XMLNamespaces::SVG), "31");
    b->applyAnimationAfter(frame, kTime);
    EXPECT_TRUE(frame.changed);
    // The flag is cleared so that the second expectation can't pass on the result of the first
    // change.
    frame.changed = false;
    // The size returns to the 30 that was laid out, which leaves the line increment as the one
    // difference from that layout.
    area->parseAttribute(XMLName(Quark("font-size"), XMLNamespaces::SVG), "30");
    area->parseAttribute(XMLName(Quark("line-increment"), XMLNamespaces::SVG), "50");
    b->applyAnimationAfter(frame, kTime);
    EXPECT_TRUE(frame.changed);
}

TEST_F(TSpanTest, aMovedBreakReadsItsNewParent)
{
    Host* first = host(SVG_TEXT_AREA, {{"font-size", "30"}});
    // This host is a local, so it is destroyed before the fixture's document, which it was created
    // with.
    Host second(SVG_TEXT_AREA, {{"font-size", "14"}}, &m_oDoc);
    auto* b = new TBreak(first, XMLAttributeMap(), &m_oDoc);
    EXPECT_EQ(b->parentProperties, static_cast<Properties*>(first));
    // The break is moved without being removed from its first parent beforehand; insertBefore must
    // also redirect parentProperties, or the break would go on reading size 30.
    second.insertBefore(b, nullptr, nullptr, kTime);
    EXPECT_EQ(b->parentProperties, static_cast<Properties*>(&second));
    TextLayout layout;
    b->addToLayout(layout, kTime);
    EXPECT_EQ(layout.fontRuns.at(0).size, 14);
}

TEST_F(TSpanTest, characterDataCollapsesWhiteSpaceAcrossSpansIntoTheLayout)
{
    Host* t = host();
    auto* first = new CharacterData(t, "Hello  ", &m_oDoc);
    TSpan* s = span(t, {{"font-size", "30"}});
    auto* inner = new CharacterData(s, "  big\n world ", &m_oDoc);
    TextLayout layout;
    layout.clear();
    // The order of the two calls matters, because the second text drops its leading spaces only
    // since the first has already ended in one.
    first->addToLayout(*t, layout, kTime);
    inner->addToLayout(*t, layout, kTime);
    EXPECT_EQ(layout.text, "Hello big world ");
    ASSERT_EQ(layout.fontRuns.size(), 2u);
    // "Hello " fills bytes 0 to 5 once its two spaces collapse, so the span's font run begins at
    // byte 6.
    EXPECT_EQ(layout.fontRuns.rbegin()->first, 6u);
    EXPECT_EQ(layout.fontRuns.rbegin()->second.size, 30);
}

TEST_F(TSpanTest, preservedWhiteSpaceKeepsEverySpace)
{
    auto* t = new Host(SVG_TEXT, {}, &m_oDoc);
    // Set on the host before any character data is added, so the text is appended with
    // preservation already in effect.
    t->parseAttribute(XMLName(Quark("space"), XMLNamespaces::XML), "preserve");
    m_oDoc.setDocumentElement(t);
    ASSERT_TRUE(t->spacePreserve());
    auto* n = new CharacterData(t, "a  b", &m_oDoc);
    TextLayout layout;
    layout.clear();
    n->addToLayout(*t, layout, kTime);
    EXPECT_EQ(layout.text, "a  b");
}

} // namespace
