// svg::FilterEngine: the filter of one graphic element as the per-frame update and the boxes
// see it (its device box for culling, its image animation, the input regions it widens, the
// pixel box of a result). The `filter` element supplies its program through ms_pfnFilterSpec;
// the engine that runs it joins later through ms_pfnMake, and until then a filtered element
// gets this pass-through engine, whose result covers exactly what the element itself covers.
// Player thread only.
#pragma once

#include "device/svglib/dom/Region.h"
#include "device/svglib/filters/FilterSpec.h"

namespace svg {

class ClockValue;
class Container;
class Document;
class Element;
class Locatable;

class FilterEngine {
public:
    explicit FilterEngine(Locatable* element) : m_pElement(element) {}
    virtual ~FilterEngine() = default;
    FilterEngine(const FilterEngine&) = delete;
    FilterEngine& operator=(const FilterEngine&) = delete;

    // Prepares the filter for the frame and sets deviceBox(). Pass-through: the element's
    // fast device box (none: an empty box).
    virtual void prerun(Document* document, const ClockValue& time);
    // Advances the images the filter uses; true when they changed. Pass-through: none.
    virtual bool animateImages(Document* document, const ClockValue& time, bool painted);
    // Before the engine is deleted while its element is in the document: what it shows of the
    // document (instances of image references) leaves the rendering tree. Pass-through: nothing.
    virtual void release(Container* container, const ClockValue& time)
    {
        (void)container;
        (void)time;
    }
    // Widens a document region by what the filter needs as input. Pass-through: nothing more.
    virtual void backPropagateClipToViewport(const Region& saved, Region& live);
    // The device box of the filter result for an input box. Pass-through: the input box.
    virtual void getPixelBoundingBox(bool isStatic, const Region& in, Region& out) const;
    // Whether the engine runs that program: its copy of the last one equals it word by word
    // (the filter element rewrites one program in place, so pointers never differ).
    virtual bool sameSpec(const FilterSpec* spec) const
    {
        return spec ? m_bHasSpec && *spec == m_oSpec : !m_bHasSpec;
    }

    // Keeps a copy of the program (none for null).
    void setSpec(const FilterSpec* spec)
    {
        m_bHasSpec = spec != nullptr;
        if (spec)
            m_oSpec = *spec;
        else
            m_oSpec.clear();
    }
    // The engine's copy; null while it has none.
    const FilterSpec* spec() const { return m_bHasSpec ? &m_oSpec : nullptr; }
    const Region& deviceBox() const { return m_oDeviceBox; }
    Locatable* element() const { return m_pElement; }

    // The engine for a filtered element; the pass-through engine while null.
    static FilterEngine* (*ms_pfnMake)(Locatable* element);
    // The specification of a `filter` element at a time (owned by the element); null while
    // unset or when the filter has none.
    static const FilterSpec* (*ms_pfnFilterSpec)(Element* filter, const ClockValue& time);

    // An engine for the element: ms_pfnMake's, else a pass-through one.
    static FilterEngine* make(Locatable* element);

protected:
    Locatable* m_pElement;
    Region m_oDeviceBox;
    FilterSpec m_oSpec;
    bool m_bHasSpec = false;
};

} // namespace svg
