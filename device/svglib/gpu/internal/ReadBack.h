// Read-back of GL framebuffers into memory: the GL format, stride and reported depth for a
// context, and the row conversions from GL's bottom-up rows to top-down rows. Pure functions
// of their arguments; any thread.
#pragma once

#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/DisplayInfo.h"

#include <cstdint>
#include <memory>

namespace svg {

struct ReadBackPlan {
    unsigned format = 0; // GL format and type of glReadPixels
    unsigned type = 0;
    int bytesPerPixel = 4;
    int bitsPerComponent = 8;
    int stride = 0;      // bytes, a multiple of 32; 0 when the size cannot be held
};

ReadBackPlan planReadBack(bool a8, RenderingMode mode, const DisplayInfo& display, bool eightBits, int width,
                          int height);

// Row stride for width pixels of bpp bytes, rounded up to 32 bytes; 0 past what a GL size
// (and the stride × height allocation) can hold.
int readBackStride(int width, int bpp, int height);

// Turns the read rows into what readPixels hands out; may replace the buffer (stride then
// changes). Null when a second buffer cannot be allocated.
std::unique_ptr<void, AlignedFree> convertReadBack(std::unique_ptr<void, AlignedFree> pixels, int& stride, int width,
                                                   int height, bool a8, RenderingMode mode, const DisplayInfo& display,
                                                   bool eightBits);

// 32-byte aligned, zero-filled; null on failure or overflow.
std::unique_ptr<void, AlignedFree> allocateReadBack(int stride, int height);

} // namespace svg
