/*
 * Turns paint calls into a list of operations that replay later draws on a real target context.
 * Drawing calls go through record, which appends to the context's list; getSurface moves that list
 * into a snapshot surface, and a context drawn on afterwards starts its next list with that
 * snapshot. Filter calls append nothing: they return deferred surfaces that keep their inputs, to
 * be recorded as the source of a later fillSurface. replay runs the operations in recorded order,
 * but calls the given prepare on a composite before resolving its source, and skips solid fills
 * that a later opaque picture covers.
 */
#include "device/svglib/paint/ListPaintCtx.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/ListDevice.h"
#include "device/svglib/paint/ListFilterSurfaces.h"
#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/SimilarSurface.h"
#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/paint/internal/CairoPath.h"
#include "device/svglib/paint/internal/ListOps.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

// The tint of an untinted composite. mayHide accepts a picture as cover only when all three
// components are zero, so a snapshot recorded with this tint can still hide fills.
const ColorSpec kZeroTint(0, 0, 0);

// Offsets beyond this are no picture's place on any output: such a composite hides nothing (and
// the integer rectangles stay far from overflow).
constexpr float kMaxHideOffset = 1 << 24;

// How many composites fillsUnder keeps as candidates while it walks back: a frame holds a few
// full pictures (videos, a background image) at most; more only costs time.
constexpr size_t kMaxHideCandidates = 4;

// An operation keeps a single clip rectangle, while the target's paint calls take a list of them.
ClipList oneClip(const Region& clip)
{
    ClipList clips;
    clips.push_back(clip);
    return clips;
}

} // namespace

// ---- replay ---------------------------------------------------------------------------------

void ListShapeOp::applyGradientBox(PaintCtx* target) const
{
    // The box is state of the target, not an argument of the paint call. An operation without one
    // must cancel it, else it would paint with the box left by the operation before.
    if (gradientBox.set)
        target->setGradientBoundingBox(gradientBox.x1, gradientBox.y1, gradientBox.x2, gradientBox.y2);
    else
        target->cancelGradientBoundingBox();
}

void ListPathOp::run(PaintCtx* target) const
{
    // Label and gradient box have to be in place before the paint call, which takes neither as an
    // argument.
    target->setProfilingLabel(label);
    applyGradientBox(target);
    const ClipList clips = oneClip(clip);
    switch (action) {
    case ActionFill:
        target->fill(transform, path, params, opacity, clips);
        break;
    case ActionStroke:
        target->stroke(transform, path, params, opacity, clips);
        break;
    // The last argument is the unclipped flag. It can be false even for a call recorded as
    // unclipped, because fillAndStroke has by then stored the whole context's rectangle as the
    // clip.
    default:
        target->fillAndStroke(transform, path, params, opacity, clips, false);
        break;
    }
}

void ListGlyphOp::run(PaintCtx* target) const
{
    applyGradientBox(target);
    // The font is state of the target too, so each run of glyphs sets the one that was current
    // when it was recorded; runs in different fonts can then follow one another in a list.
    target->setFont(font.size, library, font.file, font.faceIndex, font.loadFlags, font.fontFlags);
    target->fillAndStrokeGlyphs(transform, params, glyphs.data(), static_cast<int>(glyphs.size()), spacing, opacity,
                                oneClip(clip));
}

void ListPixFrameOp::run(PaintCtx* target) const
{
    target->drawPixFrame(x1, y1, x2, y2, phase, scale, factory, stock);
}

// Stands in for run when a later picture covers the rectangle: it paints nothing but leaves the
// target's gradient box as run would have, so what follows finds the same state either way.
void ListFillSolidRectOp::runHidden(PaintCtx* target) const
{
    if (gradientBox.set)
        target->setGradientBoundingBox(gradientBox.x1, gradientBox.y1, gradientBox.x2, gradientBox.y2);
    else
        target->cancelGradientBoundingBox();
}

void ListFillSolidRectOp::run(PaintCtx* target) const
{
    if (gradientBox.set)
        target->setGradientBoundingBox(gradientBox.x1, gradientBox.y1, gradientBox.x2, gradientBox.y2);
    else
        target->cancelGradientBoundingBox();
    target->fillSolidRect(x1, y1, x2, y2, server, opacity, label, compositeOperation);
}

