// Pictures and PDF pages as media: viewport fitting, EXIF orientation, viewport fill, the stock
// picture for a failed load, and the boxes the renderer skips hidden content by.
#include "device/svglib/graphics/BitmapMedia.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/ViewPort.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

// The box a picture that failed to load is laid out with.
constexpr float kFailedWidth = 300;
constexpr float kFailedHeight = 225;
// A picture drawn larger than it was decoded is decoded again at least this much larger on each
// side: a zoom decodes a JPEG at most four times (1/8, 1/4, 1/2, whole), not at every frame.
constexpr int32_t kGrowthFactor = 2;

// Casting a double outside the int32_t range is undefined, so the value is held within plus or
// minus 2^30 first. NaN is the one value unequal to itself; std::clamp would let it through to the
// cast, so it becomes 0 here.
int32_t toDevice(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, -1073741824.0, 1073741824.0));
}

void boxOf(const Matrix& m, float w, float h, float& x0, float& y0, float& x1, float& y1)
{
    m.boundingBoxOfRect(0, 0, w, h, &x0, &y0, &x1, &y1);
}

} // namespace

// ---- BitmapMedia -------------------------------------------------------------------------------

void BitmapMedia::setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                                     const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX,
                                     float regY, Fit fit)
{
    m_fX = x;
    m_fY = y;
    m_fWidth = width;
    m_fHeight = height;
    m_strAspect = aspect;
    m_oFill = fill;
    m_fFillOpacity = fillOpacity;
    m_eAlign = align;
    m_fRegX = regX;
    m_fRegY = regY;
    m_eFit = fit;
}

// Not const because the aspect branch stores its overflow result in m_bClip. Callers that clip
// therefore have to compute their transform first and read m_bClip afterwards; the alignment
// branch and the early return do not write the field.
Matrix BitmapMedia::viewportTransform(float w, float h, const Matrix& base)
{
    Matrix out = base;
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    // Content without an area gets the base matrix unchanged, which also keeps a zero size out of
    // the fitting code.
    if (!(w > 0) || !(h > 0))
        return out;
    if (m_eAlign != AlignNone) {
        ViewPort::computeViewportTransform(0, 0, w, h, base, m_fX, m_fY, m_fWidth, m_fHeight, m_eAlign, m_fRegX,
                                           m_fRegY, m_eFit, out);
        return out;
    }
    bool overflow = false;
    ViewPort::computeViewportTransform(0, 0, w, h, base, m_fX, m_fY, m_fWidth, m_fHeight, m_strAspect.c_str(), out,
                                       overflow);
    m_bClip = overflow;
    return out;
}

Region BitmapMedia::viewportDeviceBox(const Matrix& ctm) const
{
    float ax, ay, bx, by;
    ctm.apply(m_fX, m_fY, &ax, &ay);
    ctm.apply(m_fX + m_fWidth, m_fY + m_fHeight, &bx, &by);
    return Region{toDevice(std::floor(std::min(ax, bx))), toDevice(std::floor(std::min(ay, by))),
                  toDevice(std::ceil(std::max(ax, bx))), toDevice(std::ceil(std::max(ay, by)))};
}

void BitmapMedia::fillViewport(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const vector<Region>& regions,
                               Container* container)
{
    if (!ctx || m_oFill.kind == PaintSpec::KindNone)
        return;
    // The paint is resolved anew at each call, against the container and the time given. The
    // factor starts at 1 and is handed to set() by address; whatever it holds afterwards scales
    // the fill opacity.
    PaintServer server;
    float factor = 1;
    server.set(m_oFill, container, time, nullptr, &factor);
    ctx->fillViewPort(m_fX, m_fY, m_fWidth, m_fHeight, ctm, server, m_fFillOpacity * factor, regions, label());
}

// Relies on m_bClip from the latest viewportTransform call, so the transform for the same matrix
// has to be computed before this.
void BitmapMedia::clipToViewport(const Matrix& ctm, float& x0, float& y0, float& x1, float& y1) const
{
    if (!m_bClip)
        return;
    const Region v = viewportDeviceBox(ctm);
    x0 = std::max(x0, static_cast<float>(v.x0));
    y0 = std::max(y0, static_cast<float>(v.y0));
    // The outer max keeps the box from turning inside out when the content lies beside the
    // viewport. With content from 150 to 200 and a viewport from 0 to 100, x0 stays 150 and x1
    // becomes max(150, 100) = 150, an empty box.
    x1 = std::max(x0, std::min(x1, static_cast<float>(v.x1)));
    y1 = std::max(y0, std::min(y1, static_cast<float>(v.y1)));
}

