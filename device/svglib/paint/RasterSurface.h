// svg::RasterSurface and svg::SoftRasterSurface: blocks of pixels in memory that producers
// write and back ends draw. The hand-out of back-end surfaces runs under the raster's mutex;
// writers and the render thread otherwise coordinate through their owners.
#pragma once

#include "device/svglib/paint/Surface.h"

#include <functional>
#include <mutex>

namespace svg {

enum RenderingMode : int32_t;

class RasterSurface {
public:
    enum Access : int32_t { AccessRead = 0, AccessWrite = 1, AccessReadWrite = 2 };

    RasterSurface(RenderingMode mode, SurfaceType type, int width, int height, unsigned flags);
    virtual ~RasterSurface() = default;
    RasterSurface(const RasterSurface&) = delete;
    RasterSurface& operator=(const RasterSurface&) = delete;

    // The pixel memory for the access; false and null pixels when there is none.
    virtual bool map(Access access, unsigned char*& pixels, int& stride) = 0;
    // Copies the source's pixels in; nothing when sizes or types differ.
    virtual void update(RasterSurface* source) = 0;
    virtual void resize(int width, int height) = 0;
    // A drawable surface of the pixels for that back end; null when incompatible.
    virtual Surface::Ptr getSurface(Backend backend) = 0;

    // "A8", "RGB24", "ARGB32", "RGB48" or "ARGB64".
    const char* surfaceName() const;
    // Bytes of one row's pixels: width, width × 4 or width × 8.
    int rowBytes() const;
    int bytesPerPixel() const;

    RenderingMode getRenderingMode() const { return m_eRenderingMode; }
    SurfaceType getType() const { return m_eType; }
    int getWidth() const { return m_nWidth; }
    int getHeight() const { return m_nHeight; }
    unsigned getFlags() const { return m_nFlags; }

protected:
    RenderingMode m_eRenderingMode;
    SurfaceType m_eType;
    int m_nWidth, m_nHeight;
    unsigned m_nFlags;
    std::mutex m_lock; // guards the hand-out of back-end surfaces
};

// Pixels in ordinary memory, 32-byte aligned, rows padded to a multiple of 32 bytes. A raster
// of kMappedBytes or more has pages of its own: they are given back to the system when it goes,
// and cost no memory until first written (a video's ring of buffers, say).
class SoftRasterSurface : public RasterSurface {
public:
    // From one 720p picture up. The heap keeps what it is given back for later requests: a video
    // that restarts makes its decoder's ring again (15 pictures of 8 MB at 1080p60) while the
    // previous ring is still on screen, and pieces of the freed rings stayed with the heap's
    // per-thread arenas (a looped 1080p video grew by 20-60 MB a loop).
    static constexpr int64_t kMappedBytes = int64_t(1280) * 720 * 4;

    // Makes the drawable of the Cairo class over shared pixel memory: rendering mode, type,
    // width, height, pixels, stride. Installed by the raster back end; without it the Cairo
    // class gets no surface.
    using BitmapMaker =
        std::function<Surface::Ptr(RenderingMode, SurfaceType, int, int, unsigned char*, int, bool colourA8)>;
    static void setBitmapMaker(BitmapMaker maker);

    SoftRasterSurface(RenderingMode mode, SurfaceType type, int width, int height, unsigned flags);
    ~SoftRasterSurface() override;

    bool map(Access access, unsigned char*& pixels, int& stride) override;
    void update(RasterSurface* source) override;
    void resize(int width, int height) override;
    Surface::Ptr getSurface(Backend backend) override;

    int getStride() const { return m_nStride; }

private:
    void freePixels();

    unsigned char* m_pPixels = nullptr; // owned; null when allocation failed
    size_t m_uMapped = 0;               // bytes mapped for m_pPixels; 0: from the heap
    int m_nStride = 0;
};

} // namespace svg