ListPaintCtx::FillSurfaceOp::FillSurfaceOp(int ax1, int ay1, int ax2, int ay2, std::shared_ptr<ListSurface> src,
                                           std::shared_ptr<ListSurface> maskSurface, const Region& area,
                                           const Matrix& m, const ColorSpec& color, float alpha, CompositeOperation op)
    : Op(ActionFillSurface, std::string()), x1(ax1), y1(ay1), x2(ax2), y2(ay2), source(std::move(src)),
      mask(std::move(maskSurface)), sourceArea(area), transform(m), tint(color), opacity(alpha),
      compositeOperation(op)
{
}

// Resolving the source and painting it are separate steps, so that replay can resolve a composite
// early and later paint it through runWith without asking the source again.
void ListPaintCtx::FillSurfaceOp::run(PaintCtx* target) const
{
    runWith(target, source->getOut(target));
}

void ListPaintCtx::FillSurfaceOp::runWith(PaintCtx* target, const SurfacePtr& src) const
{
    // A source that yields no surface makes the composite draw nothing; replay still goes on with
    // the next operation.
    if (!src)
        return;
    // The mask is resolved only now, even when the source was resolved ahead. No mask is missed
    // that way, since mayHide turns down masked composites and they are therefore not resolved
    // ahead.
    SurfacePtr m = mask ? mask->getOut(target) : nullptr;
    target->fillSurface(x1, y1, x2, y2, src, sourceArea, transform, tint, opacity, label, m, compositeOperation);
}

// Gives the rectangle this composite would cover if its source proves opaque, judged from the
// recorded values alone, so fillsUnder can call it before anything is resolved. Empty means it
// cannot serve as cover. Example: source area (0,0)-(100,50) moved by (10,20) lies at
// (10,20)-(110,70); with a destination of (0,0)-(60,60) the answer is (10,20)-(60,60).
Region ListPaintCtx::FillSurfaceOp::mayHide() const
{
    const bool plain = !mask && opacity >= 1.0f && tint[0] == 0 && tint[1] == 0 && tint[2] == 0 &&
                       (compositeOperation == Properties::SrcOver || compositeOperation == Properties::Copy);
    // Only a move by whole pixels maps the source's pixels one to one on every back end: any
    // other transform may filter its edges, which then let the target show through.
    const Matrix& m = transform;
    // The limits are written as negated comparisons so that a NaN offset, for which each
    // comparison is false, is rejected along with infinite and huge ones. An offset of 10.5 fails
    // the floor test, as its floor is 10.
    if (!plain || !m.isTranslation() || !(std::fabs(m.e) < kMaxHideOffset) || !(std::fabs(m.f) < kMaxHideOffset) ||
        m.e != std::floor(m.e) || m.f != std::floor(m.f))
        return Region{};
    // The tests above make these casts exact: the offsets are whole numbers and well inside the
    // range of int32_t.
    const auto dx = static_cast<int32_t>(m.e), dy = static_cast<int32_t>(m.f);
    const Region moved{sourceArea.x0 + dx, sourceArea.y0 + dy, sourceArea.x1 + dx, sourceArea.y1 + dy};
    return moved.intersect(Region{x1, y1, x2, y2});
}

// The final word on covering, given once the source is resolved: mayHide's rectangle if the real
// surface is opaque and fills the source area, otherwise an empty region.
Region ListPaintCtx::FillSurfaceOp::hides(const Surface* resolved, Backend backend) const
{
    // A null surface paints nothing, and only SurfaceRGB, which has no alpha, is taken as opaque
    // throughout. A surface that does not serve the target's back end cannot be counted on to
    // cover anything either.
    if (!resolved || resolved->surfaceType != SurfaceRGB || !ListSurface::serves(resolved->backend, backend))
        return Region{};
    // The picture lies where the source area is when it is the area's size, else at the origin
    // with the area taken from it: only the area it fills is covered.
    const bool whole = resolved->width == sourceArea.width() && resolved->height == sourceArea.height();
    // Example with a source area of (10,10)-(110,60): a 100x50 surface matches its size, and a
    // 200x100 one contains it, so both pass. An 80x80 surface ends before the area does and would
    // leave part of the target showing.
    if (!whole && !Region{0, 0, resolved->width, resolved->height}.contains(sourceArea))
        return Region{};
    return mayHide();
}

