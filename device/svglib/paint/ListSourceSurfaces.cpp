/*
 * Links outside sources to the deferred-surface steps. Where a source can be made ahead, prepare
 * and upload do the slow work with only a device at hand, and getOut then asks the same source for
 * the surface that suits the target. Browser frames skip those steps and fetch at replay, through
 * a raw pointer that unlink cuts under the lock getOut holds. Pixels stay with the wrapped
 * decoder, page or raster; only the browser and bitmap classes cache a surface here.
 */
#include "device/svglib/paint/ListSourceSurfaces.h"

#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/BitmapSurface.h"
#include "device/svglib/paint/HTMLSurface.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/VideoSurface.h"

namespace svg {

namespace {

// Alpha depends on colorsEncoding alone, not on the codec: 6 or 8 gives SurfaceARGB, while 1, for
// example, gives SurfaceRGB.
SurfaceType videoSurfaceType(const VideoParams& params)
{
    return params.colorsEncoding == 6 || params.colorsEncoding == 8 ? SurfaceARGB : SurfaceRGB;
}

} // namespace

// ---- still pictures ---------------------------------------------------------------------------

ImageSurface::ImageSurface(QOVCodecType codec, const VideoParams& params, const Packet* packet,
                           const std::string& label)
    : ListSurface(TypeImage, videoSurfaceType(params), static_cast<int>(params.width), static_cast<int>(params.height)),
      m_eCodec(codec), m_oParams(params), m_pPacket(packet ? packet->dup() : nullptr), m_strLabel(label)
{
}

ImageSurface::~ImageSurface() = default;

void ImageSurface::prepare(PaintDevice* device)
{
    // A still needs no frame rate (0/0), no extra data and one buffer. Its only picture has
    // position 0, the position used in every decoder call of this class. A second prepare replaces
    // the decoder and decodes again.
    m_pDecoder.reset(device->createVideoSurface(m_eCodec, m_oParams, 0, 0, nullptr, 0, m_strLabel, 1, false, false));
    if (m_pDecoder && m_pPacket)
        m_pDecoder->setData(m_pPacket.get(), 0, 0);
}

void ImageSurface::upload(PaintDevice* device)
{
    // The returned surface is not kept here; getOut asks the decoder for it again.
    if (m_pDecoder)
        m_pDecoder->getSurface(device->getBackend(), 0);
}

std::shared_ptr<Surface> ImageSurface::getOut(PaintCtx* target)
{
    // Without an earlier prepare the decoding runs here, on the replaying thread. If no decoder
    // could be made the pointer stays null, so the next getOut tries again.
    if (!m_pDecoder && target->getDevice())
        prepare(target->getDevice());
    return m_pDecoder ? m_pDecoder->getSurface(targetBackend(target), 0) : nullptr;
}

RasterSurface* ImageSurface::getRasterOut()
{
    // Does not decode by itself: null until prepare has made a decoder.
    return m_pDecoder ? m_pDecoder->getRasterOut(0) : nullptr;
}

// ---- video frames -----------------------------------------------------------------------------

VideoFrameSurface::VideoFrameSurface(SurfaceType type, int w, int h, const std::shared_ptr<ListVideoDecoder>& decoder,
                                     uint64_t frame, const std::shared_ptr<VideoFrameSurface>& previous)
    : ListSurface(TypeVideoFrame, type, w, h), m_pDecoder(decoder), m_nFrame(frame), m_pPrevious(previous)
{
}

VideoFrameSurface::~VideoFrameSurface() = default;

std::shared_ptr<VideoFrameSurface> VideoFrameSurface::previous() const
{
    // Returns a share taken under the lock, so the caller's frame stays alive even if dropPrevious
    // runs right after.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pPrevious;
}

void VideoFrameSurface::dropPrevious()
{
    // Declared outside the locked block so that the last share is released after unlocking.
    // Destroying that frame may release its own previous frame in turn, and none of that should
    // run under m_lock.
    std::shared_ptr<VideoFrameSurface> gone;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        gone.swap(m_pPrevious);
    }
}

void VideoFrameSurface::prepare(PaintDevice* device)
{
    // Feeds queued packets up to this frame's position. The result is not needed: the later
    // getSurface call deals with a frame that was not reached.
    m_pDecoder->decode(device, m_nFrame);
    const Backend b = device->getBackend();
    // For back end values 3 and 6 the surface is made in the same call, right after decoding; for
    // others it is left to upload or getOut.
    if (b == 3 || b == 6)
        upload(device);
}

void VideoFrameSurface::upload(PaintDevice* device)
{
    m_pDecoder->getSurface(m_nFrame, device->getBackend());
}

std::shared_ptr<Surface> VideoFrameSurface::getOut(PaintCtx* target)
{
    // May block until the worker has decoded this position; see ListVideoDecoder::waitFor.
    return m_pDecoder->getSurface(m_nFrame, targetBackend(target));
}

