// Editing of text and textArea elements: focus, pointer selection, keys and typed text, all
// made as edits of the tspan and tbreak children through the virtual text buffer.
#include "device/svglib/text/TextEditable.h"

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/text/Text.h"
#include "device/svglib/text/TextArea.h"
#include "device/svglib/text/internal/TextLimits.h"

#include <algorithm>
#include <utility>

namespace svg {

namespace {

using It = TextEditable::VirtualBufferIterator;

// Backspace and Delete arrive as their ASCII control codes, the other keys as numbers counted from
// kNamedKeyBase, so one switch in keyDown can take both kinds.
constexpr int32_t kBackspace = 8;
constexpr int32_t kDelete = 127;
constexpr int32_t kKeyDown = kNamedKeyBase + 0x18;
constexpr int32_t kKeyEnd = kNamedKeyBase + 0x19;
constexpr int32_t kKeyHome = kNamedKeyBase + 0x3E;
constexpr int32_t kKeyLeft = kNamedKeyBase + 0x4A;
constexpr int32_t kKeyRight = kNamedKeyBase + 0x5C;
constexpr int32_t kKeyUp = kNamedKeyBase + 0x63;

// Stands in for the current time when erase is called without a container.
const ClockValue kNoTime(ClockValue::Indefinite, svg::ticks(0));

// Null counts as no span, so the merging loop in erase can pass the missing neighbour of the last
// child.
bool isSpan(const XMLElement* e)
{
    return e && e->kind() == SVG_TSPAN;
}

// What typing may put into the tree: valid UTF-8 without C0 controls other than tab and line
// feed (those bytes never occur inside a multi-byte sequence, so they go first).
std::string typedText(const std::string& text)
{
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        // Without the cast a byte from 0x80 up could be negative and fail the test below, which
        // would drop the non-ASCII text. As an example, the bytes 'a', 0x01, 'b', CR, LF come out
        // as 'a', 'b', LF.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 || c == '\t' || c == '\n')
            kept.push_back(c);
    }
    return internal::makeValidUTF8(kept);
}

} // namespace

// --- the embedding element ---

XMLElement* TextEditable::ownerElement()
{
    // Null when the object is not an XMLElement as well; keyDown and textInput then do nothing.
    return dynamic_cast<XMLElement*>(this);
}

// The length is the offset of the iterator made for -1, which is the end of the buffer; without an
// owner it is 0.
int TextEditable::bufferLength()
{
    XMLElement* owner = ownerElement();
    return owner ? iteratorForOffset(owner, -1).offset() : 0;
}

// Text and TextArea each have their own hit test, so the concrete type decides. For other types
// the answer is false and index stays as the caller set it.
bool TextEditable::ownerAtCursor(float x, float y, int& index)
{
    if (auto* t = dynamic_cast<Text*>(this))
        return t->getAtCursor(x, y, index);
    if (auto* a = dynamic_cast<TextArea*>(this))
        return a->getAtCursor(x, y, index);
    return false;
}

// Text areas alone answer this. For a text element the result is false, and verticalMove then
// stays where it was.
bool TextEditable::ownerAtX(int lineStart, float x, int& index)
{
    auto* a = dynamic_cast<TextArea*>(this);
    return a && a->getAtX(lineStart, x, index);
}

bool TextEditable::ownerAtPos(int index, float& x)
{
    auto* a = dynamic_cast<TextArea*>(this);
    return a && a->getAtPos(index, x);
}

// Takes a pointer position back through the element's matrix at the given time. A matrix that
// cannot be inverted, such as one with a zero scale, gives false and leaves ux and uy untouched.
bool TextEditable::toUserSpace(float x, float y, const ClockValue& time, float& ux, float& uy)
{
    auto* element = dynamic_cast<Element*>(this);
    if (!element)
        return false;
    bool invertible = false;
    const Matrix inverse = element->ctm(time).inv(&invertible);
    if (!invertible)
        return false;
    inverse.apply(x, y, &ux, &uy);
    return true;
}

// Lays a text area out at once, so that the caller learns whether the edit it has just made still
// fits and can take it back if not. A text element has no such limit and gives false.
bool TextEditable::relayoutOverflows(Container* container, const ClockValue& time)
{
    auto* a = dynamic_cast<TextArea*>(this);
    if (!a)
        return false;
    a->doLayout(container, a->ctm(time), time);
    return overflow;
}

