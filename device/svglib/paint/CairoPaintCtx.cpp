#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/paint/CairoFontCache.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/internal/CairoFormats.h"
#include "device/svglib/paint/internal/CairoTypeface.h"
#include "device/svglib/paint/internal/WideFrame.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "device/svglib/style/DisplayInfo.h"
#include "utils/qovlog.h"

#include <cairo.h>
#include <sanitizer/asan_interface.h> // no-ops outside AddressSanitizer builds

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

constexpr float kEps = 0.00012207031f; // 2^-13

bool signBit(float v)
{
    return std::signbit(v);
}

// A magnitude below eps becomes eps with the value's sign (a negative zero counts as negative).
float guardSmall(float v)
{
    if (std::fabs(v) < kEps)
        return signBit(v) ? -kEps : kEps;
    return v;
}

float s(float v)
{
    return signBit(v) ? -1.0f : 1.0f;
}

RenderingMode modeOf(const PaintDevice* device)
{
    return device ? device->getRenderingMode() : sRGB;
}

// Colour pixels of a half-float mode (A8 stays one byte in every mode).
bool halfFloatColour(RenderingMode mode, SurfaceType type)
{
    return wideframe::isWide(mode) && type != SurfaceA8;
}

// The pixels of an own-memory context belong to its Cairo surface, released with the surface's
// last reference: a snapshot that shares them keeps them alive after the context is gone.
const cairo_user_data_key_t s_ownPixelsKey = {};

// Freed pixel blocks of 1 MiB and more, kept for the next surface of about the same size: a
// frame of nested opacity groups makes and drops dozens of off-screen surfaces, and memory that
// goes back to the system between them is faulted in and zeroed by the kernel again at each use.
// At most 64 MiB and 16 blocks are kept. A surface may be released on any thread, hence the lock.
// Address-sanitizer builds keep blocks too, poisoned while kept, so that a use after release is
// still found in the code users run.
class PixelBlocks {
public:
    static constexpr size_t kHeader = 32; // the block's capacity, before the 32-aligned pixels
    static constexpr size_t kMinKept = size_t(1) << 20;
    static constexpr size_t kMaxKeptBytes = size_t(64) << 20;
    static constexpr size_t kMaxKeptBlocks = 16;

    static PixelBlocks& instance()
    {
        static PixelBlocks& blocks = *new PixelBlocks; // outlives every surface released at exit
        return blocks;
    }

    // Pixels of at least `bytes`, not zeroed; null without memory.
    void* take(size_t bytes)
    {
        if (bytes >= kMinKept) {
            std::lock_guard<std::mutex> lock(m_oMutex);
            // The smallest kept block that fits and wastes at most half of itself.
            size_t best = m_nBlocks;
            for (size_t i = 0; i < m_nBlocks; ++i)
                if (m_aBlocks[i].capacity >= bytes && m_aBlocks[i].capacity / 2 <= bytes &&
                    (best == m_nBlocks || m_aBlocks[i].capacity < m_aBlocks[best].capacity))
                    best = i;
            if (best < m_nBlocks) {
                unsigned char* base = m_aBlocks[best].base;
                ASAN_UNPOISON_MEMORY_REGION(base, kHeader + m_aBlocks[best].capacity);
                m_nKeptBytes -= m_aBlocks[best].capacity;
                m_aBlocks[best] = m_aBlocks[--m_nBlocks];
                return base + kHeader;
            }
        }
        if (bytes > SIZE_MAX - kHeader)
            return nullptr;
        void* base = nullptr;
        if (posix_memalign(&base, 32, kHeader + bytes) != 0)
            return nullptr;
        std::memcpy(base, &bytes, sizeof bytes);
        return static_cast<unsigned char*>(base) + kHeader;
    }

