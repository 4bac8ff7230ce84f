// svg::EGLImageSurface: a GL surface over the textures of a frame imported as EGL images (one per
// plane); it destroys its images, in order, through the EGL device when it goes, then its
// textures with the GL surface (so its last reference goes on the GL thread, or through recycle).
#pragma once

#include "device/svglib/gpu/GLSurface.h"

#include <cstdint>
#include <vector>

namespace svg {

class EGLDevice;

class EGLImageSurface : public GLSurface {
public:
    // textures: as many as planes needs (3: three, 2: two, else one).
    EGLImageSurface(EGLDevice* device, const std::vector<void*>& images, const std::vector<unsigned>& textures,
                    uint8_t planes, int32_t primaries, int32_t transfer, int32_t matrix, uint8_t rangeAndDepth,
                    float luminance, int width, int height, int textureW, int textureH, bool bottomUp);
    ~EGLImageSurface() override;

    const std::vector<void*>& images() const { return m_aImages; }

private:
    EGLDevice* m_pEGLDevice;
    std::vector<void*> m_aImages;
};

} // namespace svg
