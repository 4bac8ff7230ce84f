// The deferred surfaces over outside sources: a still picture decoded on the pool
// (svg::ImageSurface), a frame of a display-list video (svg::VideoFrameSurface), browser frames
// (svg::HTMLFrameSurface, svg::HTMLFrameSurface3D), a PDF page rendered on the pool
// (svg::PDFPageSurface) and a subtitle bitmap (svg::BitmapListSurface).
#pragma once

#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/media/VideoParams.h"
#include "device/svglib/paint/ListSurface.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace svg {

class BitmapSurface;
class HTMLSurface;
class HTMLSurface3D;
class ListVideoDecoder;
class Packet;
class ScaledPDFPage;
class VideoSurface;

class ImageSurface : public ListSurface {
public:
    // Keeps a copy of the packet (null: no picture).
    ImageSurface(QOVCodecType codec, const VideoParams& params, const Packet* packet, const std::string& label);
    ~ImageSurface() override;

    // Decodes on the spot when it was not prepared; null when no decoder can be made.
    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override;
    void prepare(PaintDevice* device) override;
    void upload(PaintDevice* device) override;

private:
    QOVCodecType m_eCodec;
    VideoParams m_oParams;
    std::unique_ptr<Packet> m_pPacket;
    std::string m_strLabel;
    std::unique_ptr<VideoSurface> m_pDecoder;
};

class VideoFrameSurface : public ListSurface {
public:
    VideoFrameSurface(SurfaceType type, int width, int height, const std::shared_ptr<ListVideoDecoder>& decoder,
                      uint64_t frame, const std::shared_ptr<VideoFrameSurface>& previous);
    ~VideoFrameSurface() override;

    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override;
    void prepare(PaintDevice* device) override;
    void upload(PaintDevice* device) override;

    const std::shared_ptr<ListVideoDecoder>& decoder() const { return m_pDecoder; }
    uint64_t frame() const { return m_nFrame; }
    // The previous frame of the same video, held only until this frame's render job may start.
    std::shared_ptr<VideoFrameSurface> previous() const;
    void dropPrevious();

private:
    std::shared_ptr<ListVideoDecoder> m_pDecoder;
    uint64_t m_nFrame;
    mutable std::mutex m_lock; // guards m_pPrevious
    std::shared_ptr<VideoFrameSurface> m_pPrevious;
};

// The surface object is its own lock: it guards the link to the HTML surface, which the HTML
// surface's destructor cuts while the render thread may be inside getOut.
class HTMLFrameSurface : public ListSurface, public std::mutex {
public:
    explicit HTMLFrameSurface(HTMLSurface* html);
    ~HTMLFrameSurface() override;

    // Fetches anew after update(), when nothing is cached or the cache does not serve the
    // target; after unlink the last cached surface.
    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override { return nullptr; }
    void unlink();
    // The content changed; browser paint thread or cache clearing.
    void update() { m_bUpdate.store(true); }

private:
    HTMLSurface* m_pHTML; // not owned; null after unlink
    std::shared_ptr<Surface> m_pCached;
    std::atomic<bool> m_bUpdate{false};
};

class HTMLFrameSurface3D : public ListSurface, public std::mutex {
public:
    explicit HTMLFrameSurface3D(HTMLSurface3D* html);
    ~HTMLFrameSurface3D() override;

    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override { return nullptr; }
    void unlink();

private:
    HTMLSurface3D* m_pHTML; // not owned; null after unlink
};

class PDFPageSurface : public ListSurface {
public:
    explicit PDFPageSurface(const std::shared_ptr<ScaledPDFPage>& page);
    ~PDFPageSurface() override;

    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override;
    void prepare(PaintDevice* device) override;
    void upload(PaintDevice* device) override;

    const std::shared_ptr<ScaledPDFPage>& page() const { return m_pPage; }

private:
    std::shared_ptr<ScaledPDFPage> m_pPage;
};

class BitmapListSurface : public ListSurface {
public:
    explicit BitmapListSurface(const BitmapSurface* bitmap);
    ~BitmapListSurface() override;

    // The cached surface when it serves the target's back end, else a new one.
    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override { return m_pRaster; }
    void upload(PaintDevice* device) override;
    void upload(Backend backend);
    // A device change: the cached surface goes.
    void clearAllCache(PaintCtx* ctx);

private:
    RasterSurface* m_pRaster;                       // owned through m_pRasterOwner
    std::shared_ptr<RasterSurface> m_pRasterOwner;  // a share of the bitmap's ownership
    std::mutex m_lock;                              // guards m_pCached
    std::shared_ptr<Surface> m_pCached;
};

} // namespace svg
