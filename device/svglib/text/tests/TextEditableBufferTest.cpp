// The virtual text buffer over tspan and tbreak children.
#include "device/svglib/text/TextEditable.h"

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/text/TBreak.h"
#include "device/svglib/text/TSpan.h"
#include "device/svglib/text/tests/TextHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace svg;
using svg::texttest::attributeMap;
using svg::texttest::Host;
using It = TextEditable::VirtualBufferIterator;

// Builds small owners from a list of pieces and reads them back as a string, so that each edit can
// be checked against the tree itself and not only against the iterator.
class TextEditableBufferTest : public ::testing::Test {
protected:
    // A textArea (or text) whose children are given as "ab", "|" (a tbreak), "cd", ...
    Host* owner(std::initializer_list<const char*> children, SVGElement kind = SVG_TEXT_AREA,
                std::initializer_list<std::pair<const char*, const char*>> attrs = {})
    {
        auto* h = new Host(kind, attrs, &m_oDoc);
        // The document element it replaces stays the test's until the test ends.
        if (XMLElement* former = m_oDoc.documentElement())
            m_vFormerRoots.emplace_back(former);
        m_oDoc.setDocumentElement(h);
        // Each constructor links the new node at the end of its parent, so the order of the list
        // becomes document order.
        for (const char* c : children) {
            if (std::string(c) == "|") {
                new TBreak(h, XMLAttributeMap(), &m_oDoc);
            } else {
                // The fill gives each span one attribute, which the splitting test needs in order
                // to see attributes carried over.
                auto* s = new TSpan(h, attributeMap({{"fill", "red"}}), &m_oDoc);
                new CharacterData(s, c, &m_oDoc);
            }
        }
        return h;
    }
    // The buffer as the tree holds it: span texts in brackets, breaks as |.
    static std::string serialised(XMLElement* o)
    {
        std::string out;
        for (XMLNode* n = o->firstChild(); n; n = n->rawNextSibling()) {
            // The cast is unchecked, so call this only for owners whose direct children are all
            // elements. It may also alter the tree, as getCDATA adds an empty node to a span that
            // has none.
            auto* e = static_cast<XMLElement*>(n);
            if (e->kind() == SVG_TBREAK)
                out += "|";
            else if (e->kind() == SVG_TSPAN)
                out += "[" + TextEditable::getCDATA(e)->text() + "]";
        }
        return out;
    }
    // Takes the step as a member pointer and starts from a new iterator each time, so one line
    // test can't influence another.
    static int offsetAfter(XMLElement* o, int start, void (It::*step)())
    {
        It it = TextEditable::iteratorForOffset(o, start);
        (it.*step)();
        return it.offset();
    }

    XMLDocument m_oDoc;
    std::vector<std::unique_ptr<XMLElement>> m_vFormerRoots; // freed before the document
};

TEST_F(TextEditableBufferTest, offsetsRunOverSpansAndBreaks)
{
    Host* o = owner({"ab", "|", "cd"});
    // The tbreak occupies offset 2 and reads as a newline; offset 5 is the end and reads as 0.
    int expectedChar[] = {'a', 'b', '\n', 'c', 'd', 0};
    for (int n = 0; n <= 5; ++n) {
        It it = TextEditable::iteratorForOffset(o, n);
        EXPECT_EQ(it.offset(), n);
        EXPECT_EQ(*it, static_cast<uint32_t>(expectedChar[n])) << n;
    }
    EXPECT_EQ(TextEditable::iteratorForOffset(o, 2).element->kind(), SVG_TBREAK);
    // One past the end, or below zero, gives an iterator without an element.
    EXPECT_EQ(TextEditable::iteratorForOffset(o, 6).element, nullptr);
    EXPECT_EQ(TextEditable::iteratorForOffset(o, -1).element, nullptr);
    // Stepping visits every offset in both directions.
    It it = TextEditable::iteratorForOffset(o, 0);
    for (int n = 1; n <= 5; ++n) {
        it.forward();
        EXPECT_EQ(it.offset(), n);
    }
    for (int n = 4; n >= 0; --n) {
        it.backward();
        EXPECT_EQ(it.offset(), n);
    }
    // Stepping back from the start stays there, so callers need no check of their own.
    it.backward();
    EXPECT_EQ(it.offset(), 0);
}

