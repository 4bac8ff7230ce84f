/*
 * Supplies the part of a drawing context that does not depend on the back end: slots that do
 * nothing or give a neutral answer until a subclass overrides them, and the state and operations
 * built on them. Clipping runs through a stack of rectangles: the bottom entry is the context's
 * own area, a push stores the current clip narrowed by a box, and a query intersects the top with
 * the caller's list. Layers come from the device and inherit the root pointer of the context that
 * asked for them. Flushing first starts the work, then waits for it, both through virtual calls.
 */
#include "device/svglib/paint/PaintCtx.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/ScreenshotEncoder.h"
#include "utils/StringUtils.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

// Contexts are made on several threads; the first one gets 1.
std::atomic<unsigned> s_serial{0};

const char* typeName(SurfaceType type)
{
    return type == SurfaceRGB ? "RGB" : type == SurfaceA8 ? "A8" : "ARGB";
}

// Narrows r to `by` without ever inverting it: an empty result keeps right >= left and
// bottom >= top.
void clipTo(Region& r, const Region& by)
{
    // Left and top move first because right and bottom are then held against the new values.
    // Narrowing 0..10 by 20..30 gives x0 = 20, then x1 = max(20, min(10, 30)) = 20: a width of 0
    // rather than -10.
    r.x0 = std::max(r.x0, by.x0);
    r.y0 = std::max(r.y0, by.y0);
    r.x1 = std::max(r.x0, std::min(r.x1, by.x1));
    r.y1 = std::max(r.y0, std::min(r.y1, by.y1));
}

} // namespace

// A context starts as its own root; createSimilar replaces that for layers. The bottom clip is
// stored as edges, not as a size: 100x50 at (10, 20) becomes 10, 20, 110, 70.
PaintCtx::PaintCtx(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x, int y)
    : m_pDevice(device), m_eBackend(backend), m_eType(type), m_nWidth(width), m_nHeight(height), m_nX(x), m_nY(y),
      m_nSerial(++s_serial), m_pRoot(this)
{
    m_aClipStack.grow(); // room for 8 entries, doubled when full
    m_aClipStack.append(Region{x, y, x + width, y + height});
}

PaintCtx::~PaintCtx() = default;

void PaintCtx::fillAndStroke(const Matrix&, const PathSpec&, const Properties::PaintParams&, float, const ClipList&,
                             bool)
{
}

void PaintCtx::fill(const Matrix&, const PathSpec&, const Properties::PaintParams&, float, const ClipList&) {}

void PaintCtx::stroke(const Matrix&, const PathSpec&, const Properties::PaintParams&, float, const ClipList&) {}

bool PaintCtx::isPointIn(InTest, const Matrix&, const PathSpec&, const Properties::PaintParams&, float, float,
                         const ClipList&, bool)
{
    return false;
}

void PaintCtx::setFont(float, FT_LibraryRec_*, const std::string&, int, int, int) {}

void PaintCtx::fillAndStrokeGlyphs(const Matrix&, const Properties::PaintParams&, const Glyph*, int, float, float,
                                   const ClipList&)
{
}

void PaintCtx::drawPixFrame(int, int, int, int, float, float, PixbufFactory*, int) {}


// The usage has no effect here, as it is not passed on to the device.
PaintCtx* PaintCtx::createSimilar(Usage, int width, int height, SurfaceType type, int x, int y)
{
    if (!m_pDevice)
        return nullptr;
    PaintCtx* ctx = m_pDevice->createSimilar(width, height, type, x, y);
    if (!ctx)
        return nullptr;
    // This is the virtual conversion to bool, so a device can hand over an object whose setup
    // failed and have it deleted here. The caller gets either null or a context that reports
    // itself valid.
    if (!*ctx) {
        QOVLOG_ERROR(s_log, "failed to create similar %dx%d %s", width, height,
                     type == SurfaceA8    ? "A8"
                     : type == SurfaceRGB ? "RGB"
                                          : "RGBA");
        delete ctx;
        return nullptr;
    }
    // Copies the root rather than `this`, so a layer made from a layer still points at the
    // outermost context.
    ctx->m_pRoot = m_pRoot;
    return ctx;
}