    static void release(void* pixels)
    {
        if (!pixels)
            return;
        unsigned char* base = static_cast<unsigned char*>(pixels) - kHeader;
        size_t capacity;
        std::memcpy(&capacity, base, sizeof capacity);
        if (capacity >= kMinKept) {
            PixelBlocks& blocks = instance();
            std::lock_guard<std::mutex> lock(blocks.m_oMutex);
            if (blocks.m_nBlocks < kMaxKeptBlocks && blocks.m_nKeptBytes + capacity <= kMaxKeptBytes) {
                blocks.m_aBlocks[blocks.m_nBlocks++] = Block{base, capacity};
                blocks.m_nKeptBytes += capacity;
                ASAN_POISON_MEMORY_REGION(base, kHeader + capacity);
                return;
            }
        }
        std::free(base);
    }

private:
    struct Block {
        unsigned char* base;
        size_t capacity;
    };
    std::mutex m_oMutex;
    Block m_aBlocks[kMaxKeptBlocks] = {};
    size_t m_nBlocks = 0;
    size_t m_nKeptBytes = 0;
};

// A zeroed image surface over memory of rowBytes x height of its own; null when it cannot be made.
cairo_surface_t* ownTarget(cairo_format_t format, int width, int height, int rowBytes)
{
    const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    void* memory = PixelBlocks::instance().take(bytes);
    if (!memory)
        return nullptr;
    std::memset(memory, 0, bytes);
    cairo_surface_t* target =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(memory), format, width, height, rowBytes);
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(target, &s_ownPixelsKey, memory, PixelBlocks::release) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(target);
        PixelBlocks::release(memory);
        return nullptr;
    }
    return target;
}

} // namespace

// ---- construction -------------------------------------------------------------------------

CairoPaintCtx::CairoPaintCtx(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x,
                             int y, bool)
    : PaintCtx(device, backend, type, width, height, x, y), m_pFont(std::make_unique<CairoFontSelection>()),
      m_oMatrix(0, 0, 0, 0, 0, 0), m_oClip{x, y, x + width, y + height}
{
    installCairoBitmapMaker();
}

CairoPaintCtx::CairoPaintCtx(PaintDevice* device, SurfaceType type, int width, int height, int x, int y)
    : CairoPaintCtx(device, BackendCairo, type, width, height, x, y)
{
}

CairoPaintCtx::CairoPaintCtx(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x,
                             int y)
    : CairoPaintCtx(device, backend, type, width, height, x, y, true)
{
    const RenderingMode mode = modeOf(device);
    if (halfFloatColour(mode, type)) {
        makeWide(width, height); // nothing without AVX2 and F16C, or without the memory
        return;
    }
    const cairo_format_t format = cairofmt::formatFor(mode, type, false);
    const int rowBytes = cairofmt::paddedRowBytes(sRGB, type, width, 16); // the 8-bit working pixels
    if (format == CAIRO_FORMAT_INVALID || width <= 0 || height <= 0 || rowBytes <= 0 ||
        rowBytes < cairo_format_stride_for_width(format, width))
        return;
    cairo_surface_t* target = ownTarget(format, width, height, rowBytes);
    if (!target)
        return;
    attach(target);
    cairo_surface_destroy(target);
    m_bOwnPixels = m_pTarget != nullptr;
}

CairoPaintCtx::CairoPaintCtx(PaintDevice* device, SurfaceType type, int width, int height, void* pixels, int rowBytes,
                             int x, int y)
    : CairoPaintCtx(device, BackendCairo, type, width, height, x, y, true)
{
    const RenderingMode mode = modeOf(device);
    const cairo_format_t format = cairofmt::formatFor(mode, type, false);
    if (halfFloatColour(mode, type)) {
        // The caller's memory holds half floats of the mode: draw on working pixels of our own and
        // write the frame there on flush.
        if (!pixels || width <= 0 || height <= 0 || rowBytes < 0 ||
            static_cast<size_t>(rowBytes) < static_cast<size_t>(width) * 8 || !makeWide(width, height))
            return;
        m_pWideFrame = static_cast<unsigned char*>(pixels);
        m_nWideStride = static_cast<size_t>(rowBytes);
        return;
    }
    if (format == CAIRO_FORMAT_INVALID || !pixels || width <= 0 || height <= 0 ||
        rowBytes < cairo_format_stride_for_width(format, width))
        return;
    cairo_surface_t* target =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), format, width, height, rowBytes);
    attach(target);
    cairo_surface_destroy(target);
}

