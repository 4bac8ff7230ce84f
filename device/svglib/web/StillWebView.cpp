/*
 * Paints one stored picture through the surface calls of the paint context. The pixels wait in a
 * vector until the first render that has a device, which uploads them into a surface and frees the
 * vector. Later paints reuse that surface, and bytes and clearAllCache look at whether it exists
 * yet.
 */
#include "device/svglib/web/StillWebView.h"

#include "device/svglib/paint/HTMLSurface.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/ColorSpec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace svg {

StillWebView::StillWebView(int32_t width, int32_t height, std::vector<unsigned char> pixels, bool transparent)
    : m_nWidth(width), m_nHeight(height), m_vPixels(std::move(pixels)), m_bAlpha(transparent)
{
}

StillWebView::~StillWebView() = default;

size_t StillWebView::bytes() const
{
    // One term at a time counts: a 100×50 picture gives 20000 from the vector before the upload,
    // and 20000 from the surface after it, when the vector is empty.
    return m_vPixels.size() + (m_pSurface ? static_cast<size_t>(m_nWidth) * m_nHeight * 4 : 0);
}

bool StillWebView::drawsFast(int32_t width, int32_t height)
{
    // One pixel of difference per side is accepted: a 640×480 picture passes for 641×479, not for
    // 642×480.
    return std::abs(width - m_nWidth) <= 1 && std::abs(height - m_nHeight) <= 1;
}

void StillWebView::render(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& clips, float)
{
    if (!ctx || m_nWidth <= 0 || m_nHeight <= 0)
        return;
    if (!m_pSurface) {
        // The upload takes a bare pointer and a row length, so the vector must hold exactly width
        // × height × 4 bytes. Without a device the pixels are kept, and a later paint tries again.
        if (!ctx->getDevice() || m_vPixels.size() != static_cast<size_t>(m_nWidth) * m_nHeight * 4)
            return;
        m_pSurface = std::make_unique<HTMLSurface>(ctx->getDevice(), SurfaceARGB, m_nWidth, m_nHeight);
        m_pSurface->updateRect(m_vPixels.data(), m_nWidth * 4);
        // The surface holds the picture from here on: one copy, not two.
        std::vector<unsigned char>().swap(m_vPixels);
    }
    Surface::Ptr surface = m_pSurface->getSurface(ctx->getBackend());
    if (!surface)
        return;
    float x0, y0, x1, y1;
    transform.boundingBoxOfRect(0, 0, static_cast<float>(m_nWidth), static_cast<float>(m_nHeight), &x0, &y0, &x1,
                                &y1);
    const Region source{0, 0, m_nWidth, m_nHeight};
    // Under scaling, mirroring or quarter turns the bounding box is the picture's exact shape. At
    // other angles the box has corners outside the picture, which an opaque fill must not claim.
    const bool axisAligned = (transform.a == 0 && transform.d == 0) || (transform.b == 0 && transform.c == 0);
    if (opacity >= 1 && !m_bAlpha && axisAligned) {
        ctx->fillOpaqueSurfaceVirtual(static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)),
                                      static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)), surface,
                                      source, transform, clips, "HTML5");
        return;
    }
    // Rounding outward keeps partly covered edge pixels: 10.4 to 20.2 becomes 10 to 21 here, but
    // 10 to 20 in the opaque branch.
    ctx->fillSurfaceVirtual(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                            static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1)), surface, source,
                            transform, ColorSpec(), std::max(opacity, 0.0f), clips, "HTML5", nullptr);
}

void StillWebView::clearAllCache(PaintCtx* ctx)
{
    if (m_pSurface)
        m_pSurface->clearAllCache(ctx);
}

} // namespace svg