// --- focus and pointer ---

void TextEditable::focusIn()
{
    // In these fields -1 means nothing there: no remembered column in preferredX, no selection in
    // otherMark.
    preferredX = -1;
    caretMark = 0;
    otherMark = bufferLength(); // everything selected
    focused = true;
    dragging = false;
}

void TextEditable::focusOut()
{
    preferredX = -1;
    caretMark = otherMark = -1;
    focused = false;
    dragging = false;
}

// The caret goes to the end of the text first. A press that hits no text, or that cannot be taken
// to user space, leaves it there and starts no drag.
void TextEditable::mouseDown(float x, float y, const ClockValue& time)
{
    caretMark = bufferLength();
    otherMark = -1;
    if (caretMark == 0)
        return;
    float ux = 0, uy = 0;
    int index = -1;
    if (toUserSpace(x, y, time, ux, uy) && ownerAtCursor(ux, uy, index)) {
        caretMark = index;
        dragging = true;
    }
}

// caretMark stays where the press put it and otherMark follows the pointer. A move that hits no
// text keeps the last selection.
void TextEditable::mouseMove(float x, float y, const ClockValue& time)
{
    if (!dragging)
        return;
    float ux = 0, uy = 0;
    int index = -1;
    if (toUserSpace(x, y, time, ux, uy) && ownerAtCursor(ux, uy, index))
        otherMark = index;
}

void TextEditable::mouseUp(float, float)
{
    dragging = false;
}

// Leaving the element ends the drag but keeps the selection; coming back does not resume it
// without a new press.
void TextEditable::mouseOut()
{
    dragging = false;
}

// --- keys ---

void TextEditable::verticalMove(It& m, bool up)
{
    // The column is taken once, at the first of several vertical moves, and kept through short
    // lines, so the caret returns to it on a longer line. keyDown clears it on any other key.
    if (preferredX < 0 && !boxes.empty()) {
        float px = -1;
        if (ownerAtPos(m.offset(), px))
            preferredX = px;
    }
    if (up) {
        // To the start of this line, one step back over the break, then to the start of the line
        // before.
        m.backwardLineStart();
        m.backward();
        m.backwardLineStart();
    } else {
        m.nextLineStart();
    }
    // m is now at a line start, which names the line for ownerAtX. If there is no layout, or no
    // answer, the caret stays at that line start.
    if (!boxes.empty()) {
        int index = -1;
        if (ownerAtX(m.offset(), preferredX, index))
            m = iteratorForOffset(m.owner, index);
    }
}

// Tries the break first and lays out after. If the area overflows, the range from p to the moved
// iterator is erased again and the caret is back at p.
void TextEditable::lineBreak(It itC, Container* container, const ClockValue& time)
{
    XMLElement* owner = itC.owner;
    const int p = itC.offset();
    itC.insertTBreak();
    if (relayoutOverflows(container, time)) {
        erase(iteratorForOffset(owner, p), itC, container);
        caretMark = p;
    } else {
        caretMark = itC.offset();
    }
    otherMark = -1;
}

