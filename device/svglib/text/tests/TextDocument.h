// Documents for the text element tests: an SVG text opened in a runtime root that holds the
// private test fonts, with the frame steps a renderer makes (the full or light pass over every
// graphic element in document order, then painting) and event sending through the dispatch.
#pragma once

#include "device/svglib/dom/tests/RuntimeTestSupport.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/text/Text.h"
#include "device/svglib/text/TextArea.h"
#include "device/svglib/text/tests/TextFixture.h"

#include <functional>
#include <string>

namespace svg::texttest {

inline ClockValue at(int64_t ns)
{
    return ClockValue(svg::ticks(ns));
}

// Every graphic element of the tree in document order (the text elements' content excluded).
inline void forEachGraphic(XMLElement* root, const std::function<void(Locatable&)>& f)
{
    for (XMLNode* n = root; n;) {
        bool enter = true;
        if (n->isElement() && static_cast<XMLElement*>(n)->isEngineElement()) {
            auto* e = static_cast<Element*>(n);
            if (Locatable* g = e->graphic(); g == e) {
                f(*g);
                enter = e->kind() != SVG_TEXT && e->kind() != SVG_TEXT_AREA;
            }
        }
        XMLNode* next = enter && n->isElement() ? static_cast<XMLElement*>(n)->firstChild() : nullptr;
        while (!next && n && n != root) {
            next = n->rawNextSibling();
            if (!next)
                n = n->parent();
        }
        if (!next)
            break;
        n = next;
    }
}

class TextDocumentTest : public TextFixture {
protected:
    TextDocumentTest() { rt.root.setFontDB(ms_fonts.get()); }

    // The body goes into an svg root of the given size.
    bool open(const std::string& body, int width = 400, int height = 200)
    {
        return rt.open("<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
                       std::to_string(height) + "'>" + body + "</svg>");
    }
    Element* el(const char* id) { return rt.doc()->byId(id); }
    Text* text(const char* id = "t") { return dynamic_cast<Text*>(el(id)); }
    TextArea* area(const char* id = "t") { return dynamic_cast<TextArea*>(el(id)); }
    XMLElement* root() { return rt.doc()->getRootElement(); }

    // The per-frame pass of a renderer at document time t (ns).
    void animate(int64_t t, bool light = false)
    {
        rt.driver.frame(t);
        forEachGraphic(root(), [&](Locatable& g) {
            if (light)
                g.applyAnimationAfterLight(at(t), nullptr);
            else
                g.applyAnimationAfter(at(t), nullptr);
        });
    }
    void paint(PaintCtx& ctx, int64_t t)
    {
        forEachGraphic(root(), [&](Locatable& g) { g.paintWithOpacity(&ctx, nullptr, at(t), 1.0f); });
    }
    // One frame: the pass, then painting into the recording context.
    void frame(int64_t t)
    {
        animate(t);
        paint(m_ctx, t);
    }
    void send(Event& e, const char* id = "t") { rt.doc()->dispatchEvent(el(id), &e); }

    rttest::Runtime rt;
    GlyphRecordingPaintCtx m_ctx;
};

} // namespace svg::texttest