CairoPaintCtx::~CairoPaintCtx()
{
    detach();
}

void CairoPaintCtx::attach(cairo_surface_t* target)
{
    detach();
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_t* cr = cairo_create(target);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return;
    }
    m_pTarget = cairo_surface_reference(target);
    m_pCairo = cr;
    // A fresh canvas: no saved clip state, identity matrix in Cairo.
    m_nSaved = 0;
    m_oClip = Region{getX(), getY(), getX() + getWidth(), getY() + getHeight()};
    if (m_bHasMatrix) {
        // Keep drawing with the matrix the context believes it has.
        const Matrix m = m_oMatrix;
        m_bHasMatrix = false;
        applyCTM(m);
    }
}

void CairoPaintCtx::detach()
{
    if (m_pCairo)
        cairo_destroy(m_pCairo);
    if (m_pTarget) {
        cairo_surface_flush(m_pTarget);
        cairo_surface_destroy(m_pTarget);
    }
    m_pCairo = nullptr;
    m_pTarget = nullptr;
    m_nSaved = 0;
}

CairoPaintCtx::operator bool() const
{
    return m_pTarget != nullptr;
}

RenderingMode CairoPaintCtx::renderingMode() const
{
    return modeOf(getDevice());
}

int CairoPaintCtx::rowBytes() const
{
    if (wide())
        return m_pTarget ? static_cast<int>(m_nWorkStride) : 0;
    return m_pTarget ? cairo_image_surface_get_stride(m_pTarget) : 0;
}

unsigned char* CairoPaintCtx::pixels()
{
    unshare(); // the caller may write
    if (!m_pTarget)
        return nullptr;
    if (wide())
        return m_pWork.get();
    cairo_surface_flush(m_pTarget);
    return cairo_image_surface_get_data(m_pTarget);
}

std::unique_ptr<void, AlignedFree> CairoPaintCtx::readPixels(bool eightBits, int& bitsPerComponent, int& stride)
{
    const unsigned char* src = pixels();
    const int rows = getHeight();
    const int bytes = rowBytes();
    if (!src || rows <= 0 || bytes <= 0)
        return nullptr;
    if (wide())
        return readWidePixels(eightBits, bitsPerComponent, stride);
    // Cairo's strides are multiples of 4; rounded up to 32 so that every row stays aligned.
    const size_t outStride = (static_cast<size_t>(bytes) + 31) & ~size_t(31);
    std::unique_ptr<void, AlignedFree> out(std::aligned_alloc(32, outStride * static_cast<size_t>(rows)));
    if (!out)
        return nullptr;
    for (int y = 0; y < rows; ++y)
        std::memcpy(static_cast<unsigned char*>(out.get()) + outStride * y, src + static_cast<size_t>(bytes) * y,
                    static_cast<size_t>(bytes));
    bitsPerComponent = 8;
    stride = static_cast<int>(outStride);
    return out;
}

// The half-float frame of the working pixels, then the output codes the caller asks for.
std::unique_ptr<void, AlignedFree> CairoPaintCtx::readWidePixels(bool eightBits, int& bitsPerComponent, int& stride)
{
    const int w = getWidth(), h = getHeight();
    const size_t bw = wideframe::blockWidth(w);
    const size_t halfStride = bw * 8; // a multiple of 32
    const size_t bytes = halfStride * static_cast<size_t>(h);
    std::unique_ptr<void, AlignedFree> halves(std::aligned_alloc(32, bytes));
    if (!halves || halfStride > static_cast<size_t>(INT_MAX))
        return nullptr;
    std::memset(halves.get(), 0, bytes); // the padding of the last block stays 0
    auto* hp = static_cast<unsigned char*>(halves.get());
    wideframe::copyFinite(m_pWork.get(), m_nWorkStride, hp, halfStride, w, h, getType() == SurfaceRGB);
    const PaintDevice* device = getDevice();
    const HDRMode hdr = device && device->getDisplayInfo() ? device->getDisplayInfo()->hdrMode : Gamma;
    if (!eightBits && hdr != PQ && hdr != HLG) {
        bitsPerComponent = 16;
        stride = static_cast<int>(halfStride);
        return halves;
    }
    const size_t codeStride = (bw * 4 + 31) & ~size_t(31);
    std::unique_ptr<void, AlignedFree> codes(std::aligned_alloc(32, codeStride * static_cast<size_t>(h)));
    if (!codes)
        return nullptr;
    auto* cp = static_cast<uint32_t*>(codes.get());
    const int hs = static_cast<int>(halfStride), cs = static_cast<int>(codeStride);
    if (eightBits) {
        speed_ABGR64_to_sRGB32(hp, hs, cp, cs, w, h);
        bitsPerComponent = 8;
    } else if (hdr == PQ) {
        speed_ABGR64_to_PQ32(hp, hs, cp, cs, w, h, 1.0f); // 1.0 as the display's reference white
        bitsPerComponent = 10;
    } else {
        speed_ABGR64_to_HLG32(hp, hs, cp, cs, w, h, 1.0f);
        bitsPerComponent = 10;
    }
    stride = cs;
    return codes;
}

