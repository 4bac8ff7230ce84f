/*
 * Builds the four shared reference colour spaces at program start and picks one by rendering mode.
 * The matrices are stored row by row, and each row adds up to one coordinate of the D50 white: the
 * first sRGB row gives X = 0.9643, the second Y = 1.
 */
#include "device/svglib/style/ReferenceColorSpace.h"

namespace svg {

namespace {

const float kSRGBToD50[9] = {0.436065674f,  0.385147095f,  0.143066406f,  0.222488403f, 0.716873169f,
                             0.0606384277f, 0.0139312744f, 0.0971984863f, 0.714096069f};
const float kDisplayP3ToD50[9] = {0.515102f,  0.291965f,    0.157153f,  0.241182f, 0.692236f,
                                  0.0665819f, -0.00104941f, 0.0418818f, 0.784378f};
const float kRec2020ToD50[9] = {0.673459f,  0.165661f,    0.1251f,    0.279033f, 0.675338f,
                                0.0456288f, -0.00193139f, 0.0299794f, 0.797162f};

ReferenceColorSpacePtr make(ReferenceColorSpace::Transfer transfer, const float (&m)[9])
{
    return std::make_shared<const ReferenceColorSpace>(ReferenceColorSpace{transfer, ColorMatrix(m)});
}

} // namespace

const ReferenceColorSpacePtr refColorSpaceSRGB = make(ReferenceColorSpace::TransferSRGB, kSRGBToD50);
const ReferenceColorSpacePtr refColorSpaceDisplayP3 = make(ReferenceColorSpace::TransferLinear, kDisplayP3ToD50);
const ReferenceColorSpacePtr refColorSpaceRec2020 = make(ReferenceColorSpace::TransferLinear, kRec2020ToD50);
// Uses the sRGB matrix with a linear transfer, so the transfer is all that keeps the two spaces
// unequal in operator==.
const ReferenceColorSpacePtr refColorSpaceSCRGB = make(ReferenceColorSpace::TransferLinear, kSRGBToD50);

// Returns a reference to a global pointer, so a call does not touch the reference count.
const ReferenceColorSpacePtr& referenceColorSpace(RenderingMode mode)
{
    switch (mode) {
    case DisplayP3:
        return refColorSpaceDisplayP3;
    case Rec2020:
        return refColorSpaceRec2020;
    case scRGB:
        return refColorSpaceSCRGB;
    default:
        return refColorSpaceSRGB;
    }
}

} // namespace svg
