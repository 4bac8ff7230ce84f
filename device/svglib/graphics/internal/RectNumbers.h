// svg::RectNumbers: the x, y, width and height of the canvas and page elements (animatable
// numbers of no property set, number traits 0 to 3), and the rectangle test they share.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/graphics/internal/ShapeNumber.h"
#include "utils/Quark.h"
#include "utils/XMLName.h"

namespace svg {

class AnimationTarget;
class PaintCtx;

struct RectNumbers {
    enum { X = 0, Y, Width, Height };

    RectNumbers() = default;
    // A clone's copy: the specified values and inherit marks, no animations, stale.
    RectNumbers(const RectNumbers& other);
    RectNumbers& operator=(const RectNumbers&) = delete;

    // The row of an attribute of the SVG namespace or of `ownNamespace`, -1 for others.
    static int index(const XMLName& name, const Quark& ownNamespace);
    // Reads the attribute when it is one of the four: x and y take negative values, width and
    // height give 0 for them, a failure gives 0. False for other names.
    bool parse(const XMLName& name, const char* value, const Quark& ownNamespace);
    AnimationTarget* find(const char* attributeName);
    // Ids 0 to 3, the animated value brought up to date or the specified one; 9 for others.
    int32_t get(int32_t id, bool animated, const ClockValue& time, float& out);
    bool continuous() const;

    float at(int i, const ClockValue& time) { return numbers[i].at(time); }
    ShapeNumber& operator[](int i) { return numbers[i]; }
    const ShapeNumber& operator[](int i) const { return numbers[i]; }

    // Whether user point (px, py) maps under ctm into the clip of the regions (ctx null: no
    // clip) and lies in the rectangle, edges included.
    bool hit(PaintCtx* ctx, const Matrix& ctm, const vector<Region>& clips, float px, float py,
             const ClockValue& time);

    ShapeNumber numbers[4];
};

// The device pixels [floor(min), ceil(max)) two mapped coordinates span, as start and length.
void deviceSpan(float a, float b, int32_t& start, int32_t& length);

} // namespace svg
