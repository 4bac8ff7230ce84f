/*
 * Exercises SVG text nodes: white space handling, caret counting, emoji search, decoration and
 * paint lookup, change detection and cloning. The tests build small trees of StyledElement and
 * CharacterData nodes in the fixture's document, and the order in which siblings are created
 * decides which is first or last. Change tests depend on call order: addToLayout hands the node's
 * run to a recording layout and sets the state that a later applyAnimationAfter compares with the
 * current properties. The results of that pass come back through a TextFrame and a few flags that
 * can be carried from node to node.
 */
#include "device/svglib/dom/CharacterData.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/testing/RecordingTextLayout.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

namespace {

using svg::CharacterData;
using svg::Properties;

// Base time for the tests; those that need a later pass use ticks 2000 and 3000, so time moves
// forward after the layout.
const svg::ClockValue kTime(svg::ticks(1000));

// An element with presentation properties, standing in for text, tspan, textArea and `a`.
class StyledElement : public svg::Element, public svg::Properties {
public:
    // The parent's properties are looked up only for a parent whose kind is not SVG_NONE, since
    // only then is it cast to Element. With no such parent the Properties base gets null and has
    // nothing to inherit from.
    StyledElement(svg::XMLElement* parent, svg::SVGElement kind, const char* name,
                  std::initializer_list<std::pair<const char*, const char*>> attrs, svg::XMLDocument* doc)
        : Element(parent, XMLName(Quark(name), XMLNamespaces::SVG), attributeMap(attrs), kind, nullptr, doc),
          Properties(parent && parent->kind() != svg::SVG_NONE ? static_cast<svg::Element*>(parent)->properties()
                                                               : nullptr)
    {
        m_pProperties = this;
        // Parsing runs from this body because a virtual call made in a base constructor would not
        // reach the parseAttribute override below. By now the Properties base is also built and
        // can take the values.
        parseAttributes();
    }
    bool parseAttribute(const XMLName& name, const char* value) override
    {
        // Presentation properties get the first try; Element sees a name only when Properties
        // returns false, so an attribute is not handled twice.
        return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
    }
    svg::XMLElement* duplicate(svg::XMLElement*, svg::XMLDocument*) const override { return nullptr; }

private:
    // Static because the constructor calls it while preparing the arguments for the Element base,
    // before any part of the object exists.
    static XMLAttributeMap attributeMap(std::initializer_list<std::pair<const char*, const char*>> attrs)
    {
        XMLAttributeMap map;
        for (const auto& [n, v] : attrs) {
            // A plain "xml:space" string would not be a namespaced name, so it is stored as
            // "space" in the XML namespace. Other names, such as "fill", go into the SVG namespace
            // unchanged.
            if (std::string(n) == "xml:space")
                map.set(XMLName(Quark("space"), XMLNamespaces::XML), v);
            else
                map.set(XMLName(Quark(n), XMLNamespaces::SVG), v);
        }
        return map;
    }
};

class CharacterDataTest : public ::testing::Test {
protected:
    // Makes the root of the tree. A second call in the same test, as in the loop over hidden
    // values, installs a new document element.
    StyledElement* text(std::initializer_list<std::pair<const char*, const char*>> attrs = {})
    {
        auto* e = new StyledElement(nullptr, svg::SVG_TEXT, "text", attrs, &m_oDoc);
        m_oDoc.setDocumentElement(e);
        return e;
    }
    StyledElement* element(svg::XMLElement* parent, svg::SVGElement kind, const char* name,
                           std::initializer_list<std::pair<const char*, const char*>> attrs = {})
    {
        return new StyledElement(parent, kind, name, attrs, &m_oDoc);
    }
    // The new node takes its place after the siblings already made under the parent, so tests must
    // create siblings in reading order.
    CharacterData* node(svg::XMLElement* parent, const char* t) { return new CharacterData(parent, t, &m_oDoc); }

