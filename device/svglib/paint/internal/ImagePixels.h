// Turning a codec's decoded RGBA into the pixels the rasters hold: 8-bit native BGRA in sRGB
// (premultiplied, or opaque), or half-float RGBA in a linear working space with HDR tone
// mapping, plus the ICC helpers over lcms2. Folder-private; pure functions, any thread.
#pragma once

#include "device/svglib/paint/internal/ImageCodec.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace svg {
class DisplayInfo;
}

namespace svg::image {

// Whether the profile maps every test colour to sRGB within about 1 %; false for a profile
// lcms2 cannot read.
bool iccIsApproximatelySRGB(const std::vector<uint8_t>& icc);

// Whether code points name something other than sRGB (primaries above 2, or a transfer
// other than 0, 2 or 13).
bool cicpIsWide(const ImageInfo& info);

// Decodes at width × height into native 32-bit BGRA sRGB rows: premultiplied, or with alpha
// forced to 255 when opaque. Embedded profiles and code points are converted to sRGB.
bool decodeToSRGB8(ImageCodec& codec, int width, int height, bool opaque, uint8_t* pixels, size_t stride,
                   std::string& error);

// Decodes into half-float RGBA rows in the linear working space of mode, premultiplied (alpha
// 1 when opaque). HDR content (PQ, HLG) is scaled so that the display's reference white is
// 1.0 and tone mapped unless the display is an HDR output. display may be null.
bool decodeToLinearF16(ImageCodec& codec, int width, int height, bool opaque, RenderingMode mode,
                       const DisplayInfo* display, uint8_t* pixels, size_t stride, std::string& error);

// IEEE half-float of a float, rounding to nearest even.
uint16_t floatToHalf(float value);
float halfToFloat(uint16_t value);

} // namespace svg::image