ColorSpec CairoPaintCtx::forDrawing(const ColorSpec& c) const
{
    const RenderingMode mode = renderingMode();
    if (!wideframe::isWide(mode))
        return c;
    float r = c[0], g = c[1], b = c[2];
    wideframe::drawingColour(mode, r, g, b);
    return ColorSpec(r, g, b);
}

void CairoPaintCtx::flushStart()
{
    if (!m_pWideFrame || !m_pTarget || !wide())
        return;
    wideframe::copyFinite(m_pWork.get(), m_nWorkStride, m_pWideFrame, m_nWideStride, getWidth(), getHeight(),
                          getType() == SurfaceRGB);
}

void CairoPaintCtx::resetFont()
{
    m_pFont = std::make_unique<CairoFontSelection>();
}

// A context Cairo put into an error state draws nothing more: start a fresh one over the same
// pixels, so one bad element never blanks the rest of the frame.
void CairoPaintCtx::recover()
{
    if (!m_pCairo || cairo_status(m_pCairo) == CAIRO_STATUS_SUCCESS)
        return;
    if (!m_bLoggedError) {
        QOVLOG_ERROR(s_log, "paint context recovered from drawing error '%s'",
                     cairo_status_to_string(cairo_status(m_pCairo)));
        m_bLoggedError = true;
    }
    cairo_surface_t* target = cairo_surface_reference(m_pTarget);
    const Matrix m = m_oMatrix;
    const bool had = m_bHasMatrix;
    m_bHasMatrix = false;
    attach(target);
    cairo_surface_destroy(target);
    if (had)
        applyCTM(m);
}

// ---- matrix and clip ----------------------------------------------------------------------

bool CairoPaintCtx::applyCTM(const Matrix& m)
{
    if (!m_pCairo)
        return false;
    if (m_bHasMatrix && m == m_oMatrix)
        return false;
    if (!std::isfinite(m.a) || !std::isfinite(m.b) || !std::isfinite(m.c) || !std::isfinite(m.d) ||
        !std::isfinite(m.e) || !std::isfinite(m.f)) {
        // Cairo would fail the whole context; the next draw is skipped instead.
        m_oMatrix = m;
        m_bHasMatrix = true;
        m_bMatrixUsable = false;
        return false;
    }
    m_oMatrix = m;
    m_bHasMatrix = true;
    m_bMatrixUsable = true;
    const double e = static_cast<double>(m.e) - getX(), f = static_cast<double>(m.f) - getY();
    cairo_matrix_t cm;
    if (m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1) {
        cairo_matrix_init_translate(&cm, e, f);
    } else {
        float a = m.a, b = m.b, c = m.c, d = m.d;
        if (b == 0 && c == 0) {
            a = guardSmall(a);
            d = guardSmall(d);
        } else if (a == 0 && d == 0) {
            b = guardSmall(b);
            c = guardSmall(c);
        } else if (std::fabs(a * d - b * c) < kEps) {
            a = a + (s(a) + a) * kEps;
            d = d + (s(d) + d) * kEps;
            b = b - (s(b) + b) * kEps;
            c = c - (s(c) + c) * kEps;
        }
        cairo_matrix_init(&cm, a, b, c, d, e, f);
        cairo_matrix_t probe = cm;
        if (cairo_matrix_invert(&probe) != CAIRO_STATUS_SUCCESS) {
            m_bMatrixUsable = false;
            return false;
        }
    }
    cairo_set_matrix(m_pCairo, &cm);
    return true;
}