void PaintCtx::clearAllCache(PaintCtx*) {}

SurfacePtr PaintCtx::getSurface(Backend)
{
    return nullptr;
}

RasterSurface* PaintCtx::getRasterOut()
{
    return nullptr;
}

void PaintCtx::prepareForReuse() {}

void PaintCtx::fillSolidRect(int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                             const std::string&, CompositeOperation op)
{
    // Goes through fillAndStroke, so a back end that overrides only that slot still gets solid
    // rectangles. The clip list handed on is empty, so the caller must clip the rectangle first.
    // Corners become origin and size: (10, 20, 30, 50) is drawn as a 20 x 30 rectangle at (10,
    // 20).
    Properties::PaintParams params;
    params.fill = server;
    params.compositeOperation = op;
    fillAndStroke(Matrix::identity,
                  PathSpec::Rect(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2 - x1),
                                 static_cast<float>(y2 - y1)),
                  params, opacity, ClipList(), true);
}

void PaintCtx::fillSurface(int, int, int, int, const SurfacePtr&, const Region&, const Matrix&, const ColorSpec&, float,
                           const std::string&, const SurfacePtr&, CompositeOperation)
{
}

// Leaves the result area unwritten, as the other filter slots here do, so callers must test the
// returned surface before reading an output argument.
SurfacePtr PaintCtx::filterGaussian(int, int, const SurfacePtr&, const Region&, float, float, Region&, bool)
{
    return nullptr;
}

SurfacePtr PaintCtx::filterGaussianRect(const Region&, const Region&, float, float, const Region&, Region&)
{
    return nullptr;
}

SurfacePtr PaintCtx::filterComposition(const Region&, SurfaceType, CompositeOperation, int, int, const SurfacePtr&,
                                       const Region&, const ColorSpec&, float, int, int, const SurfacePtr&,
                                       const Region&, const ColorSpec&, float, Region&, float&)
{
    return nullptr;
}

SurfacePtr PaintCtx::filterColorMatrix(int, int, const SurfacePtr&, const Region&, const float[4][5])
{
    return nullptr;
}

SurfacePtr PaintCtx::filterArithmetic(const Region&, const float[4], int, int, const SurfacePtr&, const Region&,
                                      const ColorSpec&, float, int, int, const SurfacePtr&, const Region&,
                                      const ColorSpec&, float, Region&)
{
    return nullptr;
}

SurfacePtr PaintCtx::filterColorSpace(int, int, const SurfacePtr&, const Region&, bool)
{
    return nullptr;
}

void PaintCtx::flushStart() {}

// A back end whose setup can fail has to override this, or createSimilar would hand out the broken
// context.
PaintCtx::operator bool() const
{
    return true;
}

// Fits contexts that have finished drawing when a call returns. A back end that completes work
// later needs its own fence, or waiters would go on too early.
std::shared_ptr<PaintCtx::Fence> PaintCtx::getSyncFence()
{
    return std::make_shared<YesFence>();
}

void PaintCtx::setPerfCounter(int) {}

std::unique_ptr<void, AlignedFree> PaintCtx::readPixels(bool, int&, int&)
{
    return nullptr;
}

bool PaintCtx::compressScreenshot(int codec, int quality, SurfaceType type, int width, int height, int bitsPerComponent,
                                  int transfer, int primaries, std::unique_ptr<void, AlignedFree>&& pixels,
                                  unsigned long rowBytes, std::unique_ptr<unsigned char[]>& out,
                                  unsigned long& outLength, std::string& error)
{
    // Taking ownership frees the buffer on failure too, and leaves the caller's pointer empty
    // either way.
    const std::unique_ptr<void, AlignedFree> owned = std::move(pixels); // released once encoded
    ScreenshotFormat format;
    format.codec = codec;
    format.quality = quality;
    format.type = type;
    format.width = width;
    format.height = height;
    format.bitsPerComponent = bitsPerComponent;
    format.transfer = transfer;
    format.primaries = primaries;
    return encodeScreenshot(format, owned.get(), rowBytes, out, outLength, error);
}

