// svg::ImageLimits: the bounds every still-image decoder, the image probe and the image file
// converter apply to a picture's header before any pixel memory is asked for. Process-wide
// settings read with relaxed atomics; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg {

struct ImageLimits {
    // The largest still picture accepted anywhere (an 8K output's pixel count, four times),
    // the default of the decode limit.
    static constexpr int64_t kDefaultMaxDecodePixels = int64_t(7680) * 4320 * 4;
    // Largest side any codec is asked to decode.
    static constexpr int32_t kMaxDecodeSide = 65535;
    // Scans one progressive JPEG may have: real encoders write about ten, while a small file of
    // one scan repeated tens of thousands of times decodes for half a minute.
    static constexpr int32_t kMaxJpegScans = 500;
    // Wall-clock time one decode may take before it is abandoned as an error in the input.
    static constexpr int32_t kMaxDecodeMillis = 10000;
    // Largest PNG chunk other than image data that is read at all (libpng's own default, which
    // on reading only warns and then allocates what the chunk claims).
    static constexpr uint32_t kMaxPngChunkBytes = 8u << 20;

    // width × height above this is refused from the header; 0 or less restores the default.
    static void setMaxDecodePixels(int64_t pixels);
    static int64_t maxDecodePixels();
    // Whether a picture of that header size may be decoded at bytesPerPixel: both sides
    // positive, within kMaxDecodeSide, the pixel count within the limit and one row's bytes
    // within a signed 32-bit stride.
    static bool acceptable(int64_t width, int64_t height, int bytesPerPixel = 8);
    // Whether every chunk of the PNG file in memory other than image data claims at most
    // kMaxPngChunkBytes; checked before libpng sees the bytes, since it allocates the claimed
    // length of a text, EXIF or palette chunk before reading it. A walk that runs off the end of
    // the bytes stops there: a truncated file is the decoder's to report.
    static bool pngChunksWithinLimit(const uint8_t* data, size_t size);
};

} // namespace svg