namespace {

void clipDeviceRect(cairo_t* cr, const Region& r, int x, int y)
{
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, r.x0 - x, r.y0 - y, r.width(), r.height());
    cairo_clip(cr);
    cairo_set_matrix(cr, &saved);
}

} // namespace

void CairoPaintCtx::setClipRect(const Region& r)
{
    if (!m_pCairo || r == m_oClip)
        return;
    const Region whole{getX(), getY(), getX() + getWidth(), getY() + getHeight()};
    if (m_oClip.contains(r)) {
        if (m_oClip == whole && m_nSaved == 0) {
            cairo_save(m_pCairo);
            m_nSaved = 1;
        }
        clipDeviceRect(m_pCairo, r, getX(), getY());
    } else {
        cairo_matrix_t matrix;
        cairo_get_matrix(m_pCairo, &matrix);
        if (m_nSaved) {
            cairo_restore(m_pCairo);
            m_nSaved = 0;
        }
        cairo_set_matrix(m_pCairo, &matrix);
        if (!(r == whole)) {
            cairo_save(m_pCairo);
            m_nSaved = 1;
            clipDeviceRect(m_pCairo, r, getX(), getY());
        }
    }
    m_oClip = r;
}

void CairoPaintCtx::removeClip()
{
    setClipRect(Region{getX(), getY(), getX() + getWidth(), getY() + getHeight()});
}

bool CairoPaintCtx::prepare(const Matrix& ctm, const ClipList* clips)
{
    if (!m_pCairo)
        return false;
    unshare();
    if (!m_pCairo)
        return false;
    recover();
    applyCTM(ctm);
    if (!matrixUsable())
        return false;
    if (clips)
        applyClip(*clips);
    else
        removeClip();
    return true;
}

// ---- surfaces -----------------------------------------------------------------------------

SurfacePtr CairoPaintCtx::getSurface(Backend b)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!inBackendClass(b, kBackendCairoClass)) {
        QOVLOG_ERROR(s_log, "incompatible get surface");
        return nullptr;
    }
    if (!m_pTarget)
        return nullptr;
    if (wide()) {
        // A snapshot sharing the working halves, copied on the next drawing while it is held
        // (unshare), as the 8-bit pixels are.
        CairoSurface::Halves halves;
        halves.memory = m_pWork;
        halves.stride = m_nWorkStride;
        halves.mode = renderingMode();
        auto shared =
            std::make_shared<CairoSurface>(getBackend(), getType(), getWidth(), getHeight(), std::move(halves));
        m_pLent = shared;
        m_bLent.store(true, std::memory_order_release);
        return shared;
    }
    // A snapshot: later drawing into this context does not show through.
    cairo_surface_flush(m_pTarget);
    if (m_bOwnPixels && cairo_image_surface_get_format(m_pTarget) == cairofmt::formatFor(sRGB, getType(), false)) {
        // Copy on write: the snapshot shares the pixels; the next drawing into this context while
        // the snapshot is held moves the context to a copy first (unshare). A layer composited
        // once and dropped is never copied.
        auto shared = std::make_shared<CairoSurface>(getBackend(), getType(), getWidth(), getHeight(), m_pTarget);
        m_pLent = shared;
        m_bLent.store(true, std::memory_order_release);
        return shared;
    }
    Surface::Ptr copy = createCairoBitmap(sRGB, getType(), getWidth(), getHeight());
    if (!copy)
        return nullptr;
    cairo_surface_t* image = static_cast<CairoSurface*>(copy.get())->image();
    const int srcStride = cairo_image_surface_get_stride(m_pTarget);
    const int dstStride = cairo_image_surface_get_stride(image);
    const unsigned char* src = cairo_image_surface_get_data(m_pTarget);
    unsigned char* dst = cairo_image_surface_get_data(image);
    const size_t row = static_cast<size_t>(getType() == SurfaceA8 ? getWidth() : getWidth() * 4);
    for (int y = 0; y < getHeight(); ++y)
        std::memcpy(dst + static_cast<size_t>(y) * dstStride, src + static_cast<size_t>(y) * srcStride, row);
    cairo_surface_mark_dirty(image);
    auto out = std::make_shared<CairoSurface>(getBackend(), getType(), getWidth(), getHeight(), image);
    return out;
}