void TextEditable::keyDown(int32_t key, int32_t modifiers, Container* container, const ClockValue& time)
{
    XMLElement* owner = ownerElement();
    if (!owner)
        return;
    const bool vertical = key == kKeyUp || key == kKeyDown;
    // Up and down keep the remembered column; other keys give it up, even those that are ignored
    // further down.
    if (!vertical)
        preferredX = -1;
    const bool area = elementKind == SVG_TEXT_AREA;
    if (!area && (vertical || key == KEY_ENTER))
        return;
    const bool shift = (modifiers & KEYSTATE_SHIFT) != 0;
    const bool selection = otherMark >= 0;
    // itC stands at the caret and itS at the other end, or at the caret too when nothing is
    // selected. startActive tells the arrow keys which of the two to move: itC when true, itS when
    // false.
    It itC = iteratorForOffset(owner, caretMark);
    It itS = selection ? iteratorForOffset(owner, otherMark) : itC;

    // Ends a move towards the start: with shift the range from itC to itS is selected, without it
    // the caret collapses to itC.
    auto closeAtStart = [&] {
        caretMark = itC.offset();
        otherMark = shift ? itS.offset() : -1;
    };
    // The counterpart for moves towards the end: without shift the caret collapses to itS.
    auto closeAtEnd = [&] {
        if (shift) {
            caretMark = itC.offset();
            otherMark = itS.offset();
        } else {
            caretMark = itS.offset();
            otherMark = -1;
        }
    };
    // Offsets before the erased range stay valid across the erase; iterators do not.
    auto eraseTo = [&](int caret) {
        erase(itC, itS, container);
        otherMark = -1;
        caretMark = caret;
    };

    switch (key) {
    case kBackspace:
    case kDelete:
        if (selection) {
            eraseTo(std::min(itC.offset(), itS.offset()));
        } else if (key == kBackspace) {
            // With the caret at 3, itS stays at 3 and itC steps to 2: the character between goes
            // and the caret ends at 2. Delete moves itS to 4 instead and the caret stays at 3.
            itC.backward();
            eraseTo(itC.offset());
        } else {
            itS.forward();
            eraseTo(itC.offset());
        }
        break;
    // With 2 to 5 selected, Left without shift puts the caret at 2 and Right puts it at 5. With
    // shift the active end moves by one instead.
    case kKeyLeft:
        if (!selection) {
            startActive = true;
            itC.backward();
        } else if (startActive) {
            if (shift)
                itC.backward();
        } else {
            itS.backward();
        }
        closeAtStart();
        break;
    case kKeyRight:
        if (!selection) {
            startActive = false;
            itS.forward();
        } else if (startActive) {
            itC.forward();
        } else if (shift) {
            itS.forward();
        }
        closeAtEnd();
        break;
    case kKeyHome:
        startActive = true;
        itC.backwardLineStart();
        closeAtStart();
        break;
    case kKeyEnd:
        startActive = false;
        itS.endOfLine();
        closeAtEnd();
        break;
    case kKeyUp:
        if (!selection)
            startActive = true;
        // Without a selection itC moves here, while Down moves itS, so that the closing step finds
        // the new position at the end it collapses to.
        verticalMove(startActive || !selection ? itC : itS, true);
        closeAtStart();
        break;
    case kKeyDown:
        if (!selection)
            startActive = false;
        verticalMove(selection && startActive ? itC : itS, false);
        closeAtEnd();
        break;
    case KEY_ENTER:
        if (selection) {
            // Taken before the erase, which leaves itC unusable; a new iterator is then made from
            // this offset.
            const int first = std::min(itC.offset(), itS.offset());
            erase(itC, itS, container);
            itC = iteratorForOffset(owner, first);
        }
        lineBreak(itC, container, time);
        break;
    default:
        return;
    }
    // A shift move can bring the two ends together, as Right and then Left do. An empty selection
    // becomes a plain caret.
    if (otherMark == caretMark)
        otherMark = -1;
}

// --- typing ---

void TextEditable::textInput(const std::string& text, Container* container, const ClockValue& time)
{
    XMLElement* owner = ownerElement();
    // Filtered before anything is changed: input made up of dropped control characters returns
    // here and does not erase the selection.
    const std::string s = typedText(text);
    if (!owner || s.empty())
        return;
    int point = caretMark;
    if (otherMark >= 0) {
        // The lower end lies before the erased range, so it is still a valid offset afterwards and
        // is where the new text goes.
        point = std::min(caretMark, otherMark);
        erase(iteratorForOffset(owner, caretMark), iteratorForOffset(owner, otherMark), container);
    }
    It it = iteratorForOffset(owner, point);
    if (elementKind == SVG_TEXT_AREA) {
        const int p = it.offset();
        it.insert(s);
        if (relayoutOverflows(container, time)) {
            // The new text made the area overflow, so it is taken out again, from p to where the
            // insertion left the iterator.
            erase(iteratorForOffset(owner, p), it, container);
            caretMark = p;
            otherMark = -1;
            return;
        }
    } else {
        it.insert(s);
    }
    caretMark = it.offset();
    otherMark = -1;
}

