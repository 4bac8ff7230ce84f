// Limits on outside input (mode settings, video-mode database lines, EDID bytes, boot images), in
// one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace modeset {

// Largest active size a mode settings file may ask for (DRM modes hold 16-bit sizes).
inline constexpr int64_t kMaxModeDimension = 65535;
// Mode settings held in memory: larger buffers are refused as unparsable.
inline constexpr size_t kMaxModeFileSize = 1 << 20;
// A video-mode database line longer than this is logged and skipped.
inline constexpr size_t kMaxModelineLength = 1024;
// EDID blocks accepted: the base block plus at most 255 extensions (the count is one byte).
inline constexpr size_t kMaxEdidBlocks = 256;
// Optimized video timings are computed up to these sizes and rates; beyond them the result is empty.
inline constexpr unsigned kMaxOvtDimension = 16384;
inline constexpr unsigned kMaxOvtRate = 1000;
// Boot images larger than a DRM framebuffer can be (either side) are refused before any pixel
// memory is taken.
inline constexpr size_t kMaxImageDimension = 16384;

} // namespace modeset
