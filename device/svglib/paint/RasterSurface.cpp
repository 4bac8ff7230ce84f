/*
 * Allocates, copies and hands out blocks of pixels in memory. Allocation happens in resize, which
 * picks the heap or an anonymous mapping by size, and freePixels tells the two apart by m_uMapped.
 * A failed allocation leaves a null pixel pointer, which map and getSurface pass on as false and
 * null. Drawables come from one process-wide maker, so setBitmapMaker has to run before getSurface
 * can return anything.
 */
#include "device/svglib/paint/RasterSurface.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "utils/qovlog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

std::mutex s_makerLock; // guards s_maker
SoftRasterSurface::BitmapMaker s_maker;

constexpr int32_t kSRGB = 0;

} // namespace

RasterSurface::RasterSurface(RenderingMode mode, SurfaceType type, int width, int height, unsigned flags)
    : m_eRenderingMode(mode), m_eType(type), m_nWidth(width), m_nHeight(height), m_nFlags(flags)
{
}

int RasterSurface::bytesPerPixel() const
{
    if (m_eType == SurfaceA8)
        return 1;
    // In a wide mode an ARGB row of 100 pixels takes 800 bytes, or 400 once Raster8Bit is set.
    return static_cast<int32_t>(m_eRenderingMode) == kSRGB || (m_nFlags & Raster8Bit) ? 4 : 8;
}

int RasterSurface::rowBytes() const
{
    return m_nWidth * bytesPerPixel();
}

const char* RasterSurface::surfaceName() const
{
    switch (bytesPerPixel()) {
    case 1:
        return "A8";
    case 4:
        return m_eType == SurfaceRGB ? "RGB24" : "ARGB32";
    default:
        return m_eType == SurfaceRGB ? "RGB48" : "ARGB64";
    }
}

void SoftRasterSurface::setBitmapMaker(BitmapMaker maker)
{
    std::lock_guard<std::mutex> lock(s_makerLock);
    s_maker = std::move(maker);
}

SoftRasterSurface::SoftRasterSurface(RenderingMode mode, SurfaceType type, int width, int height, unsigned flags)
    : RasterSurface(mode, type, width, height, flags)
{
    m_nWidth = -1; // forces the allocation below
    resize(width, height);
}

SoftRasterSurface::~SoftRasterSurface()
{
    freePixels();
}

void SoftRasterSurface::freePixels()
{
    // A mapping has to be returned with its exact length and a heap block with free, which also
    // accepts the null pointer of a failed allocation.
    if (m_uMapped)
        munmap(m_pPixels, m_uMapped);
    else
        std::free(m_pPixels);
    m_pPixels = nullptr;
    m_uMapped = 0;
}

void SoftRasterSurface::resize(int width, int height)
{
    // The same size keeps the block and its content. After a failure the pointer is null, so
    // asking for the same size tries again.
    if (m_pPixels && width == m_nWidth && height == m_nHeight)
        return;
    freePixels();
    m_nWidth = width;
    m_nHeight = height;
    // Stays 0 on the failure paths below, so null pixels never come with an old stride.
    m_nStride = 0;
    // Sizes come from documents and streams: refuse what does not fit rather than wrap.
    const int64_t row = static_cast<int64_t>(width > 0 ? width : 0) * bytesPerPixel();
    // Ten pixels of 4 bytes make 40 bytes and get a stride of 64. The total thereby is a multiple
    // of 32 too, as aligned_alloc expects for this alignment.
    const int64_t stride = (row + 31) / 32 * 32;
    const int64_t total = stride * (height > 0 ? height : 0);
    if (width <= 0 || height <= 0 || stride > std::numeric_limits<int>::max() ||
        total > static_cast<int64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        QOVLOG_ERROR(s_log, "failed to allocate raster surface %s %dx%d", surfaceName(), width, height);
        return;
    }
    // A 1280x720 raster at 4 bytes a pixel totals exactly 3686400 bytes and is mapped; one row
    // fewer comes from the heap.
    if (total >= kMappedBytes) {
        // Fresh pages read as zero: transparent black until written.
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = (static_cast<size_t>(total) + page - 1) / page * page;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            QOVLOG_ERROR(s_log, "failed to allocate raster surface %s %dx%d", surfaceName(), width, height);
            return;
        }
        m_pPixels = static_cast<unsigned char*>(p);
        m_uMapped = bytes;
    } else {
        if (!(m_pPixels = static_cast<unsigned char*>(std::aligned_alloc(32, static_cast<size_t>(total))))) {
            QOVLOG_ERROR(s_log, "failed to allocate raster surface %s %dx%d", surfaceName(), width, height);
            return;
        }
        // Transparent black until written: a buffer shown before its first frame (a video's
        // ring, say) must not show whatever the heap held.
        std::memset(m_pPixels, 0, static_cast<size_t>(total));
    }
    m_nStride = static_cast<int>(stride);
}

bool SoftRasterSurface::map(Access, unsigned char*& pixels, int& stride)
{
    pixels = m_pPixels;
    stride = m_nStride;
    return m_pPixels != nullptr;
}

void SoftRasterSurface::update(RasterSurface* source)
{
    if (!source || source == this)
        return;
    unsigned char* dst = nullptr;
    unsigned char* src = nullptr;
    int dstStride = 0, srcStride = 0;
    if (!map(AccessWrite, dst, dstStride) || !source->map(AccessRead, src, srcStride) || !src)
        return;
    // Row bytes are compared besides the type because two ARGB rasters of one size can hold 4 or 8
    // bytes per pixel. Strides may differ, as the copy is given both.
    if (source->getWidth() != m_nWidth || source->getHeight() != m_nHeight || source->getType() != m_eType ||
        source->rowBytes() != rowBytes())
        return;
    speed_copy_2d(src, srcStride, dst, dstStride, rowBytes(), m_nHeight);
}

Surface::Ptr SoftRasterSurface::getSurface(Backend backend)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_pPixels)
        return nullptr;
    if (!inBackendClass(backend, kBackendCairoClass)) {
        QOVLOG_ERROR(s_log, "incompatible surface get");
        return nullptr;
    }
    BitmapMaker maker;
    {
        // The maker is copied out so that s_makerLock is free while it runs. m_lock stays held, so
        // a maker must not call getSurface on the same raster.
        std::lock_guard<std::mutex> makerLock(s_makerLock);
        maker = s_maker;
    }
    if (!maker)
        return nullptr;
    // Raster8Bit pixels take 4 bytes whatever the raster's mode, so the maker is told the mode
    // that matches the real layout.
    const RenderingMode mode = (m_nFlags & Raster8Bit) ? static_cast<RenderingMode>(kSRGB) : m_eRenderingMode;
    return maker(mode, m_eType, m_nWidth, m_nHeight, m_pPixels, m_nStride, false);
}

} // namespace svg