TEST_F(TextEditableBufferTest, lineStartsAndEnds)
{
    Host* o = owner({"ab", "|", "cd"});
    // Lines start at 0 and 3. From 4, backwardLineStart goes to the start of its own line and
    // previousLineStart to that of the line above.
    EXPECT_EQ(offsetAfter(o, 4, &It::backwardLineStart), 3);
    EXPECT_EQ(offsetAfter(o, 1, &It::backwardLineStart), 0);
    EXPECT_EQ(offsetAfter(o, 4, &It::previousLineStart), 0);
    EXPECT_EQ(offsetAfter(o, 0, &It::nextLineStart), 3);
    // There is no later line, so the position stays where it was.
    EXPECT_EQ(offsetAfter(o, 4, &It::nextLineStart), 4);
    // The end of the first line is the break's own offset, and the end of the last line is the end
    // of the buffer.
    EXPECT_EQ(offsetAfter(o, 0, &It::endOfLine), 2);
    EXPECT_EQ(offsetAfter(o, 3, &It::endOfLine), 5);
}

TEST_F(TextEditableBufferTest, aTextElementsBreaksCountNoCharacter)
{
    Host* o = owner({"ab", "|", "cd"}, SVG_TEXT);
    It end = TextEditable::iteratorForOffset(o, 100);
    // In a text element the break adds nothing, so the length is 2 + 2 = 4; an offset beyond the
    // end is cut back to it.
    EXPECT_EQ(end.offset(), 4);
}

TEST_F(TextEditableBufferTest, typingAtABreakAppendsToTheTextBeforeIt)
{
    Host* o = owner({"ab", "|", "cd"});
    It it = TextEditable::iteratorForOffset(o, 2);
    // The break can't hold characters, so the text goes to the span before it. The iterator then
    // still stands on the break, whose offset has moved from 2 to 3.
    it.insert("x");
    EXPECT_EQ(serialised(o), "[abx]|[cd]");
    EXPECT_EQ(it.offset(), 3);
    EXPECT_EQ(*it, '\n');
}

TEST_F(TextEditableBufferTest, typingAtTheEndAfterABreakMakesANewSpan)
{
    Host* o = owner({"ab", "|"});
    It it = TextEditable::iteratorForOffset(o, 3);
    // The last child is a break, so there is no span at the end to type into and insert has to
    // create one.
    ASSERT_EQ(it.element, nullptr);
    it.insert("z");
    EXPECT_EQ(serialised(o), "[ab]|[z]");
    EXPECT_EQ(it.offset(), 4);
    // Into an empty owner, too.
    Host* empty = owner({});
    It e = TextEditable::iteratorForOffset(empty, 0);
    e.insert("q");
    EXPECT_EQ(serialised(empty), "[q]");
}

TEST_F(TextEditableBufferTest, typingInsideASpanInsertsAtTheByte)
{
    Host* o = owner({"a\xC3\xA9z"});
    It it = TextEditable::iteratorForOffset(o, 2);
    // The accented letter takes two bytes, so character 2 starts at byte 3; inserting there must
    // not cut it. The inserted sign is three bytes but advances the offset by one.
    EXPECT_EQ(it.byteIndex, 3);
    it.insert("\xE2\x82\xAC");
    EXPECT_EQ(serialised(o), "[a\xC3\xA9\xE2\x82\xAC" "z]");
    EXPECT_EQ(it.offset(), 3);
}

