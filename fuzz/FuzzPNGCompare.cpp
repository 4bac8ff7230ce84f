// Fuzzes the file output's comparison of a stored PNG with a frame: the input is the stored
// file, compared with a 4 × 3 frame, and with a frame of the size the file claims (up to 64 × 64)
// so that the pixel rows are read too.
#include "device/svgrender/internal/PNGCompare.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

uint32_t bigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void compareWith(const uint8_t* data, size_t size, uint32_t w, uint32_t h)
{
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f)
        return;
    const uint32_t stride = w * 4 + 12;
    std::vector<unsigned char> frame(size_t(stride) * h + 1, 0x5a);
    const char* error = nullptr;
    const PNGComparison c = comparePNG(f, frame.data(), w, h, stride, error);
    std::fclose(f);
    if (c.completed == (error != nullptr))
        std::abort(); // a failure always says why, a success never
    if (c.completed && c.status == PNGComparison::SizeMismatch && c.sum != -1)
        std::abort();
    if (c.completed && c.status != PNGComparison::SizeMismatch && c.sum < 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 256 * 1024)
        return 0;
    compareWith(data, size, 4, 3);
    // The header's size, when the input has one: signature, IHDR length and type, width, height.
    if (size >= 24) {
        const uint32_t w = bigEndian(data + 16), h = bigEndian(data + 20);
        if (w > 0 && h > 0 && w <= 64 && h <= 64)
            compareWith(data, size, w, h);
    }
    return 0;
}