// ---- ImageMedia --------------------------------------------------------------------------------

ImageMedia::ImageMedia(Container* container, const std::shared_ptr<ResAc>& resource, const std::string& mimeType)
    : BitmapMedia(MediaPlayer::MEDIA_PICTURE, container), m_pResource(resource), m_strMimeType(mimeType)
{
}

void ImageMedia::prepare(PaintCtx* ctx, const Matrix& ctm)
{
    // A missing context or resource returns without setting m_bLoadFailed, so a later call with a
    // context can still decode. A recorded failure returns as well, which keeps a broken picture
    // from being decoded at every paint.
    if (getSurface() || m_bLoadFailed || !m_pResource || !ctx)
        return;
    // A fresh decode starts with a clean slate: after clearAllCache the picture may grow again
    // even if an earlier growth was refused.
    m_bGrowRefused = false;
    // The drawn size depends on the stored size and orientation, which arrive as the callback's
    // arguments, so it is computed through a callback and not passed in. The lambda holds ctm by
    // reference and is valid only while this call runs.
    setData(m_pContainer, ctx, m_pResource, m_strMimeType,
            [this, &ctm](int32_t w, int32_t h, uint16_t o, double& dw, double& dh) { drawnSize(ctm, w, h, o, dw, dh); });
    if (!getSurface())
        m_bLoadFailed = true;
}

// The length of each matrix column is the scale along one stored side, whatever the rotation. A
// stored width of 4000 under a column of length 0.5 is drawn 2000 pixels wide. Because placement()
// includes the EXIF turn, width and height here mean the stored sides, not the laid-out ones.
void ImageMedia::drawnSize(const Matrix& ctm, int32_t width, int32_t height, uint16_t orientation,
                           double& drawnWidth, double& drawnHeight)
{
    const Matrix t = placement(ctm, static_cast<float>(width), static_cast<float>(height), orientation);
    drawnWidth = std::hypot(double(t.a), double(t.b)) * width;
    drawnHeight = std::hypot(double(t.c), double(t.d)) * height;
}

void ImageMedia::growFor(PaintCtx* ctx, const Matrix& ctm)
{
    if (!getSurface() || !isReduced() || m_bGrowRefused || !m_pResource)
        return;
    double dw = 0, dh = 0;
    drawnSize(ctm, getWidth(), getHeight(), getOrientation(), dw, dh);
    const int32_t decW = getDecodedWidth(), decH = getDecodedHeight();
    const int32_t needW = pixelsNeeded(dw, getWidth()), needH = pixelsNeeded(dh, getHeight());
    // The present decode is enough only when it covers both sides; a shortage on one side is
    // reason to decode again.
    if (needW <= decW && needH <= decH)
        return;
    // Asks for the larger of the need and twice the present decode, but no more than the stored
    // size. For a picture of 4000 x 3000 decoded at 1000 x 750 and needed at 1200 x 900, the
    // request is 2000 x 1500, so a slow zoom does not decode again for each few pixels.
    const int32_t minW = std::min(getWidth(), std::max(needW, kGrowthFactor * decW));
    const int32_t minH = std::min(getHeight(), std::max(needH, kGrowthFactor * decH));
    // The refusal is remembered because this runs at every paint; without it a growth that cannot
    // succeed would be tried again each frame.
    if (!grow(m_pContainer, ctx, m_pResource, minW, minH))
        m_bGrowRefused = true;
}

void ImageMedia::orientedSize(float& w, float& h) const
{
    if (getSurface()) {
        w = static_cast<float>(getWidth());
        h = static_cast<float>(getHeight());
        if (getOrientation() >= 5 && getOrientation() <= 8)
            std::swap(w, h);
    } else if (m_bLoadFailed) {
        w = kFailedWidth;
        h = kFailedHeight;
    } else {
        // A zero size makes viewportTransform return its base matrix, so asking before the load is
        // harmless.
        w = h = 0;
    }
}