void CairoPaintCtx::unshare()
{
    if (!m_bLent.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_bLent.store(false, std::memory_order_relaxed);
    const bool held = !m_pLent.expired();
    m_pLent.reset();
    if (!held || !m_pTarget)
        return;
    if (wide()) {
        const size_t bytes = m_nWorkStride * static_cast<size_t>(getHeight());
        void* memory = std::malloc(bytes);
        if (!memory) {
            QOVLOG_ERROR(s_log, "cannot allocate memory for the pixels of a %dx%d context", getWidth(), getHeight());
            detach();
            m_pWork.reset();
            return;
        }
        std::memcpy(memory, m_pWork.get(), bytes);
        m_pWork.reset(static_cast<uint8_t*>(memory), [](uint8_t* p) { std::free(p); });
        return;
    }
    cairo_surface_flush(m_pTarget);
    const int stride = cairo_image_surface_get_stride(m_pTarget);
    cairo_surface_t* copy = ownTarget(cairo_image_surface_get_format(m_pTarget), getWidth(), getHeight(), stride);
    if (!copy) {
        // Drawing on would change the snapshot: this context draws nothing more.
        QOVLOG_ERROR(s_log, "cannot allocate memory for the pixels of a %dx%d context", getWidth(), getHeight());
        detach();
        m_bOwnPixels = false;
        return;
    }
    std::memcpy(cairo_image_surface_get_data(copy), cairo_image_surface_get_data(m_pTarget),
                static_cast<size_t>(stride) * static_cast<size_t>(getHeight()));
    cairo_surface_mark_dirty(copy);
    attach(copy); // keeps the matrix; the clip is set again by the drawing that follows
    cairo_surface_destroy(copy);
}

// ---- similar contexts ---------------------------------------------------------------------

CairoSimilarPaintCtx::CairoSimilarPaintCtx(PaintDevice* device, Backend backend, SurfaceType type, int width,
                                           int height, int x, int y)
    : CairoPaintCtx(device, backend, type, width, height, x, y, true)
{
    if (device) {
        // The half-float modes draw on 8-bit working pixels (see the header): their rasters too.
        const unsigned flags = halfFloatColour(device->getRenderingMode(), type) ? Raster8Bit : 0;
        RasterSurface* raster = device->createRasterSurface(type, width, height, flags);
        unsigned char* probe = nullptr;
        int stride = 0;
        if (raster && raster->map(RasterSurface::AccessRead, probe, stride))
            m_pRaster.reset(raster);
        else
            delete raster;
    }
    if (type == SurfaceA8)
        setAlphaOnly(true);
    if (m_pRaster && stage() && cairo()) {
        cairo_save(cairo());
        cairo_set_operator(cairo(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cairo());
        cairo_restore(cairo());
    }
}

CairoSimilarPaintCtx::~CairoSimilarPaintCtx()
{
    detach();
    m_pRaster.reset();
}

bool CairoSimilarPaintCtx::stage()
{
    if (!m_pRaster)
        return false;
    unsigned char* pixels = nullptr;
    int stride = 0;
    if (!m_pRaster->map(RasterSurface::AccessWrite, pixels, stride) || !pixels)
        return false;
    const RenderingMode mode = m_pRaster->getRenderingMode();
    const cairo_format_t format = cairofmt::formatFor(mode, getType(), false);
    // Cairo draws bytes: a raster of half floats cannot be drawn into.
    if (format == CAIRO_FORMAT_INVALID || m_pRaster->bytesPerPixel() == 8)
        return false;
    cairo_surface_t* target =
        cairo_image_surface_create_for_data(pixels, format, getWidth(), getHeight(), stride);
    attach(target);
    cairo_surface_destroy(target);
    m_bStaged = cairo() != nullptr;
    return m_bStaged;
}

void CairoSimilarPaintCtx::unstage()
{
    m_bStaged = false;
    detach();
}

void CairoSimilarPaintCtx::prepareForReuse()
{
    if (m_bStaged)
        return;
    stage();
    resetFont();
    setGradientBoundingBox(0, 0, 0, 0); // corners 0 and the flag clear
    cancelGradientBoundingBox();
}

SurfacePtr CairoSimilarPaintCtx::getSurface(Backend b)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_pRaster)
        return nullptr;
    if (getDevice() && b == getDevice()->getBackend() && m_bStaged)
        unstage();
    else if (m_bStaged && cairo())
        cairo_surface_flush(cairo_get_target(cairo()));
    return m_pRaster->getSurface(b);
}

