// Decoding of the browser's screencast frames (base64 PNG or JPEG) into 32-bit premultiplied
// pixels in the raster surfaces' byte order (B, G, R, A). Bounded: a frame larger than
// kMaxFramePixels or wider or taller than kMaxFrameSide is refused before its pixels are made.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace svg::chromium {

inline constexpr int kMaxFrameSide = 8192;
inline constexpr int64_t kMaxFramePixels = 3840LL * 2160 * 2;

struct DecodedFrame {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels; // width * height * 4 bytes, rows without padding
};

// False with the reason for anything that is not a whole PNG or JPEG image within the bounds.
bool decodeFrameBytes(const unsigned char* data, size_t size, DecodedFrame& out, std::string& error);
bool decodeFrame(const std::string& base64, DecodedFrame& out, std::string& error);

// The frame resampled (bilinear, on the premultiplied pixels) to width by height; false, with
// the frame unchanged, for a size outside the bounds or an empty frame.
bool scaleFrame(DecodedFrame& frame, int width, int height);

} // namespace svg::chromium
