/*
 * Paints a medium once into an off-screen raster context and serves later paints from those
 * pixels. take() makes the checks and that one paint, then hands the filled context to the
 * constructor, which charges its bytes to the budget shared with the other snapshots. release()
 * returns them, whether reached from the destructor or from clearAllCache(), and renderAt() paints
 * nothing afterwards.
 */
#include "device/svglib/smil/SnapshotMedia.h"

#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/smil/ClockValue.h"

#include <exception>

namespace svg {

std::unique_ptr<SnapshotMedia> SnapshotMedia::take(MediaPlayer::Media& medium, int64_t time, PaintCtx* frame,
                                                   const Matrix& ctm, const Region& box, Container* container,
                                                   const Budget& budget)
{
    if (!frame || !budget)
        return nullptr;
    const Region area = box.intersect(
        Region{frame->getX(), frame->getY(), frame->getX() + frame->getWidth(), frame->getY() + frame->getHeight()});
    if (area.isEmpty())
        return nullptr;
    // Widened before multiplying, so the product is formed in size_t. A 1920 x 1080 area gives
    // 8,294,400 bytes; eight of them, 66,355,200, still fit under kMaxBytes (67,108,864), a ninth
    // does not.
    const size_t bytes = static_cast<size_t>(area.width()) * static_cast<size_t>(area.height()) * 4;
    if (*budget + bytes > kMaxBytes)
        return nullptr;
    std::shared_ptr<PaintCtx> pixels(
        frame->createSimilar(PaintCtx::UsageRaster, area.width(), area.height(), SurfaceARGB, area.x0, area.y0));
    if (!pixels || !*pixels)
        return nullptr;
    try {
        // Silent, at the time of its last paint: the same picture once more.
        medium.renderAt(ClockValue(ticks(time)), pixels.get(), ctm, ctm, 1.0f, vector<Region>(), container, 0.0f,
                        SoundAlign{});
    } catch (const std::exception&) {
        // The budget is charged only in the constructor, so a failed paint has nothing to give
        // back; the shared pointer drops the context.
        return nullptr; // the medium reported what failed; nothing is left in its place
    }
    pixels->flushSimple();
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<SnapshotMedia>(new SnapshotMedia(container, std::move(pixels), area, ctm, budget));
}

SnapshotMedia::SnapshotMedia(Container* container, std::shared_ptr<PaintCtx> pixels, const Region& box,
                             const Matrix& ctm, const Budget& budget)
    : Media(MediaPlayer::MEDIA_PICTURE, container), m_pPixels(std::move(pixels)), m_oBox(box), m_oCtm(ctm),
      m_pBudget(budget), m_uBytes(static_cast<size_t>(box.width()) * static_cast<size_t>(box.height()) * 4)
{
    *m_pBudget += m_uBytes;
}

SnapshotMedia::~SnapshotMedia()
{
    release();
}

void SnapshotMedia::release()
{
    // Null pixels mean the share has already been returned. Without this test clearAllCache()
    // followed by the destructor would subtract twice and wrap the unsigned total.
    if (!m_pPixels)
        return;
    m_pPixels.reset();
    *m_pBudget -= m_uBytes;
}

void SnapshotMedia::renderAt(const ClockValue&, PaintCtx* ctx, const Matrix& ctm, const Matrix&, float opacity,
                             const vector<Region>& regions, Container*, float, SoundAlign)
{
    if (!ctx || !m_pPixels)
        return;
    if (ctm == m_oCtm) {
        ctx->paintSimilar(m_pPixels.get(), SurfaceARGB, m_oBox, nullptr, opacity, regions);
        return;
    }
    // The layout moved since (a resized root layout or output, a turned screen): the same pixels
    // where that picture falls now, scaled and turned with it.
    bool invertible = false;
    // Takes a recorded device pixel back to the medium's own coordinates; ctm then carries it to
    // today's place. Recorded at scale 2 and painted at scale 3, the pixels are scaled by 3 x 1/2
    // = 1.5.
    const Matrix back = m_oCtm.inv(&invertible);
    if (!invertible)
        return;
    ctx->paintSimilarWithTransform(m_pPixels.get(), SurfaceARGB, m_oBox, ctm * back, nullptr, opacity, regions);
}

void SnapshotMedia::clearAllCache(PaintCtx*)
{
    release();
}

} // namespace svg