// ---- recording ------------------------------------------------------------------------------

ListPaintCtx::ListPaintCtx(ListDevice* device, Usage usage, SurfaceType type, int width, int height, int x, int y)
    : PaintCtx(device, BackendList, type, width, height, x, y), m_eUsage(usage)
{
}

ListPaintCtx::~ListPaintCtx()
{
    m_aOps.clear();
    m_pSnapshot.reset();
}

// The common way into the list for the drawing calls. An empty list together with a snapshot means
// that drawing resumes after getSurface, so the test has to come before the new operation is
// appended.
void ListPaintCtx::record(std::unique_ptr<Op> op)
{
    // A context kept across snapshots (a canvas) goes on drawing over what it showed: the new
    // recording starts with the previous snapshot, else it would show only the increment.
    if (m_aOps.empty() && m_pSnapshot) {
        // The same rectangle serves as destination and source area, with an identity transform, so
        // the old picture lands exactly where it was. A 100x50 context at (10,20) gives
        // (10,20)-(110,70).
        const Region whole{getX(), getY(), getX() + getWidth(), getY() + getHeight()};
        m_aOps.push_back(std::make_unique<FillSurfaceOp>(whole.x0, whole.y0, whole.x1, whole.y1, m_pSnapshot,
                                                         nullptr, whole, Matrix::identity, kZeroTint, 1.0f,
                                                         Properties::SrcOver));
    }
    m_aOps.push_back(std::move(op));
}

// For each operation, gives the index of a later composite that might cover it, or -1. Only solid
// fills get an index. Example: a fill of (0,0)-(50,50), then composites covering (0,0)-(100,100)
// and (0,0)-(200,200), give 1, -1, -1. It is only a candidate: replay checks the resolved picture
// before it leaves the fill out.
std::vector<int32_t> ListPaintCtx::fillsUnder(const OpList& ops)
{
    std::vector<int32_t> under(ops.size(), -1);
    struct Candidate {
        Region area;
        int32_t index;
    };
    std::vector<Candidate> later; // nearest first
    // Walking backwards means that the candidates held at any moment are composites painted after
    // the current operation, the only ones that can hide it. The decrement inside the test keeps
    // the unsigned index from wrapping, and an empty list skips the loop.
    for (size_t i = ops.size(); i-- > 0;) {
        const Op* op = ops[i].get();
        if (op->action == Op::ActionFillSurface) {
            const Region area = static_cast<const FillSurfaceOp*>(op)->mayHide();
            if (!area.isEmpty()) {
                // Inserting at the front keeps the nearest composite first, so when the list grows
                // too long the one dropped is the furthest from the fills still to come.
                later.insert(later.begin(), Candidate{area, static_cast<int32_t>(i)});
                if (later.size() > kMaxHideCandidates)
                    later.pop_back();
            }
            continue;
        }
        if (op->action != Op::ActionFillSolidRect || later.empty())
            continue;
        // The action tag checked above is what makes this cast valid; an operation carrying that
        // tag must be of this type.
        const auto* fill = static_cast<const ListFillSolidRectOp*>(op);
        // Other operators may change pixels outside the rectangle (Cairo's unbounded ones) or
        // read what is under it: those fills are always drawn.
        if (fill->compositeOperation != Properties::SrcOver && fill->compositeOperation != Properties::Copy)
            continue;
        const Region rect{fill->x1, fill->y1, fill->x2, fill->y2};
        // One candidate must contain the whole rectangle. Two pictures that each cover half of it
        // do not count, and the fill is then drawn.
        for (const Candidate& c : later)
            if (c.area.contains(rect)) {
                under[i] = c.index;
                break;
            }
    }
    return under;
}

