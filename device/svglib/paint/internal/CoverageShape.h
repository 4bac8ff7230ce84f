// What the wide contexts ask of a shape (a path, stroke, glyph run or picture rectangle) to get
// its A8 coverage from Cairo. Folder-private.
#pragma once

#include "device/svglib/paint/PaintCtx.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_matrix cairo_matrix_t;

namespace svg::cairocov {

// The map from user space to a gradient's own coordinates (pm): 1; 0 when the gradient falls
// back to its colour (an empty bounding box), -1 when it paints nothing.
int gradientSpace(const PaintServer& server, const PaintCtx::GradientBox& box, cairo_matrix_t& pm);

// A radial gradient of radius 0 with stops: it paints its last stop everywhere.
bool zeroRadius(const PaintServer& server);

// The device-space box of a user-space box under the current matrix.
void deviceBox(cairo_t* cr, double ux0, double uy0, double ux1, double uy1, double& bx0, double& by0, double& bx1,
               double& by1);

struct Shape {
    virtual ~Shape() = default;
    // Makes the shape's path current (and sets up its stroke).
    virtual void begin(cairo_t* cr) = 0;
    // The user-space box the shape may cover.
    virtual void extents(cairo_t* cr, double& x0, double& y0, double& x1, double& y1) = 0;
    // Covers the shape with the current source; nothing is drawn outside the device box
    // (x0, y0, w, h) the extents gave.
    virtual void draw(cairo_t* cr, int x0, int y0, int w, int h) = 0;
};

// A drawing shape of the Cairo contexts (operator()(cr, draw, alpha) and extents) as a Shape.
template <typename S> struct ShapeOf final : Shape {
    ShapeOf(const S& shape, float a) : s(shape), alpha(a) {}
    void begin(cairo_t* cr) override { s(cr, false, 1.0f); }
    void extents(cairo_t* cr, double& x0, double& y0, double& x1, double& y1) override
    {
        s.extents(cr, x0, y0, x1, y1);
    }
    void draw(cairo_t* cr, int, int, int, int) override { s(cr, true, alpha); }
    const S& s;
    float alpha;
};

} // namespace svg::cairocov