// Removes the range between two iterators given in either order. Both must belong to the same
// owner, or nothing happens. Iterators into the buffer must be made anew afterwards, since
// children may be removed or merged.
void TextEditable::erase(It a, It b, Container* container)
{
    if (a.owner != b.owner || !a.owner)
        return;
    if (b.position < a.position)
        std::swap(a, b);
    XMLElement* owner = a.owner;
    const ClockValue& time = container ? container->currentTime() : kNoTime;
    for (XMLElement* e = a.element; e;) {
        // Fetched before e can be removed from the tree.
        XMLElement* next = nextSpanOrBreak(e);
        const bool last = e == b.element;
        if (isSpan(e)) {
            CharacterData* cd = getCDATA(e);
            std::string t = cd->text();
            // The first span loses its bytes from a on, the last those before b, and spans between
            // lose all. Spans "abc" and "def" with a break between, erased from byte 1 to byte 2,
            // leave "a" and "f"; the break goes too, and the merge below makes "af".
            const size_t from = e == a.element ? std::min(t.size(), static_cast<size_t>(std::max(a.byteIndex, 0)))
                                               : 0;
            const size_t to = last ? std::min(t.size(), static_cast<size_t>(std::max(b.byteIndex, 0))) : t.size();
            if (to > from)
                t.erase(from, to - from);
            if (!t.empty()) {
                cd->setText(std::move(t));
                e->updateRevision(false);
            } else {
                owner->removeChild(e, container, time);
            }
        } else if (!last) {
            owner->removeChild(e, container, time); // a break at the range's end lies after it
        }
        if (last)
            break;
        e = next;
    }
    // Spans left side by side become one; the first keeps its attributes.
    for (XMLElement* s = firstSpanOrBreak(owner); s;) {
        XMLElement* n = nextSpanOrBreak(s);
        if (isSpan(s) && isSpan(n)) {
            CharacterData* first = getCDATA(s);
            CharacterData* second = getCDATA(n);
            first->setText(first->text() + second->text());
            n->removeChild(second, container, time);
            XMLElement* after = nextSpanOrBreak(n);
            owner->removeChild(n, container, time);
            s = after;
        } else {
            s = n;
        }
    }
}

// --- the dispatch ---

bool TextEditable::editableSimple(Element* element, const ClockValue& time)
{
    auto* te = dynamic_cast<TextEditable*>(element);
    if (!te)
        return false;
    // The animated value has to be computed for the event's time before it is read.
    te->editable.bringUpToDate(time);
    return te->editable.m_oAnimated == EditableSimple;
}

// The result tells whether the element took the event. An editable element takes the handled types
// even while unfocused, though most then change nothing.
bool TextEditable::handleEvent(Element* element, Event* event, Container* container)
{
    auto* te = dynamic_cast<TextEditable*>(element);
    if (!te || !event)
        return false;
    const ClockValue time = event->time();
    if (!editableSimple(element, time))
        return false;
    switch (event->type()) {
    case Event::DOMFOCUSIN:
        te->focusIn();
        return true;
    case Event::DOMFOCUSOUT:
        if (te->focused)
            te->focusOut();
        return true;
    case Event::MOUSEDOWN: {
        auto* m = static_cast<MouseEvent*>(event);
        // A press on an unfocused element asks for the focus and places no caret; a press that
        // finds it focused does that.
        if (te->focused)
            te->mouseDown(m->clientX, m->clientY, time);
        else if (container)
            container->switchSVGFocus(element, time, false);
        return true;
    }
    case Event::MOUSEUP:
        if (te->focused)
            te->mouseUp(static_cast<MouseEvent*>(event)->clientX, static_cast<MouseEvent*>(event)->clientY);
        return true;
    case Event::MOUSEMOVE:
        if (te->focused)
            te->mouseMove(static_cast<MouseEvent*>(event)->clientX, static_cast<MouseEvent*>(event)->clientY, time);
        return true;
    case Event::MOUSEOUT:
        if (te->focused)
            te->mouseOut();
        return true;
    case Event::TEXTINPUT:
        if (te->focused)
            te->textInput(static_cast<TextEvent*>(event)->text, container, time);
        return true;
    case Event::KEYDOWN: {
        auto* k = static_cast<KeyboardEvent*>(event);
        // Tab is left to the caller, so that it is not taken for an editing key.
        if (k->keyIdentifier == KEY_TAB)
            return false;
        // The key location bits are stripped, leaving keyDown the modifiers alone.
        if (te->focused)
            te->keyDown(k->keyIdentifier, k->keyState & ~KEYSTATE_LOCATION_MASK, container, time);
        return true;
    }
    default:
        return false;
    }
}

} // namespace svg
