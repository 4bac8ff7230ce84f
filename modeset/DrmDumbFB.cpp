/*
 * Paints the mapped pixels of a DRM framebuffer and releases the mapping at the end. For each
 * axis, copy finds either a crop offset into the image or a black margin in the framebuffer, then
 * writes each row once, turning three-byte RGB into 32-bit pixels. Clearing and unmapping skip a
 * null mapping, while copy throws.
 */
#include "modeset/DrmDumbFB.h"

#include "modeset/ImageLoader.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

namespace modeset {

DrmDumbFB::DrmDumbFB(unsigned fbId, unsigned w, unsigned h, unsigned p, size_t s, void* map)
    : FrameBuffer(w, h), id(fbId), pitch(p), size(s), mapping(map)
{
}

DrmDumbFB::~DrmDumbFB()
{
    if (mapping)
        munmap(mapping, size);
}

std::string DrmDumbFB::handle() const
{
    return std::to_string(id);
}

void DrmDumbFB::clear()
{
    if (mapping)
        memset(mapping, 0, size);
}

void DrmDumbFB::copy(const ImageLoader& image)
{
    if (!mapping)
        throw std::logic_error("Process must be master to modify the framebuffer's content");
    if (!image.pixels)
        throw std::logic_error("DRM image must be loaded before copy to framebuffer");
    const size_t W = width, H = height, w = image.width, h = image.height;
    // On each axis either the crop or the margin is zero. A 2560 wide image on 1920 pixels starts
    // at srcX 320; a 1280 wide one gets left 320.
    size_t srcX, cols, left;
    if (W < w) {
        srcX = (w - W) / 2;
        cols = W;
        left = 0;
    } else {
        srcX = 0;
        cols = w;
        left = (W - w) / 2;
    }
    size_t srcY, rows, top;
    if (H < h) {
        srcY = (h - H) / 2;
        rows = H;
        top = 0;
    } else {
        srcY = 0;
        rows = h;
        top = (H - h) / 2;
    }
    auto* base = static_cast<uint8_t*>(mapping);
    for (size_t y = 0; y < H; ++y) {
        // Rows are pitch bytes apart, which may exceed width * 4.
        uint8_t* row = base + y * pitch;
        if (y < top || y >= top + rows) {
            memset(row, 0, pitch);
            continue;
        }
        auto* px = reinterpret_cast<uint32_t*>(row);
        const uint8_t* src = image.pixels.get() + ((srcY + y - top) * w + srcX) * 3;
        for (size_t x = 0; x < left; ++x)
            px[x] = 0;
        for (size_t x = 0; x < cols; ++x, src += 3)
            px[left + x] = uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
        for (size_t x = left + cols; x < W; ++x)
            px[x] = 0;
    }
}

} // namespace modeset
