/*
 * Holds pictures as shared surfaces that are backed either by a Cairo image or by half-float
 * memory. A half-float surface has no Cairo image at first; image() converts the pixels to 8-bit
 * sRGB on the first request and keeps the result. The two createCairoBitmap functions make the
 * Cairo-backed kind, one over aligned memory that the surface frees, the other over pixels the
 * caller lends.
 */
#include "device/svglib/paint/CairoSurface.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/internal/CairoFormats.h"
#include "device/svglib/paint/internal/WideFrame.h"
#include "utils/qovlog.h"

#include <cairo.h>

#include <cstdlib>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

const cairo_user_data_key_t s_memoryKey{};

} // namespace

// Takes a reference of its own, so the caller still has to release the one it holds.
CairoSurface::CairoSurface(Backend b, SurfaceType type, int w, int h, cairo_surface_t* image)
    : CairoSurface(b, type, w, h, cairo_surface_reference(image), Adopt{})
{
}

// Takes over the caller's reference without adding one; the destructor releases it.
CairoSurface::CairoSurface(Backend b, SurfaceType type, int w, int h, cairo_surface_t* image, Adopt)
    : m_pImage(image)
{
    backend = b;
    surfaceType = type;
    planes = 1;
    primaries = 1;
    transfer = 13;
    matrix = 0;
    colourFlags = 0x48;
    peakLuminance = 0;
    width = w;
    height = h;
}

CairoSurface::CairoSurface(Backend b, SurfaceType type, int w, int h, Halves halves)
    : CairoSurface(b, type, w, h, nullptr, Adopt{})
{
    // m_pImage is still null here, and the colour description set by the delegated constructor is
    // replaced to match the half floats.
    m_oHalves = std::move(halves);
    colourFlags = 0x40; // half-float content: linear light in the mode's primaries
    transfer = 8;
    primaries = static_cast<int32_t>(wideframe::workingPrimaries(m_oHalves.mode));
}

CairoSurface::~CairoSurface()
{
    // This also releases the 8-bit copy that image() may have made.
    if (m_pImage)
        cairo_surface_destroy(m_pImage);
}

cairo_surface_t* CairoSurface::image() const
{
    if (!m_oHalves.memory)
        return m_pImage;
    // Concurrent first callers wait for a single conversion. The copy is a snapshot: later changes
    // to the halves do not reach it. If the bitmap cannot be made, later calls return null too,
    // without a retry. The returned pointer is borrowed from this surface.
    std::call_once(m_oBytesOnce, [this] {
        // Asking for sRGB gives a surface without halves, so the image() call below returns at
        // once and does not recurse.
        Surface::Ptr bytes = createCairoBitmap(sRGB, surfaceType, width, height);
        if (!bytes)
            return;
        cairo_surface_t* img = static_cast<CairoSurface*>(bytes.get())->image();
        cairo_surface_flush(img);
        wideframe::halvesToBytes(
            m_oHalves.mode, m_oHalves.memory.get(), m_oHalves.stride, cairo_image_surface_get_data(img),
            static_cast<size_t>(cairo_image_surface_get_stride(img)), width, height, surfaceType == SurfaceRGB);
        cairo_surface_mark_dirty(img);
        // The temporary surface drops its reference when the lambda ends, so one more is taken to
        // keep the image alive.
        m_pImage = cairo_surface_reference(img);
    });
    return m_pImage;
}

Surface::Ptr createCairoBitmap(RenderingMode mode, SurfaceType type, int width, int height)
{
    // The half-float modes draw on the 8-bit sRGB formats as well (internal/WideFrame.h).
    const cairo_format_t format = cairofmt::formatFor(mode, type, false);
    const int rowBytes = cairofmt::paddedRowBytes(sRGB, type, width, 32);
    void* memory = nullptr;
    // The row size is tested for being positive before it is cast to unsigned, and the product is
    // taken in 64 bits so that it cannot wrap.
    const bool sizeOk = width > 0 && height > 0 && rowBytes > 0 &&
                        static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height) < (uint64_t(1) << 40);
    // The allocation comes last in the condition, so a rejected format or size leaves nothing to
    // free. The new pixels are not cleared.
    if (format == CAIRO_FORMAT_INVALID || !sizeOk ||
        posix_memalign(&memory, 32, static_cast<size_t>(rowBytes) * static_cast<size_t>(height)) != 0) {
        QOVLOG_ERROR(s_log, "cannot allocate memory for new bitmap %s %dx%d", cairofmt::bitmapTypeName(type), width,
                     height);
        return nullptr;
    }
    cairo_surface_t* image = cairo_image_surface_create_for_data(static_cast<unsigned char*>(memory), format, width,
                                                                 height, rowBytes);
    // If the key cannot be set, the surface does not own the memory, so it is destroyed and the
    // memory freed separately.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(image, &s_memoryKey, memory, std::free) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        std::free(memory);
        QOVLOG_ERROR(s_log, "cannot allocate memory for new bitmap %s %dx%d", cairofmt::bitmapTypeName(type), width,
                     height);
        return nullptr;
    }
    return std::make_shared<CairoSurface>(BackendCairo, type, width, height, image, CairoSurface::Adopt{});
}

Surface::Ptr createCairoBitmap(RenderingMode mode, SurfaceType type, int width, int height, void* pixels,
                               int rowBytes, bool colourA8)
{
    const cairo_format_t format = cairofmt::formatFor(mode, type, colourA8);
    // Half-float colour pixels cannot be borrowed: Cairo draws bytes.
    const bool halves = mode != sRGB && type != SurfaceA8 && !colourA8;
    // The stride must be at least what Cairo asks for: an A8 row of 5 pixels needs 8 bytes, as
    // Cairo aligns rows to 4.
    if (format == CAIRO_FORMAT_INVALID || halves || !pixels || width <= 0 || height <= 0 ||
        rowBytes < cairo_format_stride_for_width(format, width))
        return nullptr;
    // No release function is attached, so the caller keeps ownership of the pixels and must keep
    // them valid for as long as the surface is used.
    cairo_surface_t* image =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), format, width, height, rowBytes);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    return std::make_shared<CairoSurface>(BackendCairo, type, width, height, image, CairoSurface::Adopt{});
}

} // namespace svg
