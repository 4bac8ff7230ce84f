// Test helpers of the animation elements: a document container that holds a parsed SVG fixture
// in the rendering tree (no runtime root, no painting), and the timing record set by hand to one
// interval, standing in for the scheduler that moves intervals along.
#pragma once

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/AnimateBase.h"
#include "utils/XMLInput.h"

#include <memory>
#include <string>

namespace animtest {

inline svg::ClockValue ms(int64_t v)
{
    return svg::ClockValue(svg::ticks(v * 1000000));
}

class TestDocument : public svg::Container {
public:
    TestDocument() : Container(TYPE_DOCUMENT, nullptr, nullptr, nullptr) {}
    ~TestDocument() override { close(); }

    // Parses an SVG fixture (the root's namespace declarations are added) and enters it.
    bool load(const std::string& body, const std::string& rootAttributes = "")
    {
        const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                                 "width='100' height='100' " +
                                 rootAttributes + ">" + body + "</svg>";
        int line = -1, column = -1;
        unsigned elements = 0;
        if (!parse(std::make_unique<XMLStringInput>(text), line, column, elements, true) || !documentElement())
            return false;
        static_cast<svg::Element*>(documentElement())->enterRenderingTreeRecursive(this, ms(0));
        return true;
    }
    // Parses a whole document text and enters it.
    bool loadText(const std::string& text)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        if (!parse(std::make_unique<XMLStringInput>(text), line, column, elements, true) || !documentElement())
            return false;
        static_cast<svg::Element*>(documentElement())->enterRenderingTreeRecursive(this, ms(0));
        return true;
    }
    svg::Element* byId(const std::string& id)
    {
        svg::XMLElement* e = getElementById(id);
        return e && e->isEngineElement() ? static_cast<svg::Element*>(e) : nullptr;
    }
    template <class T> T* as(const std::string& id) { return dynamic_cast<T*>(byId(id)); }

    void close() override
    {
        if (svg::XMLElement* root = documentElement()) {
            auto* e = static_cast<svg::Element*>(root);
            if (e->inRenderingTree())
                e->leaveRenderingTreeRecursive(this, ms(0));
        }
        Container::close();
    }
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
    void notifyConditionalChange() override {}
    void animateAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, svg::Container*,
                   float, svg::SoundAlign) override
    {
    }
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float& w, float& h, float dw, float dh, bool) override
    {
        w = dw;
        h = dh;
    }
    bool hasRootElement() override { return documentElement() != nullptr; }
    void clearAllCache(svg::PaintCtx*) override {}
};

// The interval [begin, begin + active) with simple duration `dur` (ms), as the scheduler would
// leave it while the animation plays.
inline void play(svg::SMILTiming& t, int64_t begin, int64_t dur, int64_t active)
{
    t.run().m_clippedBegin = t.run().m_intervalBegin = t.run().m_iterationBegin = t.run().m_effectBegin = ms(begin);
    t.run().m_activeEnd = ms(begin + active);
    t.run().m_activeDur = ms(active);
    t.m_dur = t.run().m_simpleDur = ms(dur);
    t.run().m_state = 3;
    t.run().m_removed = false;
}

// After the end: frozen (fill freeze) or removed.
inline void finish(svg::SMILTiming& t)
{
    t.run().m_state = 5;
    t.run().m_frozenActiveTime = t.run().m_activeDur.ticks.count();
    if (t.m_fill != 1 && t.m_fill != 2)
        t.run().m_removed = true;
}

} // namespace animtest
