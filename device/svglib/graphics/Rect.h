// svg::Rect: the rect element, with the solid-rectangle fast path, the fast hit test and the
// exact-opaque device box. Player thread only.
#pragma once

#include "device/svglib/graphics/Shape.h"

namespace svg {

class Rect : public Shape {
public:
    // Its own trait records first, then the graphic element base's.
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    enum { X = 0, Y, Width, Height, Rx, Ry };

    Rect(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Rect(const Rect& other, XMLElement* parent, XMLDocument* document);

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& opaque, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    bool drawsFast(const ClockValue& time) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
    bool isPointIn(PaintCtx* ctx, InTest test, float x, float y, Document* document,
                   const ClockValue& time) override;
    bool isSolidFill() const;

    // Effective corner radii; false for square corners.
    static bool effectiveRadii(float& rx, float& ry);

private:
    // One device box of the rectangle under m; answers whether it is exact-opaque.
    bool deviceBox(const Matrix& m, const ClockValue& time, int& x0, int& y0, int& x1, int& y1);
    PathSpec pathAt(const ClockValue& time);
};

} // namespace svg