// Draws the list on the target and returns false as soon as prepare refuses a composite; what was
// drawn up to then stays on the target. prepare is called at most once for a composite, before its
// source is resolved: at its own place in the list, or earlier when a fill it may hide comes up.
bool ListPaintCtx::replay(PaintCtx* target, const OpList& ops, const std::function<bool(const FillSurfaceOp&)>& prepare)
{
    const std::vector<int32_t> under = fillsUnder(ops);
    // Composites resolved ahead, for the fills they hide: prepared and resolved once.
    struct Ahead {
        int32_t index;
        SurfacePtr resolved;
    };
    std::vector<Ahead> ahead;
    auto find = [&ahead](int32_t index) -> Ahead* {
        for (Ahead& a : ahead)
            if (a.index == index)
                return &a;
        return nullptr;
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op* op = ops[i].get();
        if (op->action == Op::ActionFillSurface) {
            const auto* fill = static_cast<const FillSurfaceOp*>(op);
            // This composite was resolved for an earlier fill. It is still painted here, at its
            // recorded place, so the order of painting does not change; only prepare and getOut
            // are not repeated.
            if (Ahead* a = find(static_cast<int32_t>(i))) {
                fill->runWith(target, a->resolved);
                continue;
            }
            if (!prepare(*fill))
                return false;
            fill->run(target);
            continue;
        }
        // Resolving the cover now is what allows the decision, since whether a picture is opaque
        // is known only from its real surface. If it turns out not to cover the rectangle, control
        // falls through to the ordinary run below.
        if (under[i] >= 0) {
            const auto* cover = static_cast<const FillSurfaceOp*>(ops[under[i]].get());
            Ahead* a = find(under[i]);
            if (!a) {
                if (!prepare(*cover))
                    return false;
                // The entry is stored whatever getOut returned, null included, so further fills
                // under the same composite and the composite itself reuse the result.
                ahead.push_back(Ahead{under[i], cover->source->getOut(target)});
                // This pointer is good only until the next push_back, which may move the entries;
                // it is not kept beyond this pass of the loop.
                a = &ahead.back();
            }
            const auto* fill = static_cast<const ListFillSolidRectOp*>(op);
            const Region rect{fill->x1, fill->y1, fill->x2, fill->y2};
            if (cover->hides(a->resolved.get(), ListSurface::targetBackend(target)).contains(rect)) {
                fill->runHidden(target);
                continue;
            }
        }
        op->run(target);
    }
    return true;
}

// Hands the list to the caller and leaves the context's own empty. record and getSurface both rely
// on that emptiness to tell that nothing was drawn since the last snapshot.
ListPaintCtx::OpList ListPaintCtx::takeOperations()
{
    OpList out;
    out.swap(m_aOps);
    return out;
}

// Label and gradient box are read at the time of the call, so changes made to the context later do
// not affect what is already recorded.
void ListPaintCtx::recordPath(Op::Action action, const Matrix& ctm, const PathSpec& path,
                              const Properties::PaintParams& params, float opacity, const Region& clip)
{
    record(std::make_unique<ListPathOp>(action, getProfilingLabel(), ctm, path, params, opacity, getGradientBox(),
                                        clip));
}

void ListPaintCtx::fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                                 float opacity, const ClipList& clips, bool unclipped)
{
    // Unclipped is turned into the context's full bounds, in its own coordinates, so that the
    // operation needs just one rectangle in either case.
    const Region clip = unclipped ? Region{getX(), getY(), getX() + getWidth(), getY() + getHeight()}
                                  : getClipRect(clips);
    recordPath(Op::ActionFillAndStroke, ctm, path, params, opacity, clip);
}

void ListPaintCtx::fill(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                        const ClipList& clips)
{
    recordPath(Op::ActionFill, ctm, path, params, opacity, getClipRect(clips));
}

void ListPaintCtx::stroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                          float opacity, const ClipList& clips)
{
    recordPath(Op::ActionStroke, ctm, path, params, opacity, getClipRect(clips));
}

