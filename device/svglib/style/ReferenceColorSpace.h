// svg::ReferenceColorSpace: the colour space a raster surface is tagged with, as a transfer
// function and a 3x3 matrix to XYZ (D50). The four reference spaces, one per rendering mode,
// are immutable, reference-counted and live for the whole program; any thread.
#pragma once

#include <memory>

#include "device/svglib/style/ColorMatrix.h"
#include "device/svglib/style/RenderingMode.h"

namespace svg {

struct ReferenceColorSpace {
    enum Transfer : int32_t { TransferSRGB = 0, TransferLinear = 1 };

    Transfer transfer;
    ColorMatrix toXYZD50; // linear RGB to XYZ with a D50 white

    bool operator==(const ReferenceColorSpace& o) const
    {
        for (int i = 0; i < 9; ++i)
            if (toXYZD50.m[i] != o.toXYZD50.m[i])
                return false;
        return transfer == o.transfer;
    }
};

using ReferenceColorSpacePtr = std::shared_ptr<const ReferenceColorSpace>;

extern const ReferenceColorSpacePtr refColorSpaceSRGB;
extern const ReferenceColorSpacePtr refColorSpaceDisplayP3;
extern const ReferenceColorSpacePtr refColorSpaceRec2020;
extern const ReferenceColorSpacePtr refColorSpaceSCRGB;

// The reference space of a rendering mode (sRGB for values outside the enumeration).
const ReferenceColorSpacePtr& referenceColorSpace(RenderingMode mode);

} // namespace svg
