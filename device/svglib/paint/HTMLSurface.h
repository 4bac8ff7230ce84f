// svg::HTMLSurfaceBase, svg::HTMLSurface, svg::HTMLSurface3D and svg::HTMLSurfaceGL: the
// surfaces that receive a browser's frames, in software rasters or as GPU buffers. The
// browser's paint thread writes (updateRect, resize) while the render thread draws
// (getSurface); every access is serialised by the surface's mutex. GPU objects are made in
// getSurface on the render thread; the browser thread only makes and destroys images.
#pragma once

#include "device/svglib/paint/Surface.h"

#include <memory>
#include <mutex>

namespace svg {

class HTMLFrameSurface;
class HTMLFrameSurface3D;
class PaintCtx;
class PaintDevice;
class RasterSurface;

class HTMLSurfaceBase {
public:
    HTMLSurfaceBase(SurfaceType type, int width, int height) : m_eType(type), m_nWidth(width), m_nHeight(height) {}
    virtual ~HTMLSurfaceBase() = default;
    HTMLSurfaceBase(const HTMLSurfaceBase&) = delete;
    HTMLSurfaceBase& operator=(const HTMLSurfaceBase&) = delete;

    virtual Surface::Ptr getSurface(Backend backend) = 0;
    virtual void clearAllCache(PaintCtx* ctx) = 0;
    virtual void resize(int width, int height) = 0;

    SurfaceType getType() const { return m_eType; }
    int getWidth() const { return m_nWidth; }
    int getHeight() const { return m_nHeight; }

protected:
    SurfaceType m_eType;
    int m_nWidth, m_nHeight;
};

// Frames painted in software into a streamed 8-bit raster of the device.
class HTMLSurface : public HTMLSurfaceBase {
public:
    HTMLSurface(PaintDevice* device, SurfaceType type, int width, int height);
    ~HTMLSurface() override;

    // The raster's surface; the display-list back end (12) gets the one deferred frame surface
    // that follows this surface's frames.
    Surface::Ptr getSurface(Backend backend) override;
    void clearAllCache(PaintCtx* ctx) override;
    void resize(int width, int height) override;
    // Browser thread: copies a frame of the surface's size (rows of width x 1 or 4 bytes).
    void updateRect(const unsigned char* pixels, int stride);

    RasterSurface* raster() const { return m_pRaster.get(); }

private:
    std::mutex m_lock; // guards m_pRaster, the size and m_pListSurface
    std::unique_ptr<RasterSurface> m_pRaster;
    std::shared_ptr<HTMLFrameSurface> m_pListSurface;
};

// What browser frames shared as GPU buffers need of the GL output device (back end 9), which
// implements it beside svg::PaintDevice.
class GLFrameDevice {
public:
    virtual ~GLFrameDevice() = default;
    // An image of the DMA-BUF descriptor handle (offset 0); null on failure. Any thread.
    virtual void* createImage(void* handle, unsigned format, int width, int height, int stride) = 0;
    virtual void destroyImage(void* image) = 0;
    // Render thread: the image bound to a new 2-D texture (unit 0 active for the binding, the
    // previous binding restored, linear filters) in a GL surface of the surface's size with the
    // image's size and flag, BT.709 primaries and sRGB transfer.
    virtual Surface::Ptr wrapImage(void* image, int width, int height, int imageWidth, int imageHeight, bool flag) = 0;
    // Render thread: takes a GL surface back for reuse.
    virtual void recycle(const Surface::Ptr& surface) = 0;
};

class HTMLSurface3D : public HTMLSurfaceBase {
public:
    HTMLSurface3D(int width, int height) : HTMLSurfaceBase(SurfaceRGB, width, height) {}

    // A new GPU frame surface for ctx's device; the caller owns it.
    static HTMLSurface3D* create(PaintCtx* ctx, int width, int height);

    void resize(int width, int height) override;
    // Browser thread: a new frame as a GPU buffer handle.
    virtual void updateRect(void* handle, unsigned format, int width, int height, int stride, bool flag) = 0;
    virtual void releaseHandle() = 0;

protected:
    std::mutex m_lock;          // guards everything below and the GL side of subclasses
    Surface::Ptr m_pGPUSurface; // the surface showing the current frame, or null
    std::shared_ptr<HTMLFrameSurface3D> m_pListSurface; // the display-list back end's, once asked
};

class HTMLSurfaceGL : public HTMLSurface3D {
public:
    // The GPU device is ctx's device when that is the GL device (back end 9); else none.
    HTMLSurfaceGL(PaintCtx* ctx, int width, int height);
    ~HTMLSurfaceGL() override;

    // Back ends 9 and 13: the frame's GL surface, made from a new image here; others log
    // "incompatible surface get" and get null; the display-list back end gets the one deferred
    // frame surface that follows this surface.
    Surface::Ptr getSurface(Backend backend) override;
    // A device change: GPU objects are given back and the new context's device adopted.
    void clearAllCache(PaintCtx* ctx) override;
    void updateRect(void* handle, unsigned format, int width, int height, int stride, bool flag) override;
    void releaseHandle() override;

private:
    void releaseLocked();

    GLFrameDevice* m_pDevice = nullptr; // not owned
    void* m_pImage = nullptr;           // owned; destroyed through the device
    int m_nImageWidth = 0, m_nImageHeight = 0;
    bool m_bFlag = false;
    bool m_bStale = false;
};

} // namespace svg
