// svg::GLSurface: a surface held in one to three GL textures of a GLDevice, which it owns and
// deletes (so its last reference must go on the GL thread, or through GLDevice::recycle).
// svg::GLRasterSurface and svg::GLRasterSurfacePBO: rasters that CPU writers fill and that the
// GL thread turns into a GLSurface on demand: a heap raster copied with glTexSubImage2D, or a
// mapped pixel-unpack buffer (streaming). Writers (map, resize) may run on any thread; the
// raster mutex orders them against the GL thread's getSurface.
#pragma once

#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/Surface3D.h"

#include <cstdint>
#include <memory>

namespace svg {

class GLDevice;

class GLSurface : public Surface3D {
public:
    GLSurface(GLDevice* device, unsigned texture0, SurfaceType type, int width, int height, int textureW,
              int textureH, bool bottomUp, unsigned texture1, uint8_t planeLayout, unsigned texture2,
              int32_t primaries, int32_t transfer, int32_t matrix, uint8_t rangeAndDepth, float luminance);
    ~GLSurface() override;
    GLSurface(const GLSurface&) = delete;
    GLSurface& operator=(const GLSurface&) = delete;

    GLDevice* device() const { return m_pDevice; }
    unsigned texture(int plane) const { return plane >= 0 && plane < 3 ? m_aTextures[plane] : 0; }
    bool bottomUp() const { return m_bBottomUp; }

private:
    GLDevice* m_pDevice;
    unsigned m_aTextures[3];
    bool m_bBottomUp;
};

// Bytes per pixel of a raster of the device: 1 for A8, 4 in sRGB or with flag 4, else 8.
int glRasterBytesPerPixel(RenderingMode mode, SurfaceType type, unsigned flags);

class GLRasterSurface : public SoftRasterSurface {
public:
    GLRasterSurface(GLDevice* device, SurfaceType type, int width, int height, unsigned flags);
    ~GLRasterSurface() override;

    bool map(Access access, unsigned char*& pixels, int& stride) override;
    void resize(int width, int height) override;
    // GL thread for back ends 9 and 13 (uploading when dirty); the software bitmap otherwise.
    Surface::Ptr getSurface(Backend backend) override;

private:
    void createGPU();
    void updateGPU();

    GLDevice* m_pDevice;
    std::shared_ptr<GLSurface> m_pSurface; // guarded by m_lock
    bool m_bDirty = true;                  // guarded by m_lock
};

class GLRasterSurfacePBO : public RasterSurface {
public:
    enum class UploadMode : unsigned { Stream = 0, Static = 1, Dynamic = 2 };

    GLRasterSurfacePBO(GLDevice* device, SurfaceType type, int width, int height, unsigned flags, UploadMode mode);
    ~GLRasterSurfacePBO() override;

    // Write access hands out the mapped buffer (or staging memory after an off-thread resize);
    // read access gives true and no pointer.
    bool map(Access access, unsigned char*& pixels, int& stride) override;
    // GL thread: a GPU copy of another streaming raster of this device.
    void update(RasterSurface* source) override;
    void resize(int width, int height) override;
    Surface::Ptr getSurface(Backend backend) override;

    int stride() const { return m_nStride; }
    unsigned pixelBuffer() const { return m_nPBO; }

private:
    void createPBO();
    bool upload();
    void createGPU();

    GLDevice* m_pDevice;
    std::shared_ptr<GLSurface> m_pSurface; // guarded by m_lock, like every field below
    UploadMode m_eMode;
    unsigned m_nPBO = 0;
    unsigned char* m_pMapped = nullptr;
    int m_nStride = 0;
    bool m_bDirty = false;
    unsigned char* m_pStaging = nullptr; // owned, 32-byte aligned
};

} // namespace svg
