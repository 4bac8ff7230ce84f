// The audio decoders' converter set-up (libswresample). Any thread.
#pragma once

#include <cstdint>

struct SwrContext;

namespace svg {

// A converter from (input mask, libavutil sample format, rate) to (mix mask, planar float, the
// same rate); null when it cannot be made or initialised. The caller frees it (swr_free).
SwrContext* makeMixConverter(uint64_t inMask, int inFormat, uint32_t rate, uint64_t mixMask);

} // namespace svg
