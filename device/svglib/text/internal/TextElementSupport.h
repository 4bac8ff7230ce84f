// What the text and textArea elements share: the child walk over character data, spans and
// breaks, the text fed into the layout with its bidi embeddings, the caret blink, the font
// database of a document and the saturated rounding of hit points. Player thread only.
#pragma once

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/PropertyValues.h"

#include <cstdint>
#include <utility>

namespace svg {

class FontDB;
class TextEditable;
class TextLayout;
class XMLDocument;

namespace internal {

// The revision pair of a node, compared with the pair stored at the last layout.
struct RevisionPair {
    uint32_t structure = 0;
    uint32_t content = 0;
    bool operator==(const RevisionPair&) const = default;

    static RevisionPair of(const XMLNode& node) { return RevisionPair{node.structureRevision(), node.contentRevision()}; }
    // A pair no node holds after a layout attempt, so that the next pass lays out again.
    void makeStale()
    {
        structure -= 1;
        content = 0;
    }
};

// The walk over a text element's content in document order: text nodes and spans (and, with
// `breaks`, tbreaks) reach the actions; `a`, `switch` and `tspan` are entered when their
// descend says so. onMove(depth) runs each time the walk arrives at a node.
template <class OnText, class OnElement, class OnMove>
void walkTextContent(XMLElement* owner, const ClockValue& time, bool breaks, OnText&& onText, OnElement&& onElement,
                     OnMove&& onMove)
{
    XMLNode* n = owner->firstChild();
    int depth = 1;
    while (n) {
        onMove(depth);
        if (n->nodeType() == XMLNode::CHARACTER_DATA) {
            onText(static_cast<CharacterData*>(n));
        } else if (n->isElement()) {
            auto* e = static_cast<XMLElement*>(n);
            SVGElement k = e->kind();
            if (k == SVG_TSPAN || (breaks && k == SVG_TBREAK))
                onElement(static_cast<Element*>(e), depth);
            if ((k == SVG_A || k == SVG_SWITCH || k == SVG_TSPAN) && static_cast<Element*>(e)->descend(time) &&
                e->firstChild()) {
                n = e->firstChild();
                ++depth;
                continue;
            }
        }
        while (n != owner && !n->rawNextSibling()) {
            n = n->parent();
            --depth;
        }
        if (!n || n == owner)
            break;
        n = n->rawNextSibling();
    }
}

// The text, spans' embeddings and breaks of a text or textArea element appended to its layout
// (an emptied one), with the bidi-override wrapping and the one space of an empty text.
void fillLayout(Element& owner, TextEditable& layout, const ClockValue& time, bool textArea, int direction, int bidi);

// A kept layout of single-colour text takes the element's new colour, so that a colour change
// repaints without shaping again.
void recolourRuns(TextLayout& layout, const ColorSpec& color, float opacity);

// The caret blink after the marks changed or time passed: true when the element must repaint.
bool caretStep(TextEditable& layout, const ClockValue& time, int64_t& caretTime, bool& caretPhase,
               bool paintedCaretPhase);

// The font database of the runtime root that plays the document; null outside a runtime.
FontDB* fontsOf(XMLDocument* document);

// Half away from zero, values just below a half down, saturated to the 32-bit range (NaN 0).
int32_t roundHitCoordinate(float v);

// The text-decoration attribute of the text elements: "inherit" keeps the value in effect; an
// unknown keyword is "none".
void parseTextDecoration(Choice& decoration, const char* value);

// Lists compare unequal when their lengths differ or a pair is unequal or unordered (NaN).
bool listsDiffer(const vector_base<float>& a, const vector_base<float>& b);

} // namespace internal
} // namespace svg
