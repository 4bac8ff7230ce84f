// svg::ViewPort: the viewport part of an element (x, y, width, height, viewBox and
// preserveAspectRatio, with traits) and the viewport transforms: content (viewBox) space into
// the viewport, driven by a preserveAspectRatio text or by a SMIL alignment point and fit.
// The stateless forms run on any thread; the element part on the player thread.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/SMILLayout.h"
#include "device/svglib/smil/ViewBoxSpec.h"
#include "device/svglib/style/PropertyValues.h"

#include <cstdint>
#include <string>

namespace svg {

class XMLDocument;
struct SVGRect;

// The animatable viewBox value (generic inheritance walk).
class ViewBox : public Property<ViewBoxSpec, ParseObject<ViewBoxSpec>> {
public:
    ViewBox() = default;
    ViewBox(const ViewBox& source, Properties* owner) : Property(source, owner) {}
};

class ViewPort : public virtual TraitAccess {
public:
    ViewPort();
    // Copies the specified values and inherit flags of the six attributes and the intrinsic
    // size; the current transform starts as the identity, the overflow flag false.
    ViewPort(const ViewPort& other);
    ViewPort& operator=(const ViewPort&) = delete;
    virtual ~ViewPort();
    // A script wrote preserveAspectRatio as a trait: from now on the element's own value.
    virtual void aspectRatioWritten() {}

    // x, y, width, height, viewBox and preserveAspectRatio in the SVG namespace (consumed, never
    // failing); false for anything else. The document is not used.
    bool parseAttribute(const XMLName& name, const char* value, XMLDocument* document);
    // The animation target of one of the six attributes; null for any other name.
    AnimationTarget* findTarget(const char* attributeName);
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info);

    // Text form: base × the local matrix mapping the viewBox (positive width and height) into
    // the viewport by a preserveAspectRatio text. `overflow` is written only for an aligned fit
    // (true for a slice that does not match exactly).
    static void computeViewportTransform(float vbX, float vbY, float vbWidth, float vbHeight, const Matrix& base,
                                         float vpX, float vpY, float vpWidth, float vpHeight,
                                         const char* preserveAspectRatio, Matrix& out, bool& overflow);
    // Element form of the text form: returns the current transform (the base itself while width
    // or height is not in user units).
    const Matrix& computeViewportTransform(float vbX, float vbY, float vbWidth, float vbHeight, const Matrix& base,
                                           const ClockValue& time, bool& overflow);
    // The element text form with a viewBox value; a viewBox without positive size gives the base.
    void computeViewportTransform(const Matrix& base, const ViewBoxSpec& viewBox, const ClockValue& time);
    // Alignment form: base × the local matrix that puts the source box's alignment point on the
    // registration point, scaled by the fit within the area.
    static void computeViewportTransform(float srcX, float srcY, float srcWidth, float srcHeight, const Matrix& base,
                                         float areaX, float areaY, float areaWidth, float areaHeight,
                                         AlignPoint align, float regX, float regY, Fit fit, Matrix& out);
    // Element form of the alignment form, the viewport being the area.
    const Matrix& computeViewportTransform(float srcX, float srcY, float srcWidth, float srcHeight,
                                           const Matrix& base, const ClockValue& time, AlignPoint align, float regX,
                                           float regY, Fit fit);
    void computeViewportTransform(const Matrix& base, const ViewBoxSpec& viewBox, const ClockValue& time,
                                  AlignPoint align, float regX, float regY, Fit fit);

    // Traits 0 x, 1 y, 2 width, 3 height, 4 preserveAspectRatio, 5 viewBox; codes 0, 9, 15, 17.
    int32_t getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value);
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value);
    int32_t getRectTrait(int32_t id, bool presentation, const ClockValue& time, SVGRect& value);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    int32_t setRectTrait(int32_t id, const SVGRect& value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRGBColorTrait;

    // Value objects owned by the viewport (no property set); x, y 0, width and height 100 percent,
    // viewBox none, preserveAspectRatio empty.
    Number m_x;
    Number m_y;
    Length m_width;
    Length m_height;
    ViewBox m_viewBox;
    String m_preserveAspectRatio;

    const Matrix& currentTransform() const { return m_oTransform; }
    bool overflow() const { return m_bOverflow; }
    float intrinsicWidth() const { return m_fIntrinsicWidth; }
    float intrinsicHeight() const { return m_fIntrinsicHeight; }

protected:
    Matrix m_oTransform;     // the last transform the element forms computed
    bool m_bOverflow = false; // content beyond the viewport at the last aligned computation
    float m_fIntrinsicWidth = 0;
    float m_fIntrinsicHeight = 0;

private:
    // Width and height brought up to date; false when either is not in user units.
    bool sizeInUserUnits(const ClockValue& time);
};

} // namespace svg