// ---- device -------------------------------------------------------------------------------

namespace {

Surface::Ptr makeRasterBitmap(RenderingMode mode, SurfaceType type, int width, int height, unsigned char* pixels,
                              int stride, bool colourA8)
{
    if (!halfFloatColour(mode, type) || colourA8)
        return createCairoBitmap(mode, type, width, height, pixels, stride, colourA8);
    // Half floats of the mode's gamut (a wide-gamut picture decode, already in the working space):
    // copied once, every value made finite, colours outside the sRGB gamut kept.
    if (!pixels || stride < 0 || width <= 0 || height <= 0 || !wideframe::available() ||
        !ImageLimits::acceptable(width, height, 8))
        return nullptr;
    const size_t rowBytes = wideframe::blockWidth(width) * 8;
    void* memory = std::calloc(rowBytes, static_cast<size_t>(height));
    if (!memory)
        return nullptr;
    CairoSurface::Halves halves;
    halves.memory.reset(static_cast<uint8_t*>(memory), [](uint8_t* p) { std::free(p); });
    halves.stride = rowBytes;
    halves.mode = mode;
    wideframe::copyFinite(pixels, static_cast<size_t>(stride), halves.memory.get(), rowBytes, width, height, false);
    return std::make_shared<CairoSurface>(BackendCairo, type, width, height, std::move(halves));
}

// The typeface cache follows engine start-up and shutdown (plain pointers: set whatever the
// order of static initialisation).
struct Registration {
    Registration()
    {
        EngineHooks::ms_pfnCairoInitFont = &cairoInitFont;
        EngineHooks::ms_pfnCairoFiniFont = &cairoFiniFont;
        // A closing document runtime lets go of the typefaces its text loaded.
        TopLevel::ms_pfnClearFontCache = &cairoClearFontCache;
    }
} s_registration;

} // namespace

// Software rasters hand out Cairo bitmaps once any part of this back end exists.
void installCairoBitmapMaker()
{
    SoftRasterSurface::setBitmapMaker(&makeRasterBitmap);
}

CairoRasterDevice::CairoRasterDevice(RenderingMode mode, int width, int height,
                                     const std::shared_ptr<DisplayInfo>& displayInfo)
    : PaintDevice(BackendCairo, width, height, mode, displayInfo, nullptr)
{
    installCairoBitmapMaker();
}

PaintCtx* CairoRasterDevice::createPaintCtx(int width, int height, SurfaceType type, int x, int y)
{
    return new CairoPaintCtx(this, type, width, height, x, y);
}

PaintCtx* CairoRasterDevice::createSimilar(int width, int height, SurfaceType type, int x, int y)
{
    auto* ctx = new CairoPaintCtx(this, type, width, height, x, y);
    if (type == SurfaceA8)
        ctx->setAlphaOnly(true);
    return ctx;
}

CairoPaintCtx* createCairoRasterCtx(CairoRasterDevice* device, SurfaceType type, int width, int height, int x, int y)
{
    return new CairoPaintCtx(device, type, width, height, x, y);
}

CairoPaintCtx* createCairoRasterCtx(CairoRasterDevice* device, SurfaceType type, int width, int height, void* pixels,
                                    int rowBytes, int x, int y)
{
    return new CairoPaintCtx(device, type, width, height, pixels, rowBytes, x, y);
}

} // namespace svg