// Answered at once from the geometry by the Cairo helpers; it neither records anything nor looks
// at recorded operations. The clips are not consulted, so a point outside them can still count as
// inside the path.
bool ListPaintCtx::isPointIn(InTest test, const Matrix& ctm, const PathSpec& path,
                             const Properties::PaintParams& params, float x, float y, const ClipList&,
                             bool deviceCoordinates)
{
    Matrix m = ctm;
    std::unique_ptr<CairoPath> built = CairoPaintCtx::getPath(path, m);
    if (!built)
        return false;
    // isInPath is asked in the path's own coordinates, so a device point first goes through the
    // inverse matrix. With a matrix that scales by 2 and then moves by (10,0), device point (30,8)
    // becomes (10,4).
    if (deviceCoordinates) {
        float ux, uy;
        m.inv().apply(x, y, &ux, &uy);
        x = ux;
        y = uy;
    }
    return CairoPaintCtx::isInPath(test, *built, params, x, y, getGradientBox(), isAlphaOnly());
}

// Nothing is recorded here: the values wait for fillAndStrokeGlyphs, which passes them to its
// operation, so the font must be set before the glyphs are drawn. The library is kept as a bare
// pointer and has to stay valid until replay.
void ListPaintCtx::setFont(float size, FT_LibraryRec_* library, const std::string& fontFile, int faceIndex,
                           int loadFlags, int fontFlags)
{
    m_oFont.size = size;
    m_oFont.file = fontFile;
    m_oFont.faceIndex = faceIndex;
    m_oFont.loadFlags = loadFlags;
    m_oFont.fontFlags = fontFlags;
    m_oFont.skew = 0.0f;
    m_pFontLibrary = library;
}

void ListPaintCtx::fillAndStrokeGlyphs(const Matrix& ctm, const Properties::PaintParams& params, const Glyph* glyphs,
                                       int count, float spacing, float opacity, const ClipList& clips)
{
    // Returning before record matters: an empty run leaves the list empty, so getSurface can go on
    // returning the existing snapshot.
    if (count < 1 || !glyphs)
        return;
    record(std::make_unique<ListGlyphOp>(getProfilingLabel(), ctm, params, glyphs, count, spacing, opacity,
                                         getGradientBox(), getClipRect(clips), m_oFont, m_pFontLibrary));
}

void ListPaintCtx::drawPixFrame(int x1, int y1, int x2, int y2, float phase, float scale, PixbufFactory* factory,
                                int stockPixbuf)
{
    // The factory is passed on as a bare pointer and is used only at replay, so it has to live
    // until then.
    record(std::make_unique<ListPixFrameOp>(x1, y1, x2, y2, phase, scale, factory, stockPixbuf));
}

void ListPaintCtx::paintPDFPage(const std::shared_ptr<ScaledPDFPage>& page, const Matrix& ctm, float opacity,
                                const ClipList& clips)
{
    if (!page || page->scaleX() == 0 || page->scaleY() == 0)
        return;
    auto surface = std::make_shared<PDFPageSurface>(page);
    placePDFSurface(surface, page->pixelWidth(), page->pixelHeight(), surface->surfaceType == SurfaceRGB,
                    page->scaleX(), page->scaleY(), ctm, opacity, clips);
}

// A raster context hands its usage down: whatever usage is asked for, its offspring are raster
// too. Contexts of other usages give the requested one. The caller receives a bare pointer to a
// new object.
PaintCtx* ListPaintCtx::createSimilar(Usage usage, int width, int height, SurfaceType type, int x, int y)
{
    auto* ctx = new ListPaintCtx(static_cast<ListDevice*>(getDevice()), m_eUsage == UsageRaster ? UsageRaster : usage,
                                 type, width, height, x, y);
    if (type == SurfaceA8)
        ctx->setAlphaOnly(true);
    ctx->setRoot(getRoot());
    return ctx;
}

// Closes the current recording into a snapshot. Calls with no drawing in between return the same
// object; after more drawing a new one is built. Replacing the member loses no picture, because
// record has already put the previous snapshot at the head of the new list.
SurfacePtr ListPaintCtx::getSurface(Backend backend)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (backend != BackendList) {
        QOVLOG_ERROR(s_log, "incompatible get surface");
        return nullptr;
    }
    // Both conditions are needed: with operations pending the snapshot is out of date, and with
    // neither operations nor a snapshot an empty one still has to be made.
    if (m_pSnapshot && m_aOps.empty())
        return m_pSnapshot;
    m_pSnapshot = std::make_shared<SimilarSurface>(m_eUsage != UsageScene ? ListSurface::TypeSimilarRaster
                                                                          : ListSurface::TypeSimilarScene,
                                                   getType(), getWidth(), getHeight(), getX(), getY(), isAlphaOnly(),
                                                   takeOperations());
    return m_pSnapshot;
}

