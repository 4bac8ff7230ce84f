// The code tables of the HDR output conversions, each built on first use under a once-only
// guard and then only read. Built for the baseline (TransferTables.cpp): the AVX2 bodies call in.
#pragma once

#include <cstdint>

namespace svg::kernels_internal {

constexpr unsigned kSRGBEntries = 4096, kHLGEntries = 8192, kPQEntries = 16384;

const uint8_t* srgbCodes(); // entry i: 255 x sRGB(i / 4095) truncated; the last entry 255
const uint16_t* hlgCodes(); // entry i: 1023 x HLG((i c)^2) truncated, c = sqrt(12) / 8191
const uint16_t* pqCodes();  // entry i: 1023 x PQ((i c)^2) truncated, c = sqrt(50) / 16383

} // namespace svg::kernels_internal
