#include "device/svglib/kernels/internal/TransferTables.h"

#include <cmath>
#include <mutex>

namespace svg::kernels_internal {

namespace {

// The inverse EOTFs in single precision. sRGB (H.273 transfer 13).
float srgbEncode(float x)
{
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// HLG (transfer 18) with the scene scale 83.333336 and gain 1: x = 1 encodes to 0.5, x = 12 to 1.
float hlgEncode(float x)
{
    const float e = 83.333336f * x;
    if (e <= 83.333336f)
        return std::sqrt(0.012f * e) * 0.5f;
    return 0.17883277f * std::log(0.012f * e - 0.28466892f) + 0.5599107f;
}

// PQ (transfer 16, SMPTE ST 2084) with 1.0 at 200 cd/m²: x = 50 is 10,000 cd/m².
float pqEncode(float x)
{
    const float y = x * 200.0f / 10000.0f;
    const float p = std::pow(y, 0.1593017578125f);
    return std::pow((18.8515625f * p + 0.8359375f) / (18.6875f * p + 1.0f), 78.84375f);
}

template <typename T, unsigned N> struct Table {
    T entries[N];
};

// Codes round to the nearest: truncating put every code up to one below its value (sRGB 0.5 is
// 187.5, not 187; full scale in single precision, 0.99999994, would not reach the top code).
uint16_t tenBits(float code)
{
    const float v = 1023.0f * code + 0.5f;
    return static_cast<uint16_t>(v >= 1023.0f ? 1023 : v > 0.0f ? static_cast<int>(v) : 0);
}

} // namespace

const uint8_t* srgbCodes()
{
    static Table<uint8_t, kSRGBEntries> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (unsigned i = 0; i < kSRGBEntries; ++i) {
            const float v = 255.0f * srgbEncode(static_cast<float>(i) * (1.0f / 4095.0f)) + 0.5f;
            table.entries[i] = static_cast<uint8_t>(v >= 255.0f ? 255 : v > 0.0f ? static_cast<int>(v) : 0);
        }
    });
    return table.entries;
}

const uint16_t* hlgCodes()
{
    static Table<uint16_t, kHLGEntries> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (unsigned i = 0; i < kHLGEntries; ++i) {
            const float t = static_cast<float>(i) * 0.00042291559f;
            table.entries[i] = tenBits(hlgEncode(t * t));
        }
    });
    return table.entries;
}

const uint16_t* pqCodes()
{
    static Table<uint16_t, kPQEntries> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (unsigned i = 0; i < kPQEntries; ++i) {
            const float t = static_cast<float>(i) * 0.00043161007f;
            table.entries[i] = tenBits(pqEncode(t * t));
        }
    });
    return table.entries;
}

} // namespace svg::kernels_internal
