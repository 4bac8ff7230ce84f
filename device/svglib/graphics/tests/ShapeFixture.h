// Helpers of the shape tests: elements from attribute lists in a scratch document, one frame
// of update and paint, and the recording paint context.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace svg::shapetest {

using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

inline XMLAttributeMap attributeMap(Attrs attrs)
{
    XMLAttributeMap map;
    for (const auto& [n, v] : attrs)
        map.set(XMLName(Quark(n), XMLNamespaces::SVG), v);
    return map;
}

inline ClockValue at(int64_t ms)
{
    return ClockValue(svg::ticks(ms));
}

class ShapeFixture : public ::testing::Test {
protected:
    // An element of the kind made by the factory, under the parent (none: the document root).
    template <class T = Locatable> T* make(const char* name, Attrs attrs, XMLElement* parent = nullptr)
    {
        XMLElement* e = Element::factory(SVG_NONE, XMLName(Quark(name), XMLNamespaces::SVG), parent,
                                         attributeMap(attrs), &m_oDoc, 1);
        // The first parentless element is the document's root; later ones are the fixture's.
        if (!parent && !m_oDoc.documentElement())
            m_oDoc.setDocumentElement(e);
        else if (!parent)
            m_aLoose.emplace_back(e);
        return dynamic_cast<T*>(e);
    }
    // Update then paint, as one frame of the paint pass does.
    void frame(Locatable* e, int64_t ms, float opacity = 1)
    {
        e->applyAnimationAfter(at(ms), nullptr);
        e->paintWithOpacity(&m_oCtx, nullptr, at(ms), opacity);
    }

    struct FreeElement {
        void operator()(XMLElement* e) const
        {
            e->clear();
            delete e;
        }
    };

    XMLDocument m_oDoc;
    RecordingPaintCtx m_oCtx{200, 200};
    std::vector<std::unique_ptr<XMLElement, FreeElement>> m_aLoose; // freed before the document
};

} // namespace svg::shapetest
