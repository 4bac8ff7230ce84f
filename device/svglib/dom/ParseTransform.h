// svg::ParseTransform: parser of transform and gradientTransform texts into a ReffedMatrix.
// Stateless; any thread. Never throws.
#pragma once

#include "device/svglib/dom/ReffedMatrix.h"

namespace svg {

struct ParseTransform {
    // True when the whole NUL-terminated text is a valid transform list, "none" or
    // ref(svg[, x, y]). The target is first reset to the identity with ref clear; after a
    // failure it holds the product of the items read before the bad one (callers then use the
    // identity).
    bool operator()(const char* text, ReffedMatrix& target) const;
};

} // namespace svg