    // Runs the white space rule for one node with no layout involved. The carry is passed by
    // reference: on entry it tells whether a space already precedes the node, and on return
    // whether the next node's leading space would be surplus.
    std::string laidOut(const CharacterData& n, const svg::Element& e, bool& carry)
    {
        std::string out;
        n.handleWhiteSpace(carry, e, out);
        return out;
    }

    // Elements and nodes keep being handed this document's address. GoogleTest builds a new
    // fixture object per test, so no tree is shared between tests.
    svg::XMLDocument m_oDoc;
};

// The run " \n  " between the letters becomes one space, and both ends vanish because the node is
// first and last child. The carry still ends up true, although the trailing space was not written.
TEST_F(CharacterDataTest, anOnlyChildLosesLeadingAndTrailingSpaceAndCollapsesRuns)
{
    StyledElement* t = text();
    CharacterData* n = node(t, "  a \n  b  ");
    bool carry = false;
    EXPECT_EQ(laidOut(*n, *t, carry), "a b");
    EXPECT_TRUE(carry);
}

// With siblings on both sides the blanks separate words, so they shrink to one space instead of
// nothing. That sets the carry, and running the same node again with it set gives an empty string.
TEST_F(CharacterDataTest, aMiddleNodeOfBlanksGivesOneSpaceOnlyWithoutCarry)
{
    StyledElement* t = text();
    node(t, "x");
    CharacterData* middle = node(t, "\n  \n ");
    node(t, "y");
    bool carry = false;
    EXPECT_EQ(laidOut(*middle, *t, carry), " ");
    EXPECT_TRUE(carry);
    EXPECT_EQ(laidOut(*middle, *t, carry), "");
}

// "a " keeps its trailing space because a sibling follows, and " b" then loses its leading one.
// The test passes no flag itself: the carry has to survive between the two addToLayout calls.
TEST_F(CharacterDataTest, theCarryFlagJoinsTwoNodesWithOneSpace)
{
    StyledElement* t = text();
    CharacterData* first = node(t, "a ");
    CharacterData* second = node(t, " b");
    svg::testing::RecordingTextLayout layout;
    first->addToLayout(*t, layout, kTime);
    second->addToLayout(*t, layout, kTime);
    ASSERT_EQ(layout.runs().size(), 2u);
    EXPECT_EQ(layout.runs()[0].text, "a ");
    EXPECT_EQ(layout.runs()[1].text, "b");
}

// Tab, carriage return and newline each turn into one space, so "\r\n" gives two, and nothing is
// collapsed or trimmed. The carry is neither read nor written: a true carry does not remove the
// leading space, and either value comes back as it went in.
TEST_F(CharacterDataTest, preserveTurnsControlsIntoSpacesAndLeavesTheCarry)
{
    StyledElement* t = text({{"xml:space", "preserve"}});
    ASSERT_TRUE(t->spacePreserve());
    CharacterData* n = node(t, " a\tb\r\nc ");
    bool carry = true;
    EXPECT_EQ(laidOut(*n, *t, carry), " a b  c ");
    EXPECT_TRUE(carry);
    carry = false;
    laidOut(*n, *t, carry);
    EXPECT_FALSE(carry);
}

// Being last child is enough to lose the trailing spaces, even with a sibling in front.
TEST_F(CharacterDataTest, aLastChildEndingInSpacesKeepsNoTrailingSpace)
{
    StyledElement* t = text();
    node(t, "x");
    CharacterData* last = node(t, "y   ");
    bool carry = false;
    EXPECT_EQ(laidOut(*last, *t, carry), "y");
    EXPECT_TRUE(carry);
}

TEST_F(CharacterDataTest, multibyteTextPassesThroughWhiteSpaceHandling)
{
    StyledElement* t = text();
    CharacterData* n = node(t, "\xC3\xA9  \xE2\x98\x85");
    bool carry = false;
    EXPECT_EQ(laidOut(*n, *t, carry), "\xC3\xA9 \xE2\x98\x85");
}

// One call of lengthHandleWhiteSpace. Offsets are in bytes, while limit and count are in
// characters after white space handling; -1 stands for no offset or no limit. When first is false,
// a sibling is put before the node.
struct CaretCase {
    const char* label;
    const char* text;
    bool first;
    int offsetIn;
    int limit;
    int count;
    int offsetOut;
};

// In "ab  c" a limit of 3 counts a, b and one space, then skips the second space and reports byte
// 4, where c starts; a limit of 2 reports byte 2, right after b. In the multibyte row the two
// characters take 2 and 3 bytes, hence offset 5. The offset stays -1 when no further character
// follows the limit, as with "ab   ", where the collapsed space is the third and last character
// counted.
const CaretCase kCarets[] = {
    {"limitThreeStopsAtC", "ab  c", true, -1, 3, 3, 4},
    {"limitTwoStopsAfterB", "ab  c", true, -1, 2, 2, 2},
    {"countBeforeAnOffset", "  ab", true, 4, -1, 2, 4},
    {"leadingSpaceCountsWhenNotFirst", "  ab", false, -1, -1, 3, -1},
    {"multibyteCharactersCountOnce", "\xC3\xA9\xE2\x98\x85x", true, -1, 2, 2, 5},
    {"offsetInsideMultibyte", "\xC3\xA9\xC3\xA9", true, 2, -1, 1, 2},
    {"limitPastTheEnd", "abc", true, -1, 9, 3, -1},
    {"limitReachedInTrailingSpace", "ab   ", true, -1, 3, 3, -1},
    {"emptyText", "", true, -1, 3, 0, -1},
};

// WithParamInterface adds the parameter to the existing fixture, so the tree helpers stay
// available.
class CaretTest : public CharacterDataTest, public ::testing::WithParamInterface<CaretCase> {};

TEST_P(CaretTest, countsCharactersUnderTheDefaultRule)
{
    const CaretCase& c = GetParam();
    StyledElement* t = text();
    if (!c.first)
        node(t, "x");
    CharacterData* n = node(t, c.text);
    // The offset is both input and output, so the const table entry is copied to a local first.
    int offset = c.offsetIn;
    EXPECT_EQ(n->lengthHandleWhiteSpace(*t, offset, c.limit), c.count);
    EXPECT_EQ(offset, c.offsetOut);
}

// The label becomes part of the test name, so labels must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(CharacterData, CaretTest, ::testing::ValuesIn(kCarets),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CharacterDataEmojiTest, findsEmojiRangesAndSingles)
{
    // The last entry starts with plain letters, which shows that the search goes on past the first
    // character.
    for (const char* yes : {"\xE2\x98\x85", "\xE2\x8C\x9A", "\xE2\xAD\x90", "\xF0\x9F\x98\x80", "ab\xE3\x80\xB0"})
        EXPECT_TRUE(CharacterData::hasEmoji(yes)) << yes;
    // Bytes FF and FE never occur in valid UTF-8, so that entry checks that malformed input is
    // answered with false, as is the empty string.
    for (const char* no : {"\xC2\xA9", "\xE2\xAD\x98", "\xF0\x9F\xBF\xBE", "abc", "\xFF\xFE", ""})
        EXPECT_FALSE(CharacterData::hasEmoji(no)) << no;
}

TEST_F(CharacterDataTest, setTextWithTheSameTextChangesNothing)
{
    StyledElement* t = text();
    CharacterData* n = node(t, "abc");
    svg::CharacterData::TextFrame frame;
    bool first = false, colour = false, gradient = false;
    // A new node starts with its text marked as changed. This pass clears the mark; without it the
    // checks after setText could not tell an ignored call from a real change.
    n->applyAnimationAfter(*t, frame, kTime, &first, &colour, nullptr, &gradient);
    EXPECT_FALSE(n->textChanged());
    const uint32_t revision = t->contentRevision();
    n->setText("abc");
    EXPECT_EQ(t->contentRevision(), revision);
    EXPECT_FALSE(n->textChanged());
    n->setText("abd");
    EXPECT_NE(t->contentRevision(), revision);
    EXPECT_TRUE(n->textChanged());
}

// The span's "inherit" sends the lookup up to the text element, and the paint comes from the
// element that supplies the decoration. A span with its own value, here overline, answers for
// itself.
TEST_F(CharacterDataTest, decorationComesFromTheTextThroughInheritingSpans)
{
    StyledElement* t = text({{"text-decoration", "underline"}, {"fill", "red"}});
    StyledElement* span = element(t, svg::SVG_TSPAN, "tspan", {{"text-decoration", "inherit"}, {"fill", "blue"}});
    CharacterData* n = node(span, "x");
    EXPECT_EQ(n->textDecoration(kTime), Properties::TextDecorationUnderline);
    const Properties::PaintParams p = n->decorationPaint(kTime);
    EXPECT_EQ(p.fill.type, svg::PaintServer::SOLID);
    EXPECT_FLOAT_EQ(p.fill.color[0], 1.0f); // the text's red, not the span's blue
    StyledElement* own = element(t, svg::SVG_TSPAN, "tspan", {{"text-decoration", "overline"}});
    EXPECT_EQ(node(own, "y")->textDecoration(kTime), Properties::TextDecorationOverline);
}

// The link sets no decoration of its own, yet the walk passes through it to the text element, for
// the decoration and for its paint.
TEST_F(CharacterDataTest, aLinkInsideTextKeepsTheTextsDecoration)
{
    StyledElement* t = text({{"text-decoration", "underline"}, {"fill", "red"}});
    StyledElement* link = element(t, svg::SVG_A, "a");
    CharacterData* n = node(link, "link");
    EXPECT_EQ(n->textDecoration(kTime), Properties::TextDecorationUnderline);
    EXPECT_EQ(n->decorationPaint(kTime).fill.type, svg::PaintServer::SOLID);
}

// A group between node and text stops the walk, so the underline above is not found and both
// paints are NONE. A text element also ends it: its own "inherit" is not followed to the outer
// text.
TEST_F(CharacterDataTest, otherAncestorsEndTheDecorationWalk)
{
    StyledElement* t = text({{"text-decoration", "underline"}});
    StyledElement* group = element(t, svg::SVG_G, "g");
    CharacterData* n = node(group, "x");
    EXPECT_EQ(n->textDecoration(kTime), Properties::TextDecorationNone);
    const Properties::PaintParams p = n->decorationPaint(kTime);
    EXPECT_EQ(p.fill.type, svg::PaintServer::NONE);
    EXPECT_EQ(p.stroke.type, svg::PaintServer::NONE);
    StyledElement* plain = element(t, svg::SVG_TEXT, "text", {{"text-decoration", "inherit"}});
    EXPECT_EQ(node(plain, "x")->textDecoration(kTime), Properties::TextDecorationNone);
}

TEST_F(CharacterDataTest, theLayoutReceivesResolvedParameters)
{
    StyledElement* t = text({{"font-size", "20"}, {"fill", "#00ff00"}, {"line-increment", "30"}});
    CharacterData* n = node(t, " hi ");
    svg::testing::RecordingTextLayout layout;
    n->addToLayout(*t, layout, kTime);
    ASSERT_EQ(layout.runs().size(), 1u);
    const auto& run = layout.runs()[0];
    EXPECT_EQ(run.text, "hi");
    EXPECT_EQ(run.font.size, 20.0f);
    EXPECT_FLOAT_EQ(run.paint.fill.color[1], 1.0f);
    EXPECT_EQ(run.lineIncrement, 30.0f);
    EXPECT_EQ(run.decoration, Properties::TextDecorationNone);
    EXPECT_TRUE(n->visibleWhenLaidOut());
}

// A hidden or collapsed span keeps its place in the line (its advance counts) but paints no
// glyph and no decoration; its visible neighbours keep their paint.
TEST_F(CharacterDataTest, aHiddenSpanIsLaidOutWithoutPaint)
{
    for (const char* hidden : {"hidden", "collapse"}) {
        SCOPED_TRACE(hidden);
        StyledElement* t = text({{"fill", "#00ff00"}, {"stroke", "#0000ff"}, {"text-decoration", "underline"}});
        CharacterData* before = node(t, "a ");
        StyledElement* span = element(t, svg::SVG_TSPAN, "tspan", {{"visibility", hidden}});
        CharacterData* inside = node(span, "b");
        CharacterData* after = node(t, " c");
        svg::testing::RecordingTextLayout layout;
        // The nodes must go in reading order: "a " sets the carry, "b" ends it, and " c" may then
        // keep its leading space, which yields "a b c".
        for (CharacterData* n : {before, inside, after})
            n->addToLayout(*t, layout, kTime);
        ASSERT_EQ(layout.runs().size(), 3u);
        EXPECT_EQ(layout.text(), "a b c");
        const auto& run = layout.runs()[1];
        EXPECT_EQ(run.paint.fill.type, svg::PaintServer::NONE);
        EXPECT_EQ(run.paint.stroke.type, svg::PaintServer::NONE);
        EXPECT_EQ(run.decorationPaint.fill.type, svg::PaintServer::NONE);
        EXPECT_EQ(run.decorationPaint.stroke.type, svg::PaintServer::NONE);
        EXPECT_EQ(run.font.size, layout.runs()[0].font.size);
        EXPECT_FALSE(inside->visibleWhenLaidOut());
        for (size_t i : {0u, 2u}) {
            EXPECT_NE(layout.runs()[i].paint.fill.type, svg::PaintServer::NONE);
            EXPECT_NE(layout.runs()[i].decorationPaint.stroke.type, svg::PaintServer::NONE);
        }
        // The change test still compares the span's own paint: showing it again is one change, not
        // one every frame.
        span->setStringTraitI(svg::PROP_VISIBILITY, "visible", true);
        CharacterData::TextFrame frame;
        frame.wasRendered = true;
        // Starting with true means a first colour counts as already taken, so the span is not
        // treated as the node that sets the frame's colour. The paint change is then expected in
        // frame.changed.
        bool first = true, colour = false, gradient = false;
        inside->applyAnimationAfter(*t, frame, kTime, &first, &colour, nullptr, &gradient);
        EXPECT_TRUE(frame.changed);
        // Laying the node out again renews the state used for comparison. Without this step the
        // next pass would still see the hidden layout and report the same change again.
        inside->addToLayout(*t, layout, kTime);
        EXPECT_NE(layout.runs().back().paint.fill.type, svg::PaintServer::NONE);
        // A fresh frame is needed because the earlier one already has changed set.
        CharacterData::TextFrame again;
        again.wasRendered = true;
        inside->applyAnimationAfter(*t, again, kTime, &first, &colour, nullptr, &gradient);
        EXPECT_FALSE(again.changed);
    }
}

// While display is none the pass stops early: it takes no first colour and leaves the text marked
// as changed. Nothing is reported, since the node was also invisible when laid out. Once display
// is inline, visibility differs from the layout, so changed is set and the postponed emoji test
// runs.
TEST_F(CharacterDataTest, aHiddenParentSkipsTheBookkeepingButReportsTheVisibilityChange)
{
    StyledElement* t = text({{"display", "none"}});
    CharacterData* n = node(t, "\xF0\x9F\x98\x80");
    svg::testing::RecordingTextLayout layout;
    n->addToLayout(*t, layout, kTime);
    EXPECT_EQ(layout.runs().size(), 1u); // laid out, not painted
    EXPECT_FALSE(n->visibleWhenLaidOut());
    CharacterData::TextFrame frame;
    frame.wasRendered = true;
    bool first = false, colour = false, gradient = false;
    n->applyAnimationAfter(*t, frame, kTime, &first, &colour, nullptr, &gradient);
    EXPECT_FALSE(n->currentlyVisible());
    EXPECT_FALSE(first);
    EXPECT_TRUE(n->textChanged()); // no emoji test while hidden
    EXPECT_FALSE(frame.changed);
    t->setStringTraitI(svg::PROP_DISPLAY, "inline", true);
    n->applyAnimationAfter(*t, frame, svg::ClockValue(svg::ticks(2000)), &first, &colour, nullptr, &gradient);
    EXPECT_TRUE(frame.changed);
    EXPECT_TRUE(n->emoji());
}

// The first node records red in the frame and sets the flag first; later nodes are compared with
// it. The red span keeps singleColor true and the blue one clears it. Foldable stays true because
// no node paints both fill and stroke.
TEST_F(CharacterDataTest, singleColourHoldsWhileEveryNodeHasTheSameColour)
{
    StyledElement* t = text({{"fill", "red"}});
    CharacterData* a = node(t, "a");
    StyledElement* span = element(t, svg::SVG_TSPAN, "tspan", {{"fill", "red"}});
    CharacterData* b = node(span, "b");
    StyledElement* blue = element(t, svg::SVG_TSPAN, "tspan", {{"fill", "blue"}});
    CharacterData* c = node(blue, "c");
    CharacterData::TextFrame frame;
    bool first = false, colour = false, foldable = true, gradient = false;
    a->applyAnimationAfter(*t, frame, kTime, &first, &colour, &foldable, &gradient);
    EXPECT_TRUE(first);
    EXPECT_TRUE(frame.singleColor);
    EXPECT_FLOAT_EQ(frame.color[0], 1.0f);
    b->applyAnimationAfter(*t, frame, kTime, &first, &colour, &foldable, &gradient);
    EXPECT_TRUE(frame.singleColor);
    c->applyAnimationAfter(*t, frame, kTime, &first, &colour, &foldable, &gradient);
    EXPECT_FALSE(frame.singleColor);
    EXPECT_TRUE(foldable);
    EXPECT_FALSE(gradient);
}

// Stroke and fill overlap along the outline, so applying a group opacity to each paint would let
// the fill show through the stroke, even when both are the same red.
TEST_F(CharacterDataTest, fillAndStrokeTogetherCannotFoldOpacity)
{
    StyledElement* t = text({{"fill", "red"}, {"stroke", "red"}});
    CharacterData* a = node(t, "a");
    CharacterData::TextFrame frame;
    bool first = false, colour = false, foldable = true, gradient = false;
    a->applyAnimationAfter(*t, frame, kTime, &first, &colour, &foldable, &gradient);
    EXPECT_FALSE(foldable);
}

TEST_F(CharacterDataTest, colourOnlyChangesRaiseTheColourFlagInSingleColourMode)
{
    StyledElement* t = text({{"fill", "red"}});
    CharacterData* a = node(t, "a");
    svg::testing::RecordingTextLayout layout;
    // The layout stores red as the laid-out fill, which gives the passes below something to
    // compare with.
    a->addToLayout(*t, layout, kTime);
    t->setStringTraitI(svg::PROP_FILL, "blue", true);
    CharacterData::TextFrame frame;
    frame.wasRendered = true;
    bool first = false, colour = false, gradient = false;
    a->applyAnimationAfter(*t, frame, svg::ClockValue(svg::ticks(2000)), &first, &colour, nullptr, &gradient);
    // A new fill leaves glyph positions alone, so only the colour flag rises. The font size set
    // next does affect the layout and therefore reaches frame.changed in the same frame object.
    EXPECT_TRUE(colour);
    EXPECT_FALSE(frame.changed);
    t->setStringTraitI(svg::PROP_FONT_SIZE, "30", true);
    a->applyAnimationAfter(*t, frame, svg::ClockValue(svg::ticks(3000)), &first, &colour, nullptr, &gradient);
    EXPECT_TRUE(frame.changed);
}

// The clone's properties come from the parent passed to clone, not from the source node's parent.
// Its text counts as changed, so it does not take over the result of an earlier pass.
TEST_F(CharacterDataTest, aCloneCopiesOnlyTheTextAndFollowsItsNewParent)
{
    StyledElement* t = text({{"fill", "red"}});
    CharacterData* n = node(t, "abc");
    StyledElement* other = element(t, svg::SVG_TSPAN, "tspan");
    auto* copy = static_cast<CharacterData*>(n->clone(other, true, nullptr, nullptr));
    EXPECT_EQ(copy->text(), "abc");
    EXPECT_EQ(copy->parentProperties(), static_cast<Properties*>(other));
    EXPECT_TRUE(copy->textChanged());
}

// The amount is the text length divided by 512, rounded down: 1023 bytes add 1 and 511 add
// nothing. Both lengths are one short of a multiple, so counting the terminating zero would give 2
// and 1 and fail the checks.
TEST_F(CharacterDataTest, aCloneAddsPressurePerFiveHundredTwelveBytes)
{
    // Static storage lets the lambda use the counter without a capture; a lambda with captures
    // would not convert to a plain function pointer.
    static uint32_t s_added = 0;
    CharacterData::ms_pfnAddGCPressure = [](svg::TopLevel*, uint32_t n) { s_added += n; };
    StyledElement* t = text();
    auto* root = reinterpret_cast<svg::TopLevel*>(this); // only passed through
    node(t, std::string(1023, 'x').c_str())->clone(t, false, nullptr, root);
    EXPECT_EQ(s_added, 1u);
    node(t, std::string(511, 'x').c_str())->clone(t, false, nullptr, root);
    EXPECT_EQ(s_added, 1u);
    // The hook is a static member shared by the whole process, so it is reset to keep clones in
    // later tests from calling it.
    CharacterData::ms_pfnAddGCPressure = nullptr;
}

} // namespace