void ListPaintCtx::fillSolidRect(int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                                 const std::string&, CompositeOperation op)
{
    record(std::make_unique<ListFillSolidRectOp>(getProfilingLabel(), x1, y1, x2, y2, server, opacity,
                                                 getGradientBox(), op));
}

void ListPaintCtx::fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                               const Matrix& transform, const ColorSpec& tint, float opacity, const std::string&,
                               const SurfacePtr& mask, CompositeOperation op)
{
    // Replay resolves sources through ListSurface, so nothing else can be recorded. A null source
    // fails the cast as well, and the call then has no effect.
    auto source = std::dynamic_pointer_cast<ListSurface>(src);
    if (!source || source->backend != BackendList)
        return;
    std::shared_ptr<ListSurface> maskSurface;
    // A mask of the wrong kind drops the whole composite, as recording it without the mask would
    // paint pixels the mask was meant to hold back. No mask at all is fine.
    if (mask) {
        maskSurface = std::dynamic_pointer_cast<ListSurface>(mask);
        if (!maskSurface || maskSurface->backend != BackendList)
            return;
    }
    record(std::make_unique<FillSurfaceOp>(x1, y1, x2, y2, std::move(source), std::move(maskSurface), srcArea,
                                           transform, tint, opacity, op));
}

SurfacePtr ListPaintCtx::filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX,
                                        float stdDevY, Region& resultArea, bool keepOpaque)
{
    auto input = std::dynamic_pointer_cast<ListSurface>(src);
    if (!input || input->backend != BackendList)
        return nullptr;
    // resultArea is an output that must be computed first, since the deferred surface takes its
    // size from it. The blur itself is left for preparation or replay.
    filterGaussianCalcROI(srcArea, stdDevX, stdDevY, resultArea, keepOpaque);
    return std::make_shared<GaussianSurface>(x, y, std::move(input), srcArea, stdDevX, stdDevY, resultArea,
                                             keepOpaque);
}

SurfacePtr ListPaintCtx::filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                                           const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA,
                                           float opacityA, int xB, int yB, const SurfacePtr& b, const Region& areaB,
                                           const ColorSpec& tintB, float opacityB, Region& resultArea,
                                           float& resultOpacity)
{
    auto listA = std::dynamic_pointer_cast<ListSurface>(a);
    auto listB = std::dynamic_pointer_cast<ListSurface>(b);
    // A failed cast and an absent input both give null, so the original pointers are tested too:
    // only an input that is present but not a list surface is refused. In that case the result
    // arguments are left untouched.
    if ((a && (!listA || listA->backend != BackendList)) || (b && (!listB || listB->backend != BackendList)))
        return nullptr;
    if (op != Properties::SrcIn && op != Properties::SrcOut) {
        // Composed at replay by the target's slot, over both inputs (atop: the destination's).
        const Region reach =
            op == Properties::SrcAtop
                ? areaB
                : (areaA.isEmpty() ? areaB
                                   : areaB.isEmpty() ? areaA
                                                     : Region{std::min(areaA.x0, areaB.x0), std::min(areaA.y0, areaB.y0),
                                                              std::max(areaA.x1, areaB.x1), std::max(areaA.y1, areaB.y1)});
        // Example: areas (0,0)-(10,10) and (5,5)-(20,30) reach over (0,0)-(20,30), and a clip of
        // (0,0)-(15,15) cuts that to (0,0)-(15,15). An empty area is kept out of the union, as its
        // coordinates would otherwise stretch it.
        resultArea = reach.intersect(clip);
        resultOpacity = 1;
        if (resultArea.isEmpty())
            return nullptr;
        return std::make_shared<CompositionSurface>(clip, type, op, xA, yA, std::move(listA), areaA, tintA, opacityA,
                                                    xB, yB, std::move(listB), areaB, tintB, opacityB, resultArea,
                                                    resultOpacity);
    }
    // SrcOut weights the first input by one minus the second's alpha. An opacity of 1.5 over an
    // opaque pixel would make that -0.5; clamped to 1 it gives 0. The clamp comes first so that
    // the area calculation and the surface work with the same value.
    if (op == Properties::SrcOut)
        opacityB = std::clamp(opacityB, 0.0f, 1.0f);
    filterCompositionCalcROI(clip, op, areaA, opacityA, areaB, opacityB, resultArea, resultOpacity);
    if (resultArea.isEmpty())
        return nullptr;
    return std::make_shared<CompositionSurface>(clip, type, op, xA, yA, std::move(listA), areaA, tintA, opacityA, xB,
                                                yB, std::move(listB), areaB, tintB, opacityB, resultArea,
                                                resultOpacity);
}

