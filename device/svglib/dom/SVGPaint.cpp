// The root paint pass of svg::SVG: viewport fill, the tree walk through the opacity groups, the
// frame freezer's record and replay, the multiscreen error screen and the frame-rate overlay.
#include "device/svglib/dom/SVG.h"

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/internal/CacheGroups.h"
#include "device/svglib/dom/internal/OpacityManagers.h"
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/PageElement.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/paint/PaintCtx.h"

#include <algorithm>
#include <chrono>

namespace svg {

namespace {

// Results of getChoice for `display` and `visibility` at which paint stops after the viewport
// fill.
constexpr int kDisplayNone = 16;
constexpr int kVisibilityHidden = 1;

// Each side is widened before the multiplication, so the product is formed in 64 bits and a large
// region can't overflow an int.
int64_t area(const Region& r)
{
    return static_cast<int64_t>(r.x1 - r.x0) * static_cast<int64_t>(r.y1 - r.y0);
}

// Resolves a viewport paint into a server; the chessboard system paint is the stock picture.
PaintServer serverFor(const PaintSpec& spec, Document* document, const ClockValue& time, Properties* properties,
                      float* factor)
{
    // A null factor is accepted: the external background asks for no opacity factor. The
    // chessboard branch reports 1, so the picture counts as opaque, and its source stays null when
    // the document has no top level.
    PaintServer server;
    if (spec.kind == PaintSpec::KindSystem && spec.systemPaint == PaintSpec::kChessBoard) {
        server.type = PaintServer::STOCK_IMAGE;
        server.stockSource = document && document->topLevel() ? document->topLevel()->stockPictures() : nullptr;
        server.stockImage = PaintServer::kChessboardPixbuf;
        if (factor)
            *factor = 1;
        return server;
    }
    server.set(spec, document, time, properties, factor);
    return server;
}

} // namespace

// Drops only the list heads and the element vectors; the frame records that link the list stay
// with their elements. The next paint finds m_bFrozen false and walks the whole tree again.
void SVG::thaw()
{
    m_bFrozen = false;
    m_pFrozenList = nullptr;
    m_pMediaList = nullptr;
    m_pAudioList = nullptr;
    m_vFrozenAudio.clear();
    m_vFrozenMedia.clear();
    m_pRefreshList = nullptr;
}

// Compares the geometry with that of the previous call. A recording fits only the same document
// region, context region and transform, so a change thaws it and answers false once; the new
// values are then stored, and an unchanged next call can answer true. On the first call the stored
// region is still empty and nothing is compared.
bool SVG::checkFreezer(Document* document, PaintCtx* ctx)
{
    bool mayFreeze = true;
    const Region& doc = document->deviceRegion();
    Region ctxRegion = ctx ? Region{ctx->getX(), ctx->getY(), ctx->getX() + ctx->getWidth(),
                                    ctx->getY() + ctx->getHeight()}
                           : Region{};
    const Matrix& m = currentTransform();
    if (!m_oFreezerDocRegion.isEmpty()) {
        if (!(doc == m_oFreezerDocRegion && ctxRegion == m_oFreezerCtxRegion && m == m_oFreezerMatrix)) {
            if (m_bFrozen)
                thaw();
            mayFreeze = false;
        }
    }
    m_oFreezerDocRegion = doc;
    m_oFreezerCtxRegion = ctxRegion;
    m_oFreezerMatrix = m;
    Container* top = document->topLevel() ? document->topLevel()->topContainer() : nullptr;
    // Applies only to a document shown inside another one. It may not freeze when its own region
    // is more than twice the top one: with 1920x1080 inside 960x540, 2 * 518400 is below 2073600,
    // so the answer is false.
    if (top && top != document && top->type() == Container::TYPE_DOCUMENT) {
        const Region& topRegion = static_cast<Document*>(top)->deviceRegion();
        if (2 * area(topRegion) < area(doc))
            return false;
    }
    return mayFreeze;
}

void SVG::clearAllCache(PaintCtx* ctx)
{
    // The recorded replay draws from the group caches dropped below, so the recording has to go
    // with them.
    thaw();
    DOMIteratorShadow walk(*this);
    bool descend = true;
    do {
        XMLNode* n = walk.current();
        // Cleared first because each `continue` jumps to the loop condition, which reads it:
        // whatever is skipped is skipped with its subtree.
        descend = false;
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        Locatable* g = e->graphic();
        if (!g) {
            // An element without a graphic ends the descent, except the root itself, where the
            // walk starts and whose children must still be reached.
            descend = e == this;
            continue;
        }
        descend = true;
        // An element may have no frame record yet; then there is nothing to reset.
        if (Locatable::FrameRecord* f = g->frameIfAny()) {
            f->m_pCacheCtx.reset();
            f->m_pCacheRoot = nullptr;
            f->m_vCacheMembers = vector<Locatable*>();
            f->m_oCacheRegion = f->m_oCacheFullRegion = Region{};
            f->filterEngine = nullptr;
        }
        // Canvas bitmaps and web pages keep caches of their own for the context.
        if (auto* canvas = dynamic_cast<Canvas*>(g))
            canvas->clearAllCache(ctx);
        else if (auto* page = dynamic_cast<PageElement*>(g))
            page->clearAllCache(ctx);
    } while (walk.next(descend));
}

// Draws in a fixed order: viewport fill, tree (walked or replayed), audio, then the frame-rate
// overlay. A multiscreen error replaces all of it. The opacity applies to the tree through the
// opacity manager, not to the viewport fill.
void SVG::paint(PaintCtx* ctx, Document* document, const ClockValue& time, const Matrix& frame, float opacity,
                const vector<Region>& dirty)
{
    if (!ctx || !document)
        return;
    PixbufFactory* pictures = document->topLevel() ? document->topLevel()->stockPictures() : nullptr;
    // The path is built only while profiling; otherwise the fills get an empty label.
    std::string label = profiling() ? getPath(nullptr) : std::string();

    if (m_bMultiScreenError) {
        // Black, with the error picture centred at half the fitting size.
        PaintServer black{ColorSpec(0, 0, 0)};
        ctx->fillViewPort(*this, time, frame, black, 1.0f, dirty, std::string());
        Pixbuf* picture = pictures ? pictures->getStockPixbuf(ctx, PixbufFactory::MultiscreenIdError, true) : nullptr;
        if (picture && picture->getWidth() > 0 && picture->getHeight() > 0) {
            float W = m_oScreenViewBox.width, H = m_oScreenViewBox.height;
            float pw = static_cast<float>(picture->getWidth()), ph = static_cast<float>(picture->getHeight());
            // The smaller ratio keeps the whole picture inside the screen box. For a 1920x1080 box
            // and a 480x270 picture both ratios are 4, so s is 2, the picture covers 960x540 and
            // its offset is (480, 270).
            float s = 0.5f * std::min(W / pw, H / ph);
            Matrix m = currentTransform() * Matrix(s, 0, 0, s, (W - pw * s) / 2, (H - ph * s) / 2);
            picture->paint(ctx, m, 1.0f, dirty);
        }
        return;
    }

    // Viewport fill, with an embedder's background under a translucent viewport-fill.
    PaintSpec fill = Properties::getPaint(this, PROP_VIEWPORT_FILL, time);
    float fillOpacity = 1;
    // The embedder's fill stands in for a missing viewport-fill and then ignores
    // viewport-fill-opacity, since fillOpacity stays 1.
    if (fill.kind == PaintSpec::KindNone && m_oExternalFill.kind != PaintSpec::KindNone)
        fill = m_oExternalFill;
    else
        fillOpacity = Properties::getNumber(this, PROP_VIEWPORT_FILL_OPACITY, time);
    float factor = 1;
    PaintServer server = serverFor(fill, document, time, this, &factor);
    float effective = fillOpacity * factor;
    // An opacity of 0.5 with a factor of 0.8 gives 0.4, so the embedder's background goes
    // underneath at full opacity first. When the fill already is that background, it isn't painted
    // twice.
    if (effective < 1 && m_oExternalFill.kind != PaintSpec::KindNone && !(fill == m_oExternalFill)) {
        PaintServer external = serverFor(m_oExternalFill, document, time, nullptr, nullptr);
        ctx->fillViewPort(*this, time, frame, external, 1.0f, dirty, label);
    }
    ctx->fillViewPort(*this, time, frame, server, effective, dirty, label);

    const Region& docRegion = document->deviceRegion();
    // These returns come before the clip is pushed, so there is nothing to pop. A hidden root
    // skips the whole tree here, audio elements included, and so does a region at most one pixel
    // wide or high.
    if (Properties::getChoice(this, PROP_DISPLAY, time) == kDisplayNone ||
        Properties::getChoice(this, PROP_VISIBILITY, time) == kVisibilityHidden || !m_bPaintEnabled ||
        docRegion.x1 - docRegion.x0 <= 1 || docRegion.y1 - docRegion.y0 <= 1)
        return;
    if (m_bClipToViewport)
        ctx->pushAndClipToViewbox(docRegion, dirty);
    {
        // The inner block ends the manager's life before the clip is popped.
        OpacityManagers manager(ms_bPlainOpacityManager, ctx, docRegion, document->clipRegion(), document, time);
        manager.setGlobalOpacity(opacity);
        std::vector<Locatable*> audio;
        if (m_bFrozen) {
            // Both branches fill the same local list, so a replay plays its audio through the same
            // loop as a full walk.
            audio = m_vFrozenAudio;
            ++m_uReplays;
            for (Locatable* e = m_pFrozenList; e; e = e->frame().m_pNextFrozen) {
                Locatable::FrameRecord& f = e->frame();
                if (!f.painted) {
                    // An element that isn't painted in this frame also loses its marks from the
                    // previous one.
                    f.wasVisible = f.wasPainted = false;
                } else if (f.m_pCacheRoot == e && f.m_pCacheCtx) {
                    // Works on a copy, so the recorded region stays put and the replay offset
                    // isn't added up from frame to frame. A region from x 100 to 300 with an
                    // offset of 5 is painted from 105 to 305.
                    Region r = f.m_oCacheRegion;
                    r.x0 += f.m_iReplayDx;
                    r.x1 += f.m_iReplayDx;
                    r.y0 += f.m_iReplayDy;
                    r.y1 += f.m_iReplayDy;
                    manager.paintSimilar(e, f.m_iPaintDepth, r, nullptr);
                    if (ms_bDebugCacheGroups)
                        CacheGroups::debugOutline(ctx, r, f.m_eCacheSurfaceType);
                } else {
                    // No cached group picture starts at this element, so it is painted itself at
                    // its recorded depth.
                    manager.paint(e, f.m_iPaintDepth, false);
                }
            }
        } else {
            ++m_uWalks;
            CacheGroups groups(ctx, document, time, manager, m_bFreezerEnabled);
            groups.walk(this);
            audio = groups.audioElements();
            if (m_bFreezerEnabled) {
                // The recording is taken over only with the freezer enabled. Setting m_bFrozen
                // makes the following paints replay it until thaw is called.
                m_vFrozenAudio = audio;
                m_vFrozenMedia = groups.mediaElements();
                m_pFrozenList = groups.frozenHead();
                m_pRefreshList = groups.refreshHead();
                m_pMediaList = nullptr;
                m_pAudioList = nullptr;
                m_bFrozen = true;
            }
        }
        // Groups still open in the manager must reach the context before the clip goes away.
        manager.flushToDepth(0);
        // The audio elements met by the walk play after it (their media mix sound, no pixels).
        for (Locatable* a : audio)
            a->paintWithOpacity(ctx, document, time, 1.0f);
    }
    if (m_bClipToViewport)
        ctx->pop();

    // Only a document without a parent container draws the overlay. The lower bound on the delta
    // also rules out a division by zero and keeps v below 1000, so three digits are enough.
    if (ms_bShowFPS && !document->parentContainer() && m_tAnimDelta > 10000000 && pictures) {
        auto digit = [&](int64_t d, int x, int y) {
            auto which = static_cast<PixbufFactory::StockPixbuf>(PixbufFactory::Time0 + static_cast<int>(d % 10));
            if (Pixbuf* p = pictures->getStockPixbuf(ctx, which, true))
                p->paint(ctx, Matrix(1, 0, 0, 1, static_cast<float>(x), static_cast<float>(y)), 1.0f, dirty);
        };
        auto picture = [&](PixbufFactory::StockPixbuf which, int x, int y) {
            if (Pixbuf* p = pictures->getStockPixbuf(ctx, which, true))
                p->paint(ctx, Matrix(1, 0, 0, 1, static_cast<float>(x), static_cast<float>(y)), 1.0f, dirty);
        };
        auto line = [&](int x0, int64_t a, int64_t b, int64_t c) {
            picture(PixbufFactory::TimeFps, x0, 2);
            digit(a, x0 + 10, 2);
            digit(b, x0 + 30, 2);
            picture(PixbufFactory::TimeDot, x0 + 50, 20);
            digit(c, x0 + 58, 2);
        };
        int R = docRegion.x1;
        // Frame rate in tenths: a delta of 40000000 gives 250, whose digits 2, 5 and 0 are drawn
        // as 25.0.
        int64_t v = 10000000000LL / m_tAnimDelta;
        line(R - 80, v / 100, (v / 10) % 10, v % 10);
        int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        // The second figure needs an earlier paint to measure from, so it is missing on the first
        // one.
        if (m_tLastPaintWallClock > 0) {
            int64_t d = now > 0 ? (now - m_tLastPaintWallClock) / 1000 : 0;
            // Running average of the paint interval in microseconds, in which the new interval
            // weighs one hundredth.
            int64_t acc = m_iPaintIntervalAvg * 99 + d;
            // Up to this sum the rounded average would be 10000 or less and the rate 1000 or more,
            // which needs a fourth digit. The display is held at 99.9 and the average at 10001.
            // The first measured interval usually lands here because the average starts at 0.
            if (acc <= 1000049) {
                line(R - 180, 9, 9, 9);
                m_iPaintIntervalAvg = 10001;
            } else {
                // Adding 50 rounds to the nearest. After 10001, an interval of 40000 gives a sum
                // of 1030099, an average of 10301 and a rate of 970, drawn as 97.0.
                m_iPaintIntervalAvg = (acc + 50) / 100;
                int64_t w = 10000000 / m_iPaintIntervalAvg;
                line(R - 180, w / 100, (w / 10) % 10, w % 10);
            }
        }
        m_tLastPaintWallClock = now;
    }
}

} // namespace svg
