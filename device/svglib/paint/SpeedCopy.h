// Row helpers over raw pixel rows (strides in bytes): plain and palette copies, vertical flips.
// Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>

namespace svg {

// Copies rows of rowBytes. Rows above 64 bytes between 16-byte aligned destinations go in
// 16-byte blocks; the last row of an unaligned source is copied exactly, so no source byte past
// it is read.
void speed_copy_2d(const unsigned char* src, int srcStride, unsigned char* dst, int dstStride, int rowBytes, int rows);
// Each destination pixel is the palette entry of its index byte.
void speed_copy_2d_with_palette(int width, int height, const unsigned char* indices, int indexStride, uint32_t* dst,
                                int dstStride, const uint32_t* palette);
// In place: flips vertically and swaps the first and third byte of every 4-byte pixel.
void speed_glreverse_ABGR32_to_ARGB32(unsigned char* buffer, int stride, int width, int height);
// In place: flips 8-byte pixels vertically.
void speed_glreverse_ABGR64(unsigned char* buffer, int stride, int width, int height);
// In place: flips one-byte pixels vertically.
void speed_glreverse_A8(unsigned char* buffer, int stride, int width, int height);

} // namespace svg
