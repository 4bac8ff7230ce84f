// svg::ClipPath: the clipPath element. It clips with one shape only, a rectangle: its first rect
// child, in the user space of the clipped element and only with userSpaceOnUse units. Clipped
// elements ask it for the rectangle each frame. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/style/PropertyValues.h"

#include <cstdint>
#include <string>

namespace svg {

class Locatable;
class Rect;

class ClipPath : public Element, public Properties {
public:
    enum Units : int32_t { ObjectBoundingBox = 0, UserSpaceOnUse = 1 };

    ClipPath(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    ClipPath(const ClipPath& other, XMLElement* parent, XMLDocument* document);
    ~ClipPath() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // The first rect child, or null; becomes the clip rectangle.
    Rect* checkRect();
    // The clip rectangle's x, y, width and height at the time (its rx, ry and transform play no
    // part); false, outputs untouched, when there is none. The children are searched again
    // whenever the clip path's subtree changed, so a rectangle removed or moved away stops
    // clipping at once. The document is not consulted.
    bool rect(Document* document, const ClockValue& time, float& x, float& y, float& width, float& height);
    // The units at the time (up to date when the time is resolved).
    int32_t units(const ClockValue& time);

    // Trait 0 is clipPathUnits; other ids answer 9. A text that is no keyword answers 15.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out);
    int32_t setStringTrait(int32_t id, const char* text, XMLDocument* document);
    using Properties::getNumberTrait;
    using Properties::getRGBColorTrait;
    using Properties::setNumberTrait;
    using Properties::setRGBColorTrait;

    // The clip rectangle a located element adds to its clip regions for its clip-path reference
    // (an id): the rectangle through the element's current matrix, rounded outward to whole
    // pixels. 1 with the box; 0 when the reference names no user-space rectangle clip path; -1
    // when the rectangle or its device box is not finite (a NaN or an overflow): such a clip
    // path is unusable, and the element that uses it is not painted.
    static int deviceClipBox(Locatable& element, const std::string& reference, const ClockValue& time, float rect[4],
                             Region& box);
    // Whether the clip path the reference (an id) names reaches itself again through the
    // clip-path references of clip paths and of their rectangles: such a reference is an error,
    // and the element that makes it is not painted.
    static bool inReferenceCycle(XMLDocument* document, const std::string& reference, const ClockValue& time);
    // Whether the clip path the reference (an id) names holds a shape whose geometry is not
    // finite (an overflowing or infinite coordinate): such a clip path is in error as a cycle
    // is, and the element that uses it is not painted, whatever the shape.
    static bool holdsNonFiniteShape(XMLDocument* document, const std::string& reference, const ClockValue& time);

    static const StringToChoiceMap::Entry ms_aStringToUnits[2];
    static const StringToChoiceMap ms_mapStringToUnits;

private:
    void setUnits(const char* text, bool parsing);

    Choice m_oUnits;
    Rect* m_pRect = nullptr; // not owned; a current child (checked against the revision)
    bool m_bSearched = false;
    uint32_t m_uSearchedRevision = 0;
};

} // namespace svg
