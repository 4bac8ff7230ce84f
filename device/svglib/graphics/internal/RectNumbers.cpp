/*
 * One index from 0 to 3 ties together attribute names, stored numbers and trait ids, so parsing,
 * animation lookup and trait reads all reach the same value. The hit test brings the four numbers
 * up to date itself, and a separate helper turns mapped coordinates into whole device pixels.
 */
#include "device/svglib/graphics/internal/RectNumbers.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/internal/PageGeometry.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svg {

namespace {

// Must keep the order of the enum, because a position found here indexes numbers.
const Quark* const kNames[4] = {&SVG::X, &SVG::Y, &SVG::WIDTH, &SVG::HEIGHT};

} // namespace

RectNumbers::RectNumbers(const RectNumbers& other)
{
    for (int i = 0; i < 4; ++i) {
        ShapeNumber& n = numbers[i];
        n.m_oSpecified = n.m_oAnimated = other.numbers[i].m_oSpecified;
        n.m_bSpecifiedInherit = n.m_bAnimatedInherit = other.numbers[i].m_bSpecifiedInherit;
        n.markStale();
    }
}

int RectNumbers::index(const XMLName& name, const Quark& ownNamespace)
{
    if (name.ns != XMLNamespaces::SVG && name.ns != ownNamespace)
        return -1;
    for (int i = 0; i < 4; ++i)
        if (name.name == *kNames[i])
            return i;
    return -1;
}

bool RectNumbers::parse(const XMLName& name, const char* value, const Quark& ownNamespace)
{
    const int i = index(name, ownNamespace);
    if (i < 0)
        return false;
    // i < Width holds for x and y only: x="-5" stays -5, while width="-5" becomes 0.
    numbers[i].parse(value, i < Width, 0);
    return true;
}

AnimationTarget* RectNumbers::find(const char* attributeName)
{
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(attributeName, kNames[i]->c_str()) == 0)
            return &numbers[i];
    return nullptr;
}

int32_t RectNumbers::get(int32_t id, bool animated, const ClockValue& time, float& out)
{
    if (id < X || id > Height)
        return 9;
    out = animated ? numbers[id].at(time) : numbers[id].m_oSpecified;
    return 0;
}

bool RectNumbers::continuous() const
{
    return std::any_of(std::begin(numbers), std::end(numbers), [](const ShapeNumber& n) { return n.m_bContinuous; });
}

bool RectNumbers::hit(PaintCtx* ctx, const Matrix& ctm, const vector<Region>& clips, float px, float py,
                      const ClockValue& time)
{
    const float x = at(X, time), y = at(Y, time), w = at(Width, time), h = at(Height, time);
    if (ctx) {
        float dx, dy;
        ctm.apply(px, py, &dx, &dy);
        // The clip is tested on the rounded device pixel with its far edges excluded: for a clip
        // from 0 to 100, pixel 99 passes and 100 fails.
        const int ix = PaintCtx::roundNearest(dx), iy = PaintCtx::roundNearest(dy);
        const Region clip = ctx->getClipRect(clips);
        if (ix < clip.x0 || iy < clip.y0 || ix >= clip.x1 || iy >= clip.y1)
            return false;
    }
    // Compared in user space, so a rotated or skewed ctm needs no extra work.
    return x <= px && px <= x + w && y <= py && py <= y + h;
}

void deviceSpan(float a, float b, int32_t& start, int32_t& length)
{
    // A mapping may flip the axis, hence min and max: 7.2 and 2.5 give start 2 and length 6. The
    // difference is taken in double, so a span too long for an int is clamped instead of
    // overflowing.
    const double lo = std::floor(std::min(a, b)), hi = std::ceil(std::max(a, b));
    start = pagegeometry::ceilInt(lo);
    length = pagegeometry::ceilInt(hi - lo);
}

} // namespace svg