SurfacePtr ListPaintCtx::filterArithmetic(const Region& clip, const float k[4], int xA, int yA, const SurfacePtr& a,
                                          const Region& areaA, const ColorSpec& tintA, float opacityA, int xB, int yB,
                                          const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                          float opacityB, Region& resultArea)
{
    auto listA = std::dynamic_pointer_cast<ListSurface>(a);
    auto listB = std::dynamic_pointer_cast<ListSurface>(b);
    if ((a && (!listA || listA->backend != BackendList)) || (b && (!listB || listB->backend != BackendList)))
        return nullptr;
    // Recorded, computed at replay by the target's slot: a positive k4 lights the whole clip,
    // otherwise nothing reaches past the inputs.
    const float k4 = k[3] == k[3] ? k[3] : 0.0f;
    const Region reach =
        areaA.isEmpty() ? areaB
                        : areaB.isEmpty() ? areaA
                                          : Region{std::min(areaA.x0, areaB.x0), std::min(areaA.y0, areaB.y0),
                                                   std::max(areaA.x1, areaB.x1), std::max(areaA.y1, areaB.y1)};
    // Where both inputs are transparent the formula leaves just k4, so 0.25 gives light even
    // outside them, while zero or a negative value gives none. A NaN was replaced by zero above,
    // as it is the one value not equal to itself, and so does not widen the area.
    resultArea = k4 > 0 ? clip : reach.intersect(clip);
    if (resultArea.isEmpty())
        return nullptr;
    auto out = std::make_shared<CompositionSurface>(clip, SurfaceARGB, Properties::SrcOver, xA, yA, std::move(listA),
                                                    areaA, tintA, opacityA, xB, yB, std::move(listB), areaB, tintB,
                                                    opacityB, resultArea, 1.0f);
    // Until this call the surface would compose with the SrcOver given to its constructor, so it
    // must come before the surface is returned. The four factors are copied, and the caller's
    // array may go away afterwards.
    out->setArithmetic(k);
    return out;
}

SurfacePtr ListPaintCtx::filterColorMatrix(int x, int y, const SurfacePtr& src, const Region& area,
                                           const float matrix[4][5])
{
    auto input = std::dynamic_pointer_cast<ListSurface>(src);
    // An A8 input has no colour channels for the matrix to mix, so it is refused like a surface of
    // another kind.
    if (!input || input->backend != BackendList || input->surfaceType == SurfaceA8)
        return nullptr;
    return std::make_shared<ColorMatrixSurface>(x, y, std::move(input), area, matrix);
}

SurfacePtr ListPaintCtx::filterColorSpace(int x, int y, const SurfacePtr& src, const Region& area, bool toLinear)
{
    auto input = std::dynamic_pointer_cast<ListSurface>(src);
    if (!input || input->backend != BackendList || input->surfaceType == SurfaceA8 || area.isEmpty())
        return nullptr;
    // The matrix only satisfies the constructor; setColourSpace below makes the surface a
    // conversion instead. Without that call it would pass colours through unchanged.
    const float identity[4][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};
    auto out = std::make_shared<ColorMatrixSurface>(x, y, std::move(input), area, identity);
    out->setColourSpace(toLinear);
    return out;
}

} // namespace svg
