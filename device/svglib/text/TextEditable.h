// svg::TextEditable: the editing base of the text and textArea elements: the element's text
// layout (whose marks are the caret and the selection), the animatable `editable` property with
// its attribute and trait, and the editing state. Player thread only.
#pragma once

#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/style/StringToChoiceMap.h"
#include "device/svglib/text/TextLayout.h"
#include "utils/XMLName.h"

#include <string>

namespace svg {

class CharacterData;
class ClockValue;
class Container;
class Document;
class Element;
class Event;
class XMLDocument;
class XMLElement;

class TextEditable : public TextLayout, public virtual TraitAccess {
public:
    enum Editable : int32_t { EditableNone = 0, EditableSimple = 1 };

    // The tspan and tbreak children of a text or textArea element seen as one character buffer:
    // a tspan contributes the text of its character data, a tbreak one line break. Denotes the
    // point before a character, before a break, or the end (element null). A value; any tree
    // edit not made through it invalidates it.
    class VirtualBufferIterator {
    public:
        VirtualBufferIterator() = default;
        VirtualBufferIterator(int position_, XMLElement* element_, int byteIndex_, XMLElement* owner_)
            : position(position_), element(element_), byteIndex(byteIndex_), owner(owner_)
        {
        }
        bool operator==(const VirtualBufferIterator& o) const
        {
            return element == o.element && byteIndex == o.byteIndex && owner == o.owner;
        }

        // The character at the position: 0 at the end or outside the text, 10 at a tbreak.
        uint32_t operator*() const;
        // One character (or one run of collapsible white space) on; nothing at the end.
        void forward();
        // One character (or run) back; nothing at the start of the buffer.
        void backward();
        // Just past the next line break; unchanged when there is none.
        void nextLineStart();
        // To the next line break or the end.
        void endOfLine();
        void backwardLineStart();
        void previousLineStart();
        // Buffer characters before the position, counted as the layout counts them.
        int offset() const;
        // Inserts UTF-8 text at the position and stands after it.
        void insert(const std::string& s);
        // Inserts a tbreak at the position (splitting a tspan) and stands after it.
        void insertTBreak();

        int position = 0;             // orders iterators of one owner: tspan bytes + 1 per tbreak
        XMLElement* element = nullptr; // the tspan or tbreak holding the position; null at the end
        int byteIndex = 0;            // into the tspan's text; 0 at a tbreak and at the end
        XMLElement* owner = nullptr;  // the text or textArea element

    private:
        bool atStart() const;
    };

    // A tspan's first character data, made (empty, as its first child) when it has none; null
    // for anything that is not a tspan.
    static CharacterData* getCDATA(XMLElement* element);
    static XMLElement* nextSpanOrBreak(XMLElement* element);
    static XMLElement* previousSpanOrBreak(XMLElement* element);
    static XMLElement* firstSpanOrBreak(XMLElement* element);
    static XMLElement* lastSpanOrBreak(XMLElement* element);
    // The iterator before character `offset` of owner's buffer; the end for a negative offset
    // or one beyond the buffer.
    static VirtualBufferIterator iteratorForOffset(XMLElement* owner, int offset);

    // kind: SVG_TEXT or SVG_TEXT_AREA, the embedding element.
    explicit TextEditable(SVGElement kind);
    // A fresh, empty layout; `editable` takes the source's base value and inherit flag.
    TextEditable(const TextEditable& other);
    ~TextEditable() override;

    // The editable attribute (SVG namespace); false for every other attribute.
    bool parseAttribute(const XMLName& name, const char* value, XMLDocument* document);
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info);
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const;
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    // Brings `editable` up to date; an editable text flags its document as interactive.
    void applyAnimationAfter(const ClockValue& time, Document* document);

    // Editing, driven by the document's event dispatch for an element whose editable value is
    // simple. Marks count characters of the virtual buffer; pointer positions are in the
    // event's coordinates. Without an enclosing text or textArea element they do nothing.
    void focusIn();
    void focusOut();
    void mouseDown(float x, float y, const ClockValue& time);
    void mouseMove(float x, float y, const ClockValue& time);
    void mouseUp(float x, float y);
    void mouseOut();
    void keyDown(int32_t key, int32_t modifiers, Container* container, const ClockValue& time);
    // Typed text is made valid UTF-8 and loses its C0 controls other than tab and line feed,
    // so that the document stays serialisable; a textArea refuses what would overflow it.
    void textInput(const std::string& text, Container* container, const ClockValue& time);
    // Removes the characters and breaks between the two iterators of one owner (either order)
    // and merges tspans left adjacent.
    static void erase(VirtualBufferIterator a, VirtualBufferIterator b, Container* container);
    // The dispatch's editing default for a text or textArea element: true when the event was
    // handled here (and goes to no listener).
    static bool handleEvent(Element* element, Event* event, Container* container);
    // The element's editable value at the time is simple.
    static bool editableSimple(Element* element, const ClockValue& time);

    mutable Choice editable; // resolved lazily by the trait getter
    bool focused = false;
    SVGElement elementKind;
    float preferredX = -1;
    bool startActive = false;
    bool dragging = false;

    static const StringToChoiceMap::Entry ms_aszStringToEditable[2];
    static const StringToChoiceMap ms_mapStringToEditable;
    static inline auto& ms_aTextEditableTraits = TraitTables::ms_aTextEditableTraits;
    static inline auto& ms_mapTextEditableTraits = TraitTables::ms_mapTextEditableTraits;
    // Sets the document's interactive-content flag (the container keeps it); null until the
    // runtime fills it.
    static void (*ms_pfnSetInteractiveContent)(Document* document);

private:
    XMLElement* ownerElement();
    int bufferLength();
    // The embedding element's caret queries (false without one or without a layout).
    bool ownerAtCursor(float x, float y, int& index);
    bool ownerAtX(int lineStart, float x, int& index);
    bool ownerAtPos(int index, float& x);
    // The point in the owner's user space, false when its transform cannot be inverted.
    bool toUserSpace(float x, float y, const ClockValue& time, float& ux, float& uy);
    void verticalMove(VirtualBufferIterator& m, bool up);
    // The textArea laid out again at once; true when the text now overflows it.
    bool relayoutOverflows(Container* container, const ClockValue& time);
    void lineBreak(VirtualBufferIterator itC, Container* container, const ClockValue& time);
};

} // namespace svg
