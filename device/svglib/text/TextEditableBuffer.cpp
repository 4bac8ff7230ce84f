// The virtual text buffer of editable text: the tspan and tbreak children of a text element
// walked, counted and edited as one run of characters.
#include "device/svglib/text/TextEditable.h"

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/text/TBreak.h"
#include "device/svglib/text/TSpan.h"

#include <glib.h>

namespace svg {

namespace {

// Passed with a null container to the tree insertions below, which take no time of their own.
const ClockValue kNoTime(ClockValue::Indefinite, svg::ticks(0));

bool isSpanOrBreak(const XMLNode* n)
{
    if (!n || !n->isElement())
        return false;
    SVGElement k = static_cast<const XMLElement*>(n)->kind();
    return k == SVG_TSPAN || k == SVG_TBREAK;
}

bool isSpan(const XMLElement* e)
{
    return e && e->kind() == SVG_TSPAN;
}

// Tab, line feed and space collapse; carriage return does not.
bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// The argument must be a tspan, since getCDATA returns null for anything else. Reading a tspan
// without character data gives it an empty node, so even a read can change the tree.
const std::string& spanText(XMLElement* span)
{
    return TextEditable::getCDATA(span)->text();
}

// The next character start after i, never past the text's end.
size_t nextChar(const std::string& t, size_t i)
{
    if (i >= t.size())
        return t.size();
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped. In "né" (3 bytes) the
    // start after 1 is 3, the text's end.
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

size_t previousChar(const std::string& t, size_t i)
{
    if (i == 0)
        return 0;
    if (i > t.size())
        i = t.size();
    // Steps back at least one byte, then over continuation bytes to the character's first byte: in
    // "né" from 3 to 2, then to 1. An empty text yields 0, so callers must not read the byte there
    // without checking.
    --i;
    while (i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

// Characters of a tspan before byte `limit` (-1: all) as the layout holds them.
int spanChars(XMLElement* owner, XMLElement* span, int limit)
{
    CharacterData* cd = TextEditable::getCDATA(span);
    const std::string& t = cd->text();
    // With preserved space each UTF-8 character counts as one, and a character that starts before
    // the limit is counted. Otherwise the count is left to the character data, with the owner
    // deciding how white space is treated.
    if (owner->spacePreserve()) {
        size_t end = limit < 0 ? t.size() : std::min(t.size(), static_cast<size_t>(limit));
        int n = 0;
        for (size_t i = 0; i < end; i = nextChar(t, i))
            ++n;
        return n;
    }
    // A copy, because the call takes the offset by reference and may write to it, as
    // iteratorForOffset relies on. The -1 after it means that no character index is being looked
    // up.
    int byteOffset = limit;
    return cd->lengthHandleWhiteSpace(*static_cast<const Element*>(owner), byteOffset, -1);
}

} // namespace

CharacterData* TextEditable::getCDATA(XMLElement* element)
{
    if (!isSpan(element))
        return nullptr;
    // Other children may stand before the text, so the search goes on to the first character data
    // node.
    for (XMLNode* n = element->firstChild(); n; n = n->rawNextSibling())
        if (n->nodeType() == XMLNode::CHARACTER_DATA)
            return static_cast<CharacterData*>(n);
    // Made on demand so that callers can read or set the text of any tspan without a null check.
    auto* cd = new CharacterData(nullptr, "", element->document());
    element->insertBefore(cd, element->firstChild(), nullptr, kNoTime);
    return cd;
}

XMLElement* TextEditable::nextSpanOrBreak(XMLElement* element)
{
    // A null element gives null, and children that are neither tspan nor tbreak are passed over,
    // so they take no place in the buffer.
    for (XMLNode* n = element ? element->rawNextSibling() : nullptr; n; n = n->rawNextSibling())
        if (isSpanOrBreak(n))
            return static_cast<XMLElement*>(n);
    return nullptr;
}

XMLElement* TextEditable::previousSpanOrBreak(XMLElement* element)
{
    for (XMLNode* n = element ? element->previousSibling() : nullptr; n; n = n->previousSibling())
        if (isSpanOrBreak(n))
            return static_cast<XMLElement*>(n);
    return nullptr;
}

XMLElement* TextEditable::firstSpanOrBreak(XMLElement* element)
{
    for (XMLNode* n = element ? element->firstChild() : nullptr; n; n = n->rawNextSibling())
        if (isSpanOrBreak(n))
            return static_cast<XMLElement*>(n);
    return nullptr;
}

XMLElement* TextEditable::lastSpanOrBreak(XMLElement* element)
{
    for (XMLNode* n = element ? element->lastChild() : nullptr; n; n = n->previousSibling())
        if (isSpanOrBreak(n))
            return static_cast<XMLElement*>(n);
    return nullptr;
}

TextEditable::VirtualBufferIterator TextEditable::iteratorForOffset(XMLElement* owner, int n)
{
    // Here c counts characters and p counts bytes, each break adding one to both. With preserved
    // space and the children "né", tbreak, "x", offset 3 passes the first tspan (c 2, p 3) and the
    // break (c 3, p 4), and yields byte 0 of "x" at position 4. Offset 2 equals the first tspan's
    // count, so it is not inside it and resolves to the point before the break.
    int c = 0, p = 0;
    for (XMLElement* e = firstSpanOrBreak(owner); e; e = nextSpanOrBreak(e)) {
        if (isSpan(e)) {
            CharacterData* cd = getCDATA(e);
            const std::string& t = cd->text();
            int count = spanChars(owner, e, -1);
            int k = n - c;
            if (owner->spacePreserve()) {
                if (k >= 0 && k < count) {
                    size_t b = 0;
                    for (int i = 0; i < k; ++i)
                        b = nextChar(t, b);
                    return VirtualBufferIterator(p + static_cast<int>(b), e, static_cast<int>(b), owner);
                }
            } else if (k >= 0 && k < count) {
                // The call reports through byteOffset the byte where character k starts. A value
                // still negative means it was not found, and the walk moves on to the next child.
                int byteOffset = -1;
                cd->lengthHandleWhiteSpace(*static_cast<const Element*>(owner), byteOffset, k);
                if (byteOffset >= 0)
                    return VirtualBufferIterator(p + byteOffset, e, byteOffset, owner);
            }
            c += count;
            p += static_cast<int>(t.size());
        } else {
            if (n >= 0 && n == c)
                return VirtualBufferIterator(p, e, 0, owner);
            c += 1;
            p += 1;
        }
    }
    // Nothing matched, so this is the end: a null element, with p now the total of bytes and
    // breaks.
    return VirtualBufferIterator(p, nullptr, 0, owner);
}

uint32_t TextEditable::VirtualBufferIterator::operator*() const
{
    if (!element)
        return 0;
    if (!isSpan(element))
        return '\n';
    const std::string& t = spanText(element);
    if (byteIndex < 0 || static_cast<size_t>(byteIndex) >= t.size())
        return 0;
    // Malformed or cut-off UTF-8 reads as U+FFFD rather than 0, because the line walks take 0 as a
    // reason to stop.
    gunichar c = g_utf8_get_char_validated(t.data() + byteIndex, static_cast<gssize>(t.size() - byteIndex));
    return c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) ? 0xFFFD : c;
}

bool TextEditable::VirtualBufferIterator::atStart() const
{
    // A null element is the end of the buffer, which is also its start only when there is no tspan
    // or tbreak at all.
    if (!element)
        return firstSpanOrBreak(owner) == nullptr;
    return byteIndex == 0 && element == firstSpanOrBreak(owner);
}

void TextEditable::VirtualBufferIterator::forward()
{
    if (!element)
        return;
    if (isSpan(element)) {
        const std::string& t = spanText(element);
        size_t i = static_cast<size_t>(std::max(0, byteIndex));
        size_t start = i;
        if (i < t.size()) {
            // Collapsible white space is one step, however long the run within this tspan. From
            // byte 1 of "a  b" the step goes to byte 3, and position grows by 2 because it counts
            // bytes.
            if (!owner->spacePreserve() && isWhite(t[i])) {
                while (i < t.size() && isWhite(t[i]))
                    ++i;
            } else {
                i = nextChar(t, i);
            }
        }
        position += static_cast<int>(i - start);
        byteIndex = static_cast<int>(i);
        // The end of a tspan is turned into the start of the next child, or the end of the buffer.
        // Without this the same point would have two forms, and operator== would tell them apart.
        if (i >= t.size()) {
            element = nextSpanOrBreak(element);
            byteIndex = 0;
        }
        return;
    }
    position += 1;
    element = nextSpanOrBreak(element);
    byteIndex = 0;
}

void TextEditable::VirtualBufferIterator::backward()
{
    if (atStart())
        return;
    if (element && isSpan(element) && byteIndex > 0) {
        const std::string& t = spanText(element);
        size_t start = std::min(t.size(), static_cast<size_t>(byteIndex));
        size_t i = previousChar(t, start);
        // Undoes the run step of forward(): from byte 3 of "a  b" it lands on byte 1 and position
        // drops by 2.
        if (!owner->spacePreserve() && isWhite(t[i]))
            while (i > 0 && isWhite(t[i - 1]))
                --i;
        position -= static_cast<int>(start - i);
        byteIndex = static_cast<int>(i);
        return;
    }
    // At a child's start the step crosses into an earlier one; from the end of the buffer the
    // search begins with the last child.
    for (XMLElement* e = element ? previousSpanOrBreak(element) : lastSpanOrBreak(owner); e;
         e = previousSpanOrBreak(e)) {
        if (isSpan(e)) {
            const std::string& t = spanText(e);
            if (t.empty())
                continue; // an empty tspan holds no position of its own
            size_t last = previousChar(t, t.size());
            position -= static_cast<int>(t.size() - last);
            element = e;
            byteIndex = static_cast<int>(last);
            return;
        }
        position -= 1;
        element = e;
        byteIndex = 0;
        return;
    }
}

void TextEditable::VirtualBufferIterator::nextLineStart()
{
    // Kept because the walk moves the iterator before it is known whether a break follows.
    VirtualBufferIterator saved = *this;
    for (;;) {
        if (!element) {
            *this = saved;
            return;
        }
        if (!isSpan(element)) {
            forward();
            return;
        }
        uint32_t c = **this;
        if (c == 0) {
            *this = saved;
            return;
        }
        forward();
        // A line feed in the text ends a line just as a tbreak does. The character was read before
        // forward(), so the iterator already stands past it.
        if (c == '\n')
            return;
    }
}

void TextEditable::VirtualBufferIterator::endOfLine()
{
    while (element && isSpan(element)) {
        uint32_t c = **this;
        if (c == '\n' || c == 0)
            return;
        forward();
    }
}

void TextEditable::VirtualBufferIterator::backwardLineStart()
{
    for (;;) {
        // backward() can stay put although atStart() is false, when only empty tspans come before.
        // The comparison with this copy then ends the loop, which would otherwise never finish.
        VirtualBufferIterator before = *this;
        backward();
        if (atStart() || *this == before)
            return;
        uint32_t c = **this;
        if (c == '\n') {
            // The iterator stands before the break, so one step forward puts it at the line's
            // first character.
            forward();
            return;
        }
        if (c == 0)
            return;
    }
}

void TextEditable::VirtualBufferIterator::previousLineStart()
{
    // First to the start of the current line, then back over the break before it, then to the
    // start of that line. With "ab", tbreak, "cd" and the iterator before d (position 4), it goes
    // to 3, then 2, then 0.
    backwardLineStart();
    backward();
    backwardLineStart();
}

int TextEditable::VirtualBufferIterator::offset() const
{
    // Counted anew from the first child, since position holds bytes: after "né" position is 3 but
    // the offset, with preserved space, is 2. At the end element is null and matches no child, so
    // the result is the length of the whole buffer.
    int count = 0;
    for (XMLElement* e = firstSpanOrBreak(owner); e; e = nextSpanOrBreak(e)) {
        if (isSpan(e)) {
            if (e == element)
                return count + spanChars(owner, e, byteIndex);
            count += spanChars(owner, e, -1);
        } else {
            if (e == element)
                return count;
            if (owner->kind() == SVG_TEXT_AREA)
                count += 1;
        }
    }
    return count;
}

void TextEditable::VirtualBufferIterator::insert(const std::string& s)
{
    if (element && isSpan(element)) {
        CharacterData* cd = getCDATA(element);
        std::string t = cd->text();
        t.insert(static_cast<size_t>(byteIndex), s); // out_of_range for an index past the text
        cd->setText(std::move(t));
        byteIndex += static_cast<int>(s.size());
    } else {
        // At a break or at the end there is no text under the iterator. The tspan just before
        // takes the text; where there is none, a new tspan is put in front of the current child,
        // or last when element is null.
        XMLElement* before = element ? previousSpanOrBreak(element) : lastSpanOrBreak(owner);
        bool first = element && element == firstSpanOrBreak(owner);
        if (!first && isSpan(before)) {
            // Typing at the end of a line lands in the text before the break.
            CharacterData* cd = getCDATA(before);
            cd->setText(cd->text() + s);
        } else {
            auto* span = new TSpan(nullptr, XMLAttributeMap(), owner->document());
            getCDATA(span)->setText(s);
            owner->insertBefore(span, element, nullptr, kNoTime);
        }
        // The element is unchanged and the new text lies before it, so the iterator already stands
        // after the insertion.
        byteIndex = 0;
    }
    position += static_cast<int>(s.size());
}

void TextEditable::VirtualBufferIterator::insertTBreak()
{
    auto* br = new TBreak(nullptr, XMLAttributeMap(), owner->document());
    // Only a position inside a tspan needs a split. With "abcd" at byte 2 the result is "ab", the
    // break and "cd", and the iterator moves to the start of "cd", its position going from 2 to 3.
    if (element && isSpan(element) && byteIndex > 0) {
        CharacterData* cd = getCDATA(element);
        std::string t = cd->text();
        std::string tail = t.substr(static_cast<size_t>(byteIndex));
        t.resize(static_cast<size_t>(byteIndex));
        cd->setText(std::move(t));
        TSpan* tailSpan = nullptr;
        if (!tail.empty()) {
            // The tail takes the attributes of the tspan it was cut from, so both halves carry the
            // same ones.
            tailSpan = new TSpan(nullptr, element->attributes(), owner->document());
            getCDATA(tailSpan)->setText(std::move(tail));
        }
        // Must be found before the break goes in, otherwise it would be the break itself and the
        // tail would land ahead of it.
        XMLElement* next = nextSpanOrBreak(element);
        owner->insertBefore(br, next, nullptr, kNoTime);
        if (tailSpan)
            owner->insertBefore(tailSpan, next, nullptr, kNoTime);
        // With no text left after the cut, the iterator goes to the following child, or to the end
        // when there is none.
        element = tailSpan ? tailSpan : next;
    } else {
        // The break goes in front of the current child, or last at the end of the buffer. No empty
        // tspan is left behind, and the iterator stays on the child now following the break.
        owner->insertBefore(br, element, nullptr, kNoTime);
    }
    position += 1;
    byteIndex = 0;
}

} // namespace svg