RasterSurface* VideoFrameSurface::getRasterOut()
{
    return m_pDecoder->getRasterOut(m_nFrame);
}

// ---- browser frames ---------------------------------------------------------------------------

HTMLFrameSurface::HTMLFrameSurface(HTMLSurface* html)
    : ListSurface(TypeHTMLFrame, html->getType(), html->getWidth(), html->getHeight()), m_pHTML(html)
{
}

HTMLFrameSurface::~HTMLFrameSurface() = default;

std::shared_ptr<Surface> HTMLFrameSurface::getOut(PaintCtx* target)
{
    // The flag is cleared before the fetch, not after: an update() that arrives during the fetch
    // sets it again, and the next getOut fetches once more.
    const bool updated = m_bUpdate.exchange(false);
    const Backend b = target->getBackend();
    std::lock_guard<std::mutex> guard(*this);
    if ((updated || !m_pCached || !serves(m_pCached->backend, b)) && m_pHTML)
        m_pCached = m_pHTML->getSurface(b);
    return m_pCached;
}

void HTMLFrameSurface::unlink()
{
    // Waits for a getOut in progress, so once this returns the HTML surface is no longer used from
    // here. m_pCached is kept as the last picture.
    std::lock_guard<std::mutex> guard(*this);
    m_pHTML = nullptr;
}

HTMLFrameSurface3D::HTMLFrameSurface3D(HTMLSurface3D* html)
    : ListSurface(TypeHTMLFrame, html->getType(), html->getWidth(), html->getHeight()), m_pHTML(html)
{
}

HTMLFrameSurface3D::~HTMLFrameSurface3D() = default;

std::shared_ptr<Surface> HTMLFrameSurface3D::getOut(PaintCtx* target)
{
    // Nothing is cached in this class: each call fetches under the lock, and after unlink the
    // result is null.
    std::lock_guard<std::mutex> guard(*this);
    return m_pHTML ? m_pHTML->getSurface(target->getBackend()) : nullptr;
}

void HTMLFrameSurface3D::unlink()
{
    std::lock_guard<std::mutex> guard(*this);
    m_pHTML = nullptr;
}

// ---- PDF pages ----------------------------------------------------------------------------------

PDFPageSurface::PDFPageSurface(const std::shared_ptr<ScaledPDFPage>& page)
    : ListSurface(TypePDFPage, page->page() && page->page()->m_bTransparent ? SurfaceARGB : SurfaceRGB,
                  page->pixelWidth(), page->pixelHeight()),
      m_pPage(page)
{
}

PDFPageSurface::~PDFPageSurface() = default;

void PDFPageSurface::prepare(PaintDevice* device)
{
    m_pPage->render(device);
}

void PDFPageSurface::upload(PaintDevice* device)
{
    m_pPage->getSurfaceOut(device->getBackend());
}

std::shared_ptr<Surface> PDFPageSurface::getOut(PaintCtx* target)
{
    // Called here as well as in prepare, so a page that was not prepared still gets its pixels.
    m_pPage->render(target->getDevice());
    return m_pPage->getSurfaceOut(targetBackend(target));
}

RasterSurface* PDFPageSurface::getRasterOut()
{
    return m_pPage->getRasterOut();
}

// ---- subtitle bitmaps ---------------------------------------------------------------------------

BitmapListSurface::BitmapListSurface(const BitmapSurface* bitmap)
    : ListSurface(TypeBitmap, bitmap->raster() ? bitmap->raster()->getType() : SurfaceARGB,
                  bitmap->raster() ? bitmap->raster()->getWidth() : 0,
                  bitmap->raster() ? bitmap->raster()->getHeight() : 0),
      m_pRaster(bitmap->raster()), m_pRasterOwner(bitmap->rasterOwner())
{
}

BitmapListSurface::~BitmapListSurface() = default;

void BitmapListSurface::upload(Backend b)
{
    // Held during the conversion too, so a pool upload and a getOut at the same moment do not both
    // convert. One surface is kept; a request it does not serve replaces it.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pCached && serves(m_pCached->backend, b))
        return;
    m_pCached = m_pRaster ? m_pRaster->getSurface(b) : nullptr;
}

void BitmapListSurface::upload(PaintDevice* device)
{
    upload(device->getBackend());
}

std::shared_ptr<Surface> BitmapListSurface::getOut(PaintCtx* target)
{
    // Must come before the guard below: upload takes m_lock itself, and std::mutex cannot be
    // locked twice by one thread.
    upload(target->getBackend());
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pCached;
}

void BitmapListSurface::clearAllCache(PaintCtx*)
{
    // Drops only this object's share; surfaces already handed out live on, and the next getOut
    // converts the raster again.
    std::lock_guard<std::mutex> guard(m_lock);
    m_pCached.reset();
}

} // namespace svg