Matrix ImageMedia::pictureTransform(const Matrix& base, const Pixbuf* picture)
{
    float w, h;
    // Another picture is fitted by its own size without EXIF steps, since the orientation held
    // here describes this picture's data only.
    if (picture && picture != this) {
        w = static_cast<float>(picture->getWidth());
        h = static_cast<float>(picture->getHeight());
        return viewportTransform(w, h, base);
    }
    if (!getSurface()) {
        orientedSize(w, h);
        return viewportTransform(w, h, base);
    }
    return placement(base, static_cast<float>(getWidth()), static_cast<float>(getHeight()), getOrientation());
}

Matrix ImageMedia::placement(const Matrix& base, float sw, float sh, uint16_t o)
{
    const bool turned = o >= 5 && o <= 8;
    // The fit is computed on the size as seen, so a stored 400 x 300 picture with orientation 6 is
    // fitted as 300 x 400.
    const float w = turned ? sh : sw, h = turned ? sw : sh;
    Matrix m = viewportTransform(w, h, base);
    if (o < 2 || o > 8)
        return m;
    const Matrix flipX(-1, 0, 0, 1, 0, 0), flipY(1, 0, 0, -1, 0, 0);
    // Matrix products apply from the right: the stored centre moves to the origin, the turn or
    // mirror happens there, and this step moves the origin to the centre of the laid-out box. For
    // stored 400 x 300 turned to 300 x 400, the point (200, 150) goes to (0, 0) and then to (150,
    // 200). Using the same size for both shifts would displace a turned picture.
    m = m * Matrix(1, 0, 0, 1, w / 2, h / 2);
    switch (o) {
    case 2:
        m = m * flipX;
        break;
    case 3:
        m = m * Matrix::rotation(180);
        break;
    case 4:
        m = m * flipY;
        break;
    case 5:
        // The quarter turn applies first and the mirror second. Mirroring before turning would
        // give the result of orientation 7 instead, and the reverse holds there.
        m = m * flipX * Matrix::rotation(90);
        break;
    case 6:
        m = m * Matrix::rotation(90);
        break;
    case 7:
        m = m * flipX * Matrix::rotation(270);
        break;
    case 8:
        m = m * Matrix::rotation(270);
        break;
    default:
        break;
    }
    return m * Matrix(1, 0, 0, 1, -sw / 2, -sh / 2);
}

void ImageMedia::renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix&, float opacity,
                          const vector<Region>& regions, Container* container, float, SoundAlign)
{
    fillViewport(time, ctx, ctm, regions, container);
    if (!ctx)
        return;
    // The decode comes before the growth test, which does nothing without a surface. Both come
    // before the transform, which needs the size and orientation that the decode supplies.
    prepare(ctx, ctm);
    growFor(ctx, ctm);
    Pixbuf* picture = this;
    if (!getSurface()) {
        // The factory's cached picture is fetched at each paint: clearing the factory frees it.
        TopLevel* root = m_pContainer ? m_pContainer->topLevel() : nullptr;
        PixbufFactory* stock = root ? root->stockPictures() : nullptr;
        if (!stock || !(m_bLoadFailed || !m_pResource))
            return;
        picture = stock->getStockPixbuf(ctx, PixbufFactory::ImageNotFound, true);
        if (!picture || !picture->getSurface())
            return;
    }
    // Has to precede the test of m_bClip, because computing the transform is what updates that
    // field for this picture and matrix.
    const Matrix t = pictureTransform(ctm, picture);
    if (m_bClip) {
        ctx->pushAndClipToViewbox(viewportDeviceBox(ctm), regions);
        picture->paint(ctx, t, opacity, regions);
        ctx->pop();
    } else {
        picture->paint(ctx, t, opacity, regions);
    }
}

void ImageMedia::clearAllCache(PaintCtx*)
{
    // m_bLoadFailed is left alone. A picture that had decoded is decoded again by prepare() at the
    // next paint or box query, for the matrix in use then.
    clear();
}

