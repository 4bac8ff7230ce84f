// The boxes of a grouping element's children (g, a, switch, use instances): the union of the
// children's exact boxes under a matrix and of their fast device boxes. Player thread only.
#pragma once

#include "device/svglib/dom/Region.h"
#include "device/svglib/smil/ClockValue.h"

namespace svg {

class Document;
class Element;
class PaintCtx;
struct Matrix;

namespace groupboxes {

// Children that are shown (conditions hold, display not none) under m × motion × transform;
// false with the outputs untouched when none has a box.
bool exact(Element* parent, const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
           Document* document, const ClockValue& time);
// Children painted this frame, from their fast device boxes; exact only when a single child's
// exact box covers the rest.
bool fast(Element* parent, int& x0, int& y0, int& x1, int& y1, bool& isExact, Document* document,
          const ClockValue& time, PaintCtx* ctx, Region* staticBox);

} // namespace groupboxes
} // namespace svg