Region PaintCtx::getClipRect(const ClipList& clips) const
{
    // Needs a stack that is never empty; pop and resetClip keep it so by leaving the bottom entry.
    Region r = m_aClipStack.back();
    // Entries before the offset are skipped: with offset 2 and three entries only clips[2] counts.
    // A negative offset acts as 0, and one at or past the count leaves just the stack top.
    for (uint64_t i = m_nClipListOffset > 0 ? static_cast<uint64_t>(m_nClipListOffset) : 0; i < clips.count(); ++i)
        clipTo(r, clips[i]);
    return r;
}

// The pushed entry already includes the list, so later queries may skip those entries through the
// clip list offset, which this method does not move itself. Intersecting with them again changes
// nothing.
void PaintCtx::pushAndClipToViewbox(const Region& box, const ClipList& clips)
{
    Region r = getClipRect(clips);
    clipTo(r, box);
    m_aClipStack.append(r);
}

void PaintCtx::pop()
{
    // A pop without a matching push is ignored, which keeps the context's own area in place.
    if (m_aClipStack.count() > 1)
        m_aClipStack.truncate(m_aClipStack.count() - 1);
}

void PaintCtx::resetClip()
{
    m_aClipStack.truncate(1);
}

void PaintCtx::flushSimple()
{
    // The wait still happens, but its status is dropped; callers that must notice failed rendering
    // need flushBlocking.
    flushStart();
    (void)flushWait();
}

int PaintCtx::flushBlocking()
{
    flushStart();
    return flushWait();
}

void PaintCtx::setFrameTime(std::chrono::nanoseconds frameTime, std::chrono::nanoseconds frameOffset)
{
    m_frameTime = frameTime;
    m_frameOffset = frameOffset;
}

void PaintCtx::setGradientBoundingBox(float x1, float y1, float x2, float y2)
{
    // Stays in force until cancelGradientBoundingBox, which clears only the flag and keeps the
    // coordinates, so readers must check the flag first.
    m_oGradientBox = GradientBox{true, x1, y1, x2, y2};
}

void PaintCtx::setProfilingLabel(const std::string& name)
{
    // The serial tells contexts of the same name apart: "blur" on an ARGB context of 64x32 with
    // serial 3 becomes "blur #3 (ARGB 64x32)".
    m_strLabel = name + strfmt(" #%u (%s %dx%d)", m_nSerial, typeName(m_eType), m_nWidth, m_nHeight);
}

int PaintCtx::addPerfCounter(const std::string&)
{
    setPerfCounter(-1);
    return -1;
}

const char* PaintCtx::operatorName(CompositeOperation op)
{
    switch (op) {
    case Properties::SrcOver:
        return "src_over";
    case Properties::SrcAtop:
        return "src_atop";
    case Properties::SrcIn:
        return "src_in";
    case Properties::SrcOut:
        return "src_out";
    case Properties::DstOver:
        return "dst_over";
    case Properties::DstAtop:
        return "dst_atop";
    case Properties::DstIn:
        return "dst_in";
    case Properties::DstOut:
        return "dst_out";
    case Properties::Add:
        return "add";
    case Properties::Copy:
        return "copy";
    case Properties::Xor:
        return "xor";
    case Properties::Multiply:
        return "multiply";
    case Properties::Screen:
        return "screen";
    case Properties::Darken:
        return "darken";
    case Properties::Lighten:
        return "lighten";
    }
    return "???";
}

} // namespace svg
