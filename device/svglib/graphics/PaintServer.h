// svg::PaintServer: a paint resolved for painting (none, a solid colour, a linear or radial
// gradient with its stops, or a stock-picture pattern) and `set`, which resolves a paint value.
// References to paint-server elements go through the seam ms_pfnResolveReference, which the
// gradient and solid-colour elements fill; without it a reference resolves to its fallback.
// Value type; player thread (copies may be read on any thread).
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/paint/Surface.h"
#include "device/svglib/style/ColorSpec.h"

#include <cstdint>

namespace svg {

class ClockValue;
class PaintCtx;
class PaintSpec;
class PixbufFactory;
class Properties;
class XMLDocument;

class PaintServer {
public:
    enum Type : int32_t { NONE = 0, SOLID = 1, LINEAR = 2, RADIAL = 3, STOCK_IMAGE = 4 };

    struct Stop {
        ColorSpec color;
        float opacity = 1;
        float offset = 0;
    };

    Type type = NONE;
    ColorSpec color; // the solid colour, or a gradient's fallback colour
    vector<Stop> stops;
    // Radial geometry: end circle (cx, cy, r), then the start circle (focus) fx, fy, fr.
    float cx = 0, cy = 0, r = 0, fx = 0, fy = 0, fr = 0;
    // Linear geometry.
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint8_t hasFallbackColor = 0; // a gradient reference carried a colour fallback in `color`
    int32_t units = 0;            // 1: user space
    Matrix gradientTransform;
    PixbufFactory* stockSource = nullptr; // not owned
    int32_t stockImage = 30;

    // The stock picture of a kind-4 server: the chessboard.
    static constexpr int32_t kChessboardPixbuf = 26;

    PaintServer() = default;
    // A solid colour.
    explicit PaintServer(const ColorSpec& solid) : type(SOLID), color(solid) {}

    // The canvas linear gradient: kind 2, user space, identity transform, no fallback.
    void set(float lx1, float ly1, float lx2, float ly2, const vector_base<Stop>& stopList);
    // The canvas radial gradient from the focal circle (x0, y0, r0) to the circle (x1, y1, r1).
    void set(float x0, float y0, float r0, float rx1, float ry1, float r1, const vector_base<Stop>& stopList);
    // The stock picture's surface for ctx's back end (kind 4); empty without a picture source
    // or a decoded picture.
    Surface::Ptr getSurface(PaintCtx* ctx) const;
    // Every stop fully opaque (and at least one stop).
    bool isGradientOpaque() const;
    // Kind 1: the colour; kinds 2 and 3: every stop's colour. Offsets and opacities stay.
    void setSingleColor(const ColorSpec& c);
    bool operator==(const PaintServer& other) const { return sameAs(other); }

    // How the picture factory hands out the surface of a stock picture for a context;
    // installed by the factory's owner. Null: no surface.
    using StockSurfaceFn = Surface::Ptr (*)(PixbufFactory* factory, int32_t stockPixbuf, PaintCtx* ctx);
    static void setStockSurfaceFn(StockSurfaceFn fn);

    // Resolves `paint` in `document` at `time`; `opacity` (may be null) receives the paint's
    // own opacity factor (1 unless a referenced element supplies one). A colour gives a solid
    // server; none, currentColor and system paints give NONE; a reference the resolver does
    // not answer gives its colour fallback, or NONE.
    void set(const PaintSpec& paint, XMLDocument* document, const ClockValue& time, Properties* properties,
             float* opacity);

    // Equality as painting sees it: kinds, then colours (solid), geometry, transform, units and
    // stops (gradients); exact float comparison, so a NaN differs from everything.
    bool sameAs(const PaintServer& other) const;

    // Fills `out` for the element that `paint`'s fragment names; false when there is no such
    // paint-server element. Null until the paint-server elements join.
    static bool (*ms_pfnResolveReference)(PaintServer& out, const PaintSpec& paint, XMLDocument* document,
                                          const ClockValue& time, Properties* properties, float* opacity);
};

} // namespace svg
