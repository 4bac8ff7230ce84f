/*
 * Checks the size a picture header claims and the chunk lengths a PNG file claims against fixed
 * bounds and one process-wide pixel limit, which may change between two calls.
 */
#include "device/svglib/paint/ImageLimits.h"

#include <atomic>
#include <cstring>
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
    // The side test comes first: it caps the product below at 65535 × 65535, which cannot overflow
    // 64 bits.
    if (width <= 0 || height <= 0 || width > kMaxDecodeSide || height > kMaxDecodeSide)
        return false;
    if (width * height > maxDecodePixels())
        return false;
    // Rows are padded to 32 bytes by the rasters.
    return (width * (bytesPerPixel > 0 ? bytesPerPixel : 8) + 31) <= std::numeric_limits<int32_t>::max();
}

bool ImageLimits::pngChunksWithinLimit(const uint8_t* data, size_t size)
{
    size_t pos = 8; // the signature
    // Length and type, 8 bytes, must be present before they are read.
    while (pos + 8 <= size) {
        const uint32_t length = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                                (uint32_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length > 0x7FFFFFFFu)
            return false;
        if (length > kMaxPngChunkBytes && std::memcmp(data + pos + 4, "IDAT", 4) != 0)
            return false;
        // A 13-byte header chunk at offset 8 leads to 8 + 13 + 12 = 33, where the next length
        // starts.
        pos += size_t(length) + 12; // length, type, data, CRC
    }
    return true;
}

} // namespace svg
