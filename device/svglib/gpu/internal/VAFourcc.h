// Four-character codes (DRM and VA formats) as the 32-bit little-endian words both use.
#pragma once

#include <cstdint>

namespace svg::gpu {

constexpr uint32_t fourcc(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

} // namespace svg::gpu
