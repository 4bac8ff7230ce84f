// Helpers of the structure-element tests: a played document (parsed into a test container of a
// runtime root and entered into the rendering tree), a frame step that updates every element the
// paint walk reaches and paints them onto the recording context, and element lookups.
#pragma once

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/tests/RuntimeTestSupport.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"

#include <gtest/gtest.h>

#include <string>

namespace svg::structuretest {

inline ClockValue at(int64_t ms)
{
    return ClockValue(svg::ticks(ms * 1000000));
}

// The root element of a document body, with the namespaces the tests use.
inline std::string svgDocument(const std::string& body, const std::string& rootAttributes = "")
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
           "xmlns:qov='http://www.morvanel.com/ns/qov' width='200' height='200' " +
           rootAttributes + ">" + body + "</svg>";
}

class StructureFixture : public ::testing::Test {
protected:
    void open(const std::string& body, const std::string& rootAttributes = "")
    {
        ASSERT_TRUE(rt.open(svgDocument(body, rootAttributes)));
    }
    Container* doc() { return rt.doc(); }
    Element* el(const char* id) { return rt.doc()->byId(id); }
    template <class T> T* as(const char* id) { return dynamic_cast<T*>(el(id)); }

    // One frame: every element the paint walk reaches is updated in document order (the
    // children of an element only while it descends), then the painted ones paint.
    void frame(int64_t ms)
    {
        ctx.clearCalls();
        frameOn(ctx, ms);
    }
    void frameOn(PaintCtx& target, int64_t ms)
    {
        const ClockValue t = at(ms);
        walk(t, [&](Element* e) { e->applyAnimationAfter(t, nullptr); });
        walk(t, [&](Element* e) {
            if (Locatable* g = e->graphic(); g && g->frame().painted)
                g->paintWithOpacity(&target, nullptr, t, 1);
        });
    }

    template <class F> void walk(const ClockValue& t, F&& visit)
    {
        Element* root = rt.doc()->getRootElement();
        if (!root)
            return;
        DOMIteratorShadow it(*root);
        bool descend = true;
        do {
            XMLNode* n = it.current();
            descend = false;
            if (n->isElement() && static_cast<XMLElement*>(n)->isEngineElement()) {
                auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
                visit(e);
                descend = e == root || (e->graphic() && e->descend(t));
            }
        } while (it.next(descend));
    }

    // The ops the recording context saw in the last frame, in order.
    std::vector<std::string> ops() const
    {
        std::vector<std::string> out;
        for (const auto& c : ctx.calls())
            out.push_back(c.op);
        return out;
    }

    rttest::Runtime rt;
    RecordingPaintCtx ctx{200, 200};
};

} // namespace svg::structuretest
