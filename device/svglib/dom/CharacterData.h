// svg::CharacterData: a text node (node type 1): its characters, the white-space rules of
// xml:space, the caret count, the emoji test, and the paint, font and decoration resolved from
// the parent element for the last animation pass and the last layout, which the text elements
// compare to decide between a new layout and a repaint. Owned like any node; player thread only.
#pragma once

#include "device/svglib/dom/XMLNode.h"
#include "device/svglib/style/Properties.h"

#include <memory>
#include <string>

namespace svg {

class ClockValue;
class Element;
class TextRunSink;

class CharacterData : public XMLNode {
public:
    // The frame state of the text element that the animation pass reports into (the graphic
    // element's single-colour flag, colour and opacity, and its wasRendered and changed marks).
    struct TextFrame {
        bool singleColor = false;
        ColorSpec color;
        float opacity = 1;
        bool wasRendered = false;
        bool changed = false;
    };

    CharacterData(XMLElement* parent, std::string text, XMLDocument* document);
    // The node's text under a new parent; the resolved parameters start afresh.
    CharacterData(const CharacterData& source, XMLElement* parent, XMLDocument* document);

    XMLNode* clone(XMLElement* parent, bool deep, XMLDocument* document, TopLevel* root) const override;
    void reparent(XMLElement* parent) override;

    const std::string& text() const { return m_strText; }
    // Replaces the text and raises the content revision of the ancestors; the same text changes
    // nothing.
    void setText(std::string text);
    // The parser appends adjacent text and CDATA sections to one node.
    void appendText(const char* text)
    {
        m_strText += text;
        m_bTextChanged = true;
    }
    // The line at which the text starts (kept for script error messages); 0 when not recorded.
    int32_t line() const { return m_iLine; }
    void setLine(int32_t line) { m_iLine = line; }

    // The presentation properties of the parent element (null when it carries none).
    Properties* parentProperties() const { return m_pParentProperties; }

    // The text as laid out for `element` (the text element): xml:space="preserve" turns tab,
    // line feed and carriage return into spaces; the default drops line breaks and collapses
    // blanks through `carry`, which belongs to the layout and spans text nodes.
    void handleWhiteSpace(bool& carry, const Element& element, std::string& out) const;
    // Characters under the default rule, at most `limit` (compared unsigned: -1 is no limit),
    // stopping at `byteOffset` when it is 0 or more; see the caret users.
    int lengthHandleWhiteSpace(const Element& element, int& byteOffset, int limit) const;
    static bool hasEmoji(const std::string& text);

    // The decoration that applies to the node at the time: the nearest text or textArea
    // ancestor's, or a tspan's that is not "inherit"; `a` ancestors pass the walk on.
    Properties::TextDecoration textDecoration(const ClockValue& time) const;
    // The fill and stroke of the element that declares the decoration (none without one).
    Properties::PaintParams decorationPaint(const ClockValue& time) const;

    // The animation pass: refreshes the current fields and reports through the flags and the
    // text element's frame; never clears `frame.changed` or `*colorChanged`.
    void applyAnimationAfter(const Element& textElement, TextFrame& frame, const ClockValue& time, bool* firstNode,
                             bool* colorChanged, bool* opacityFoldable, bool* gradient);
    // Refreshes the laid-out fields and appends the node's text to the layout.
    void addToLayout(const Element& textElement, TextRunSink& layout, const ClockValue& time);

    const Properties::PaintParams& currentPaint() const { return resolved().m_oCurrentPaint; }
    const Properties::PaintParams& laidOutPaint() const { return resolved().m_oLaidOutPaint; }
    const Properties::PaintParams& currentDecorationPaint() const { return resolved().m_oCurrentDecorationPaint; }
    const Properties::FontParams& currentFont() const { return resolved().m_oCurrentFont; }
    const Properties::FontParams& laidOutFont() const { return resolved().m_oLaidOutFont; }
    Properties::TextDecoration currentDecoration() const { return resolved().m_eCurrentDecoration; }
    Properties::TextDecoration laidOutDecoration() const { return resolved().m_eLaidOutDecoration; }
    float currentLineIncrement() const { return resolved().m_fCurrentLineIncrement; }
    bool currentlyVisible() const { return resolved().m_bCurrentlyVisible; }
    bool visibleWhenLaidOut() const { return resolved().m_bVisibleWhenLaidOut; }
    bool textChanged() const { return m_bTextChanged; }
    bool emoji() const { return m_bHasEmoji; }

    // The text-decoration value of a text, textArea or tspan element at a time (the text
    // elements fill it); null reads the element's "text-decoration" attribute.
    static Properties::TextDecoration (*ms_pfnTextDecorationOf)(const Element& element, const ClockValue& time);
    // Adds garbage-collection pressure to a runtime root (a clone of n bytes adds n / 512).
    static void (*ms_pfnAddGCPressure)(TopLevel* root, uint32_t amount);

protected:
    std::string pathStep() const override;

private:
    // The element that declares the decoration of this node, or null.
    const Element* decorationElement(const ClockValue& time, Properties::TextDecoration& value) const;

    std::string m_strText;
    Properties* m_pParentProperties = nullptr; // not owned
    // What the animation passes and the layouts resolved: made at the first of them (a parsed or
    // cached tree holds many text nodes no frame has seen), never copied.
    struct Resolved {
        Properties::PaintParams m_oCurrentPaint;
        Properties::PaintParams m_oLaidOutPaint;
        Properties::PaintParams m_oCurrentDecorationPaint;
        Properties::PaintParams m_oLaidOutDecorationPaint;
        Properties::FontParams m_oCurrentFont;
        Properties::FontParams m_oLaidOutFont;
        Properties::TextDecoration m_eCurrentDecoration = Properties::TextDecorationNone;
        Properties::TextDecoration m_eLaidOutDecoration = Properties::TextDecorationNone;
        float m_fCurrentLineIncrement = -1;
        float m_fLaidOutLineIncrement = -1;
        bool m_bCurrentlyVisible = false;
        bool m_bVisibleWhenLaidOut = false;
    };
    Resolved& resolved()
    {
        if (!m_pResolved)
            m_pResolved = std::make_unique<Resolved>();
        return *m_pResolved;
    }
    const Resolved& resolved() const { return m_pResolved ? *m_pResolved : initialResolved(); }
    static const Resolved& initialResolved();

    std::unique_ptr<Resolved> m_pResolved;
    bool m_bTextChanged = true;
    bool m_bHasEmoji = false;
    int32_t m_iLine = 0;
};

} // namespace svg