bool ImageMedia::getMediaBoundingBox(const Matrix& ctm, float& x0, float& y0, float& x1, float& y1, bool& opaque,
                                     PaintCtx* ctx, Container*)
{
    // A visible fill covers the whole viewport, so the picture's own box would be too small an
    // answer.
    if (m_oFill.kind != PaintSpec::KindNone && m_fFillOpacity > 0)
        return false;
    if (!getSurface() && !m_bLoadFailed) {
        if (!ctx || !m_pResource)
            return false;
        // Measuring may decode the picture. Afterwards there is either a surface or a recorded
        // failure, so orientedSize does not report the zero size of an unloaded picture.
        prepare(ctx, ctm);
    }
    float w, h;
    orientedSize(w, h);
    // The EXIF steps can be left out here: they turn or mirror the picture within its laid-out box
    // and do not change the box itself.
    const Matrix v = viewportTransform(w, h, ctm);
    boxOf(v, w, h, x0, y0, x1, y1);
    clipToViewport(ctm, x0, y0, x1, y1);
    opaque = getSurface() && !hasAlpha();
    return true;
}

// ---- PDFMedia ----------------------------------------------------------------------------------

PDFMedia::PDFMedia(Container* container, const std::shared_ptr<ResAc>& resource, int32_t pageIndex)
    : BitmapMedia(MediaPlayer::MEDIA_PDF_PAGE, container), m_pResource(resource), m_nPageIndex(pageIndex)
{
}

PDFMedia::~PDFMedia()
{
    // Released in the reverse of the order they were made: the scaled page comes from the page,
    // the page from the reader, and the reader from the resource.
    m_pScaledPage.reset();
    m_pPage.reset();
    m_pReader.reset();
    m_pResource.reset();
}

void PDFMedia::open(PaintCtx* ctx)
{
    // A reader that was created but did not load is kept, so the document is not opened again at
    // each paint; only a null reader is tried again.
    if (m_pReader || !ctx || !ctx->getDevice() || !m_pResource)
        return;
    m_pReader = ctx->getDevice()->createPDFReader(m_pResource);
    if (m_pReader && *m_pReader)
        m_pPage = m_pReader->makePage(m_nPageIndex);
}

void PDFMedia::renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm,
                        float opacity, const vector<Region>& regions, Container* container, float, SoundAlign)
{
    fillViewport(time, ctx, ctm, regions, container);
    if (!ctx)
        return;
    open(ctx);
    if (!m_pPage || m_pPage->m_bFailed)
        return;
    const float pw = m_pPage->m_fWidth, ph = m_pPage->m_fHeight;
    const Matrix s = viewportTransform(pw, ph, staticCtm);
    // Computed after the static transform so that m_bClip ends up describing ctm, the matrix the
    // page is actually painted with.
    const Matrix m = viewportTransform(pw, ph, ctm);
    const bool clip = m_bClip;
    if (clip)
        ctx->pushAndClipToViewbox(viewportDeviceBox(ctm), regions);
    // Rasterised by the static transform: an animated zoom or move reuses the raster.
    const float sx = std::hypot(s.a, s.b), sy = std::hypot(s.c, s.d);
    // The raster is remade only when a static scale differs exactly from the one it was made for.
    // A change of position or rotation alone keeps the column lengths and so needs no new raster.
    if (!m_pScaledPage || m_pScaledPage->scaleX() != sx || m_pScaledPage->scaleY() != sy)
        m_pScaledPage = m_pReader->makeScaledPage(m_pPage, sx, sy);
    if (m_pScaledPage && !m_pScaledPage->failed())
        ctx->paintPDFPage(m_pScaledPage, m, opacity, regions);
    if (clip)
        ctx->pop();
}

void PDFMedia::clearAllCache(PaintCtx* ctx)
{
    if (m_pScaledPage)
        m_pScaledPage->clearAllCache(ctx);
}

bool PDFMedia::getMediaBoundingBox(const Matrix& ctm, float& x0, float& y0, float& x1, float& y1, bool& opaque,
                                   PaintCtx* ctx, Container*)
{
    if (!m_pReader) {
        // Without a context the page cannot be opened and its size is unknown, so the caller has
        // to take the whole viewport.
        if (!ctx)
            return false;
        open(ctx);
    }
    if (!m_pPage || m_pPage->m_bFailed)
        return false;
    if (m_oFill.kind != PaintSpec::KindNone && m_fFillOpacity > 0)
        return false;
    const float pw = m_pPage->m_fWidth, ph = m_pPage->m_fHeight;
    const Matrix v = viewportTransform(pw, ph, ctm);
    boxOf(v, pw, ph, x0, y0, x1, y1);
    clipToViewport(ctm, x0, y0, x1, y1);
    opaque = !m_pPage->m_bTransparent;
    return true;
}

} // namespace svg
