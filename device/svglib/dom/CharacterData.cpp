#include "device/svglib/dom/CharacterData.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/TextRunSink.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/Unicode.h"
#include "utils/XMLNamespaces.h"

namespace svg {

Properties::TextDecoration (*CharacterData::ms_pfnTextDecorationOf)(const Element&, const ClockValue&) = nullptr;
void (*CharacterData::ms_pfnAddGCPressure)(TopLevel*, uint32_t) = nullptr;

namespace {

Properties* propertiesOf(const XMLElement* parent)
{
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    return static_cast<const Element*>(parent)->properties();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

Properties::TextDecoration decorationOf(const Element& e, const ClockValue& time)
{
    if (CharacterData::ms_pfnTextDecorationOf)
        return CharacterData::ms_pfnTextDecorationOf(e, time);
    const std::string text = e.getAttributeNS(XMLName(Quark("text-decoration"), XMLNamespaces::SVG));
    int32_t v = Properties::TextDecorationInherit;
    Properties::ms_mapStringToTextDecoration.lookup(text.c_str(), v);
    return static_cast<Properties::TextDecoration>(v);
}

} // namespace

CharacterData::CharacterData(XMLElement* parent, std::string text, XMLDocument* document)
    : XMLNode(CHARACTER_DATA, parent, document), m_strText(std::move(text)), m_pParentProperties(propertiesOf(parent))
{
}

CharacterData::CharacterData(const CharacterData& source, XMLElement* parent, XMLDocument* document)
    : XMLNode(source, parent, document), m_strText(source.m_strText), m_pParentProperties(propertiesOf(parent)),
      m_iLine(source.m_iLine)
{
}

const CharacterData::Resolved& CharacterData::initialResolved()
{
    static const Resolved& kInitial = *new Resolved; // outlives every node at exit
    return kInitial;
}

XMLNode* CharacterData::clone(XMLElement* parent, bool, XMLDocument* document, TopLevel* root) const
{
    auto* copy = new CharacterData(*this, parent, document ? document : m_pDocument);
    const uint32_t pressure = static_cast<uint32_t>(m_strText.size() / 512);
    if (root && pressure > 0 && ms_pfnAddGCPressure)
        ms_pfnAddGCPressure(root, pressure);
    return copy;
}

void CharacterData::reparent(XMLElement* parent)
{
    XMLNode::reparent(parent);
    m_pParentProperties = propertiesOf(parent);
}

void CharacterData::setText(std::string text)
{
    if (text == m_strText)
        return;
    m_strText = std::move(text);
    m_bTextChanged = true;
    updateRevision(false);
}

std::string CharacterData::pathStep() const
{
    std::string shown = m_strText.size() > 10 ? m_strText.substr(0, 7) + "..." : m_strText;
    return "[" + std::to_string(indexInParent()) + "]\"" + shown + "\"";
}

void CharacterData::handleWhiteSpace(bool& carry, const Element& element, std::string& out) const
{
    out.clear();
    out.reserve(m_strText.size());
    if (element.spacePreserve()) {
        for (char c : m_strText)
            out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
        return;
    }
    if (element.firstChild() == this)
        carry = true;
    for (char c : m_strText) {
        if (c == '\n' || c == '\r')
            continue;
        if (isBlank(c)) {
            if (!carry)
                out += ' ';
            carry = true;
        } else {
            out += c;
            carry = false;
        }
    }
    if (element.lastChild() == this && carry && !out.empty())
        out.pop_back();
}

int CharacterData::lengthHandleWhiteSpace(const Element& element, int& byteOffset, int limit) const
{
    const char* s = m_strText.c_str();
    const size_t n = m_strText.size();
    if (n == 0)
        return 0;
    const unsigned ulimit = static_cast<unsigned>(limit);
    bool inSpace = element.firstChild() == this;
    unsigned count = 0;
    size_t pos = 0;
    for (;;) {
        if (byteOffset >= 0 && pos >= static_cast<size_t>(byteOffset)) {
            if (count < ulimit)
                return static_cast<int>(count);
            if (pos != n)
                byteOffset = static_cast<int>(pos);
            return static_cast<int>(count);
        }
        if (count >= ulimit) {
            if (inSpace) {
                while (pos < n && (isBlank(s[pos]) || s[pos] == '\n' || s[pos] == '\r'))
                    ++pos;
                if (pos == n)
                    return static_cast<int>(count);
            }
            if (pos != n)
                byteOffset = static_cast<int>(pos);
            return static_cast<int>(count);
        }
        const unsigned cp = utf8Peek(s + pos);
        if (cp == '\n' || cp == '\r') {
            // line breaks count nothing
        } else if (cp == ' ' || cp == '\t') {
            if (!inSpace) {
                ++count;
                inSpace = true;
            }
        } else {
            ++count;
            inSpace = false;
        }
        pos = static_cast<size_t>(utf8Next(s + pos) - s);
        if (pos >= n)
            return static_cast<int>(count);
    }
}

bool CharacterData::hasEmoji(const std::string& text)
{
    static constexpr unsigned kSingles[] = {0x231A, 0x231B, 0x2328, 0x23CF, 0x23F8, 0x23F9, 0x23FA,
                                            0x2934, 0x2935, 0x2B05, 0x2B06, 0x2B07, 0x2B1B, 0x2B1C,
                                            0x2B50, 0x2B55, 0x3030, 0x303D, 0x3297, 0x3299};
    for (const char* p = text.c_str(); *p; p = utf8Next(p)) {
        const unsigned cp = utf8Peek(p);
        if ((cp >= 0x1F000 && cp <= 0x1FFFD) || (cp >= 0x2600 && cp <= 0x27BF))
            return true;
        for (unsigned s : kSingles)
            if (cp == s)
                return true;
    }
    return false;
}

const Element* CharacterData::decorationElement(const ClockValue& time, Properties::TextDecoration& value) const
{
    value = Properties::TextDecorationNone;
    for (const XMLElement* a = m_pParent; a; a = a->parent()) {
        const SVGElement kind = a->kind();
        if (kind == SVG_TEXT || kind == SVG_TEXT_AREA) {
            const auto& e = static_cast<const Element&>(*a);
            const Properties::TextDecoration v = decorationOf(e, time);
            value = v == Properties::TextDecorationInherit ? Properties::TextDecorationNone : v;
            return &e;
        }
        if (kind == SVG_TSPAN) {
            const auto& e = static_cast<const Element&>(*a);
            const Properties::TextDecoration v = decorationOf(e, time);
            if (v != Properties::TextDecorationInherit) {
                value = v;
                return &e;
            }
            continue;
        }
        // A link inside text keeps the decoration of the text around it.
        if (kind == SVG_A)
            continue;
        return nullptr;
    }
    return nullptr;
}

Properties::TextDecoration CharacterData::textDecoration(const ClockValue& time) const
{
    Properties::TextDecoration v;
    decorationElement(time, v);
    return v;
}

Properties::PaintParams CharacterData::decorationPaint(const ClockValue& time) const
{
    Properties::PaintParams params;
    Properties::TextDecoration v;
    if (const Element* e = decorationElement(time, v))
        params.set(e->properties(), m_pDocument, time);
    return params;
}

void CharacterData::applyAnimationAfter(const Element& textElement, TextFrame& frame, const ClockValue& time,
                                        bool* firstNode, bool* colorChanged, bool* opacityFoldable, bool* gradient)
{
    XMLDocument* document = textElement.document();
    Resolved& r = resolved();
    r.m_oCurrentPaint.set(m_pParentProperties, document, time);
    r.m_oCurrentFont.set(m_pParentProperties, time);
    r.m_eCurrentDecoration = textDecoration(time);
    const bool textArea = textElement.kind() == SVG_TEXT_AREA;
    if (textArea)
        r.m_fCurrentLineIncrement = Properties::getNumber(m_pParentProperties, PROP_LINE_INCREMENT, time);
    r.m_bCurrentlyVisible = Properties::getChoice(m_pParentProperties, PROP_DISPLAY, time) != 16 &&
                          Properties::getChoice(m_pParentProperties, PROP_VISIBILITY, time) == 0;
    if (r.m_bCurrentlyVisible) {
        if (m_bTextChanged) {
            m_bTextChanged = false;
            m_bHasEmoji = hasEmoji(m_strText);
        }
        if (r.m_eCurrentDecoration != Properties::TextDecorationNone)
            r.m_oCurrentDecorationPaint = decorationPaint(time);
        if (!*firstNode) {
            *firstNode = true;
            frame.singleColor = !m_bHasEmoji && r.m_oCurrentPaint.checkSingleColor(&frame.color, &frame.opacity);
        } else if (frame.singleColor) {
            ColorSpec c;
            float o = 0;
            bool keep = !m_bHasEmoji && r.m_oCurrentPaint.checkSingleColor(&c, &o) && c.sameComponents(frame.color) &&
                        o == frame.opacity;
            if (keep && r.m_eCurrentDecoration != Properties::TextDecorationNone) {
                ColorSpec dc;
                float dop = 0;
                keep = r.m_oCurrentDecorationPaint.checkSingleColor(&dc, &dop) && dc.sameComponents(frame.color) &&
                       dop == frame.opacity;
            }
            if (!keep)
                frame.singleColor = false;
        }
        if (opacityFoldable && r.m_oCurrentPaint.fill.type != PaintServer::NONE &&
            r.m_oCurrentPaint.stroke.type != PaintServer::NONE)
            *opacityFoldable = false;
        auto isGradient = [](const PaintServer& s) {
            return s.type == PaintServer::LINEAR || s.type == PaintServer::RADIAL;
        };
        if (isGradient(r.m_oCurrentPaint.fill) || isGradient(r.m_oCurrentPaint.stroke))
            *gradient = true;
    }
    if (frame.wasRendered)
        frame.changed |= r.m_bCurrentlyVisible != r.m_bVisibleWhenLaidOut;
    if (!r.m_bCurrentlyVisible)
        return;
    frame.changed |= r.m_oCurrentFont.checkChanges(r.m_oLaidOutFont);
    const bool decorated = r.m_eCurrentDecoration != Properties::TextDecorationNone &&
                           r.m_eLaidOutDecoration != Properties::TextDecorationNone;
    if (frame.singleColor) {
        bool recoloured = false;
        r.m_oCurrentPaint.checkChangesSingleColor(r.m_oLaidOutPaint, &frame.changed, &recoloured);
        if (decorated)
            r.m_oCurrentDecorationPaint.checkChangesSingleColor(r.m_oLaidOutDecorationPaint, &frame.changed,
                                                              &recoloured);
        if (recoloured)
            *colorChanged = true;
        if (recoloured && frame.wasRendered) {
            // A shown text's runs are recoloured without a new layout (or laid out again, which
            // records the paint anew): what they now show is the paint the next frame compares
            // with, so that an animated colour that returns to the laid-out one is seen returning.
            r.m_oLaidOutPaint = r.m_oCurrentPaint;
            if (decorated)
                r.m_oLaidOutDecorationPaint = r.m_oCurrentDecorationPaint;
        }
    } else {
        frame.changed |= r.m_oCurrentPaint.checkChanges(r.m_oLaidOutPaint);
        if (decorated)
            frame.changed |= r.m_oCurrentDecorationPaint.checkChanges(r.m_oLaidOutDecorationPaint);
    }
    if (textArea && !(r.m_fCurrentLineIncrement == r.m_fLaidOutLineIncrement))
        frame.changed = true;
    else
        frame.changed |= r.m_eCurrentDecoration != r.m_eLaidOutDecoration;
}

void CharacterData::addToLayout(const Element& textElement, TextRunSink& layout, const ClockValue& time)
{
    XMLDocument* document = textElement.document();
    Resolved& r = resolved();
    r.m_oLaidOutPaint.set(m_pParentProperties, document, time);
    r.m_oLaidOutFont.set(m_pParentProperties, time);
    r.m_bVisibleWhenLaidOut = Properties::getChoice(m_pParentProperties, PROP_DISPLAY, time) != 16 &&
                            Properties::getChoice(m_pParentProperties, PROP_VISIBILITY, time) == 0;
    r.m_fLaidOutLineIncrement = Properties::getNumber(m_pParentProperties, PROP_LINE_INCREMENT, time);
    r.m_eLaidOutDecoration = textDecoration(time);
    if (r.m_eLaidOutDecoration != Properties::TextDecorationNone)
        r.m_oLaidOutDecorationPaint = decorationPaint(time);
    std::string out;
    handleWhiteSpace(layout.whiteSpaceCarry(), textElement, out);
    if (r.m_bVisibleWhenLaidOut) {
        layout.addText(out, r.m_oLaidOutFont, r.m_oLaidOutPaint, r.m_fLaidOutLineIncrement, r.m_eLaidOutDecoration,
                       r.m_oLaidOutDecorationPaint);
        return;
    }
    // A hidden node keeps its place in the line but paints nothing: the layout paints each run
    // with the paint it is given, so this run gets none. The laid-out paint above stays the
    // node's own, which the change test compares once the node shows again.
    const Properties::PaintParams none;
    layout.addText(out, r.m_oLaidOutFont, none, r.m_fLaidOutLineIncrement, r.m_eLaidOutDecoration, none);
}

} // namespace svg