TEST_F(TextEditableBufferTest, aBreakSplitsTheSpanKeepingItsAttributes)
{
    Host* o = owner({"ab"});
    It it = TextEditable::iteratorForOffset(o, 1);
    // The tail moves into a second span and the iterator follows it: a is 0, the break 1 and b 2.
    it.insertTBreak();
    EXPECT_EQ(serialised(o), "[a]|[b]");
    ASSERT_NE(it.element, nullptr);
    EXPECT_EQ(it.element->kind(), SVG_TSPAN);
    EXPECT_EQ(*it, 'b');
    EXPECT_EQ(it.offset(), 2);
    auto* first = static_cast<TSpan*>(o->firstChild());
    auto* tail = static_cast<TSpan*>(it.element);
    EXPECT_NE(tail, first);
    // Compares the number of attributes, not their values.
    EXPECT_EQ(tail->attributes().size(), first->attributes().size());
    // At a span start or at the end the break goes in before the position.
    It start = TextEditable::iteratorForOffset(o, 0);
    // No empty span may be left behind at a boundary, so the existing spans remain whole.
    start.insertTBreak();
    EXPECT_EQ(serialised(o), "|[a]|[b]");
    It end = TextEditable::iteratorForOffset(o, 100);
    end.insertTBreak();
    EXPECT_EQ(serialised(o), "|[a]|[b]|");
}

TEST_F(TextEditableBufferTest, collapsibleWhiteSpaceIsOneStepAndOneCharacter)
{
    Host* o = owner({"a   b"});
    It it = TextEditable::iteratorForOffset(o, 0);
    it.forward();
    // The three spaces fill bytes 1 to 3. The first step lands on byte 1 and the next jumps over
    // the whole run to byte 4.
    EXPECT_EQ(it.byteIndex, 1);
    it.forward();
    EXPECT_EQ(it.byteIndex, 4);
    EXPECT_EQ(*it, 'b');
    EXPECT_EQ(it.offset(), 2);
    // The letter, the collapsed run and the second letter make 3 characters out of 5 bytes.
    EXPECT_EQ(TextEditable::iteratorForOffset(o, 100).offset(), 3);
    it.backward();
    // Going back lands on the first byte of the run, the same place a forward step stops at.
    EXPECT_EQ(it.byteIndex, 1);
    // Preserved white space steps one by one.
    Host* p = owner({"a   b"}, SVG_TEXT_AREA, {});
    p->parseAttribute(XMLName(Quark("space"), XMLNamespaces::XML), "preserve");
    EXPECT_EQ(TextEditable::iteratorForOffset(p, 100).offset(), 5);
    It q = TextEditable::iteratorForOffset(p, 2);
    EXPECT_EQ(q.byteIndex, 2);
}

TEST_F(TextEditableBufferTest, aSpanWithoutCharacterDataGainsAnEmptyOne)
{
    Host* o = owner({});
    auto* s = new TSpan(o, XMLAttributeMap(), &m_oDoc);
    EXPECT_EQ(s->firstChild(), nullptr);
    // Asking for the text creates the node, and the second request below returns that same node
    // without adding another.
    CharacterData* cd = TextEditable::getCDATA(s);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(s->firstChild(), cd);
    EXPECT_EQ(cd->text(), "");
    EXPECT_EQ(TextEditable::getCDATA(s), cd);
    // A textArea is not given character data of its own, so the answer is null, as it is for a
    // null element.
    EXPECT_EQ(TextEditable::getCDATA(o), nullptr);
    EXPECT_EQ(TextEditable::getCDATA(nullptr), nullptr);
}

TEST_F(TextEditableBufferTest, stepsPassOverEmptySpansAndOtherChildren)
{
    // The empty span has no offset: a is 0, b is 1 and the end is 2, and two steps back cross it
    // without stopping.
    Host* o = owner({"a", "", "b"});
    new CharacterData(o, "ignored", &m_oDoc); // character data of the owner is not in the buffer
    It end = TextEditable::iteratorForOffset(o, 100);
    EXPECT_EQ(end.offset(), 2);
    end.backward();
    EXPECT_EQ(*end, 'b');
    end.backward();
    EXPECT_EQ(*end, 'a');
    EXPECT_EQ(end.offset(), 0);
}

} // namespace
