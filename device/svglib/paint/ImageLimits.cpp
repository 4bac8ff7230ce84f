#include "device/svglib/paint/ImageLimits.h"

#include <atomic>
#include <limits>

namespace svg {

namespace {

std::atomic<int64_t> s_maxDecodePixels{ImageLimits::kDefaultMaxDecodePixels};

} // namespace

void ImageLimits::setMaxDecodePixels(int64_t pixels)
{
    s_maxDecodePixels.store(pixels > 0 ? pixels : kDefaultMaxDecodePixels, std::memory_order_relaxed);
}

int64_t ImageLimits::maxDecodePixels()
{
    return s_maxDecodePixels.load(std::memory_order_relaxed);
}

bool ImageLimits::acceptable(int64_t width, int64_t height, int bytesPerPixel)
{
    if (width <= 0 || height <= 0 || width > kMaxDecodeSide || height > kMaxDecodeSide)
        return false;
    if (width * height > maxDecodePixels())
        return false;
    // Rows are padded to 32 bytes by the rasters.
    return (width * (bytesPerPixel > 0 ? bytesPerPixel : 8) + 31) <= std::numeric_limits<int32_t>::max();
}

} // namespace svg