namespace {

// Adds nothing to the fixture; the separate name puts its test in a suite of its own.
class CharacterDataChangeTest : public CharacterDataTest {};

TEST_F(CharacterDataChangeTest, aTextAreaNoticesLineIncrementAndTextNoticesDecoration)
{
    // Built directly because text() always makes an element of kind SVG_TEXT, and this test needs
    // a text area as root.
    auto* area = new StyledElement(nullptr, svg::SVG_TEXT_AREA, "textArea", {{"line-increment", "20"}}, &m_oDoc);
    m_oDoc.setDocumentElement(area);
    CharacterData* n = node(area, "a");
    svg::testing::RecordingTextLayout layout;
    n->addToLayout(*area, layout, kTime);
    CharacterData::TextFrame frame;
    frame.wasRendered = true;
    bool first = false, colour = false, gradient = false;
    // A pass with nothing altered since the layout must report no change, which shows that the
    // later report comes from the line increment going from 20 to 25.
    n->applyAnimationAfter(*area, frame, svg::ClockValue(svg::ticks(2000)), &first, &colour, nullptr, &gradient);
    EXPECT_FALSE(frame.changed);
    area->setStringTraitI(svg::PROP_LINE_INCREMENT, "25", true);
    n->applyAnimationAfter(*area, frame, svg::ClockValue(svg::ticks(3000)), &first, &colour, nullptr, &gradient);
    EXPECT_TRUE(frame.changed);
    EXPECT_EQ(n->currentLineIncrement(), 25.0f);

    StyledElement* span = element(area, svg::SVG_TSPAN, "tspan", {{"text-decoration", "underline"}});
    CharacterData* u = node(span, "u");
    u->addToLayout(*area, layout, kTime);
    CharacterData::TextFrame plain;
    plain.wasRendered = true;
    // The earlier passes have used this flag, so it is reset to let the span's node start a frame
    // of its own.
    first = false;
    u->applyAnimationAfter(*area, plain, kTime, &first, &colour, nullptr, &gradient);
    EXPECT_EQ(u->currentDecoration(), Properties::TextDecorationUnderline);
    EXPECT_EQ(u->laidOutDecoration(), Properties::TextDecorationUnderline);
}

} // namespace
