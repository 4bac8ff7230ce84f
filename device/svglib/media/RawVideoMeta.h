// svg::RawVideoMeta: the layout of one frame in DMA-BUF memory (a DRM fourcc, four plane offsets
// and pitches in bytes, and the descriptor count of a raw stream header). Plain value; 40 bytes,
// host byte order, so that a raw stream header begins with exactly one.
#pragma once

#include <cstdint>

namespace svg {

struct RawVideoMeta {
    uint32_t fourcc = 0;
    uint32_t offsets[4] = {};
    uint32_t pitches[4] = {};
    uint32_t descriptors = 0;
};
static_assert(sizeof(RawVideoMeta) == 40, "a raw stream header begins with one RawVideoMeta");

} // namespace svg
