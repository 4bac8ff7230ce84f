// modeset::DrmDumbFB: a DRM framebuffer (XRGB8888) with its memory mapped when this process may
// write it. The destructor only unmaps; the framebuffer itself is removed by the device. One thread.
#pragma once

#include "modeset/FrameBuffer.h"

#include <cstddef>
#include <cstdint>

namespace modeset {

class ImageLoader;

class DrmDumbFB : public FrameBuffer {
public:
    DrmDumbFB(unsigned fbId, unsigned width, unsigned height, unsigned pitch, size_t size, void* mapping);
    ~DrmDumbFB() override;
    DrmDumbFB(const DrmDumbFB&) = delete;
    DrmDumbFB& operator=(const DrmDumbFB&) = delete;

    // The framebuffer id in decimal.
    std::string handle() const override;
    // Black; nothing without a mapping.
    void clear();
    // The loaded image centred: cropped around its centre when larger, black margins when smaller.
    void copy(const ImageLoader& image);

    uint32_t id;
    uint32_t pitch;
    size_t size;
    void* mapping; // null: read-only
};

} // namespace modeset
