/*
 * Keeps a ring of raster buffers between a decoder and a reader. init sizes the ring and makes the
 * rasters; setData then maps one, has the subclass decode into it and publishes it by stamping its
 * record and moving the write index. The reader side moves the read index, one step at a time or
 * by timestamp, and hands out the raster there. Both indices and the timestamps change under
 * m_lock, while decoding and pixel copies run outside it. With a single buffer nothing is stamped
 * or moved, and with none the calls return early.
 */
#include "device/svglib/paint/SoftVideoSurface.h"

#include "device/svglib/media/FFMPEGVideoDecoder.h"
#include "device/svglib/media/GIFVideoSurface.h"
#include "device/svglib/paint/ImageDecoder.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstdlib>

namespace svg {

namespace {

// The layouts are compared with colorsEncoding, kFormatHalfFloat with bitDepth and kTransferLinear
// with transferCharacteristics, so the two constants equal to 8 never meet.
constexpr uint8_t kLayoutRGB = 5;
constexpr uint8_t kLayoutRGBA = 6;
constexpr uint8_t kLayoutOtherAlpha = 8;
constexpr uint8_t kFormatHalfFloat = 0x40;
constexpr uint8_t kTransferLinear = 8;

// alphaOnly wins over the layout, and a layout not listed here counts as one without alpha.
SurfaceType bufferTypeFor(const VideoParams& params, bool alphaOnly)
{
    if (alphaOnly)
        return SurfaceA8;
    return params.colorsEncoding == kLayoutRGBA || params.colorsEncoding == kLayoutOtherAlpha ? SurfaceARGB
                                                                                              : SurfaceRGB;
}

} // namespace

SoftVideoSurface::SoftVideoSurface(QOVCodecType codec, std::string name) : VideoSurface(codec), m_strName(std::move(name))
{
}

SoftVideoSurface::~SoftVideoSurface() = default;

SoftVideoSurface* SoftVideoSurface::factory(QOVCodecType codec, std::string name)
{
    switch (codec) {
    case QOV_CODEC_JPEG:
    case QOV_CODEC_PNG:
    case QOV_CODEC_WEBP:
    case QOV_CODEC_DNG:
    case QOV_CODEC_HEIF:
    case QOV_CODEC_AVIF:
    case QOV_CODEC_JPEGXL:
        return newImageDecoder(codec, std::move(name));
    case QOV_CODEC_RAW:
    case QOV_CODEC_PDF:
        return nullptr;
    case QOV_CODEC_GIF:
        return newGIFVideoSurface(codec, std::move(name));
    // Any codec not named above lands here, so a new one that needs its own decoder must get a
    // case.
    default:
        return newFFMPEGVideoDecoder(codec, std::move(name));
    }
}

bool SoftVideoSurface::init(PaintDevice* device, const VideoParams& params, unsigned, unsigned, const unsigned char*,
                            unsigned, unsigned buffers, bool alphaOnly)
{
    {
        // The ring is reset before anything can fail, so after a failed init the records exist
        // with null rasters, which setData and getSurface check for.
        std::lock_guard<std::mutex> lock(m_lock);
        m_aRecords.clear();
        m_aRecords.resize(buffers);
        m_nCount = buffers;
        m_bReservedFirstSlot = buffers >= 2 && m_eCodec == QOV_CODEC_GIF;
        m_nWrite = m_bReservedFirstSlot ? 1 : 0;
        // Reading starts just behind writing: with 3 buffers write is 0 and read is 2, or for GIF
        // 1 and 2.
        m_nRead = buffers - 1;
    }
    if (!VideoSurface::init(params, alphaOnly) || !device)
        return false;
    m_eBufferType = bufferTypeFor(params, alphaOnly);
    m_bLinear = false;
    unsigned flags = Raster8Bit;
    // All four conditions must hold for half-float buffers; otherwise the rasters are 8-bit and
    // m_bLinear stays false.
    if (device->getRenderingMode() != sRGB &&
        (params.colorsEncoding == kLayoutRGB || params.colorsEncoding == kLayoutRGBA) &&
        params.bitDepth == kFormatHalfFloat && params.transferCharacteristics == kTransferLinear) {
        m_bLinear = true;
        flags = 0; // half-float buffers
    }
    if (buffers >= 2 && !m_bReservedFirstSlot)
        flags |= RasterStreamed;
    for (Record& r : m_aRecords) {
        r.raster.reset(device->createRasterSurface(m_eBufferType, static_cast<int>(params.width),
                                                   static_cast<int>(params.height), flags));
        if (!r.raster)
            return false;
    }
    return true;
}

bool SoftVideoSurface::setData(const Packet* packet, int flags, uint64_t timestamp)
{
    if (m_nCount == 0)
        return false;
    // GIF decodes into record 0 each time, since a frame needs the pixels of the one before.
    const unsigned target = m_bReservedFirstSlot ? 0 : writeIndex();
    RasterSurface* raster = m_aRecords[target].raster.get();
    if (!raster)
        return false;
    unsigned char* pixels = nullptr;
    int stride = 0;
    // A GIF frame is drawn over the previous one.
    const RasterSurface::Access access =
        m_eCodec == QOV_CODEC_GIF ? RasterSurface::AccessReadWrite : RasterSurface::AccessWrite;
    if (!raster->map(access, pixels, stride) || !pixels)
        return false;
    // On failure the write index stays, so the next packet goes to the same buffer.
    if (!decode(packet, flags, pixels, stride))
        return false;
    if (m_nCount == 1 || !(flags & kDecodeOnly))
        m_bPicture = true;
    // A decode-only picture is neither stamped nor counted as shown, and the next decode reuses
    // its buffer.
    if (m_nCount == 1 || (flags & kDecodeOnly))
        return true;
    if (m_bReservedFirstSlot) {
        // The finished canvas is copied into the write record before that record is stamped, so
        // the reader can't pick it by its new timestamp too early.
        unsigned write;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            write = m_nWrite;
        }
        // Only the decoder thread moves the write index, so it is stable outside the lock.
        m_aRecords[write].raster->update(raster);
        std::lock_guard<std::mutex> lock(m_lock);
        m_aRecords[m_nWrite].timestamp = timestamp;
        // Cycles through 1 to m_nCount - 1, skipping the canvas: with 4 buffers 1, 2, 3, 1.
        m_nWrite = (m_nWrite % (m_nCount - 1)) + 1;
        return true;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_aRecords[m_nWrite].timestamp = timestamp;
    m_nWrite = (m_nWrite + 1) % m_nCount;
    // With 3 buffers, read 2 and write 1, the write index would reach 2 and goes on to 0. With
    // only two buffers the extra step would return to the picture just published, hence the
    // minimum of three.
    if (m_bKeepShown && m_nCount >= 3 && m_nWrite == m_nRead)
        m_nWrite = (m_nWrite + 1) % m_nCount;
    return true;
}

RasterSurface* SoftVideoSurface::showNewest()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nCount == 0)
        return nullptr;
    uint64_t newest = 0;
    // Timestamp 0 never exceeds the starting value, so unstamped records are passed over and
    // m_nRead stays if none is stamped.
    for (unsigned i = firstShowable(); i < m_nCount; ++i) {
        if (m_aRecords[i].timestamp > newest) {
            newest = m_aRecords[i].timestamp;
            m_nRead = i;
        }
    }
    return m_aRecords[m_nRead].raster.get();
}

unsigned SoftVideoSurface::nextRead(unsigned index) const
{
    return m_bReservedFirstSlot ? (index % (m_nCount - 1)) + 1 : (index + 1) % m_nCount;
}

// Steps once unless that would enter the write buffer. With 3 buffers, read 2 and write 0 it
// stays; after one publish write is 1 and read moves to 0.
void SoftVideoSurface::swapBuffers()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nCount < 2)
        return;
    const unsigned next = nextRead(m_nRead);
    if (next != m_nWrite)
        m_nRead = next;
}

bool SoftVideoSurface::dropSurface()
{
    if (m_nCount < 2)
        return false;
    // swapBuffers takes m_lock itself, and the mutex is not recursive, so it must not be held
    // here.
    swapBuffers();
    return true;
}

unsigned SoftVideoSurface::freeBuffers()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nCount == 0)
        return 0;
    // Adding m_nCount first keeps the unsigned difference from wrapping. For GIF with 4 buffers,
    // read 3 and write 1 give 5 % 3 = 2; a plain ring of 3 with read 2 and write 0 gives 5 % 3 =
    // 2. The result is 0 when both indices meet.
    if (m_bReservedFirstSlot)
        return (m_nCount + m_nRead - m_nWrite - 1u) % (m_nCount - 1u);
    return (m_nCount + m_nRead - m_nWrite) % m_nCount;
}

Surface::Ptr SoftVideoSurface::getSurface(Backend backend, uint64_t timestamp)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nCount == 0)
        return nullptr;
    // Picks the stamped record nearest in time, the lower index on a tie: for stamps 100 and 140 a
    // request for 120 takes the first. Timestamp 0 keeps the current read index.
    if (timestamp != 0 && m_nCount >= 2) {
        bool found = false;
        uint64_t best = 0;
        for (unsigned i = firstShowable(); i < m_nCount; ++i) {
            const uint64_t ts = m_aRecords[i].timestamp;
            if (ts == 0)
                continue;
            const uint64_t diff = ts > timestamp ? ts - timestamp : timestamp - ts;
            if (!found || diff < best) {
                found = true;
                best = diff;
                m_nRead = i;
            }
        }
    }
    RasterSurface* raster = m_aRecords[m_nRead].raster.get();
    return raster ? raster->getSurface(backend) : nullptr;
}

RasterSurface* SoftVideoSurface::getRasterOut(uint64_t timestamp)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nCount == 0)
        return nullptr;
    // Only an exact match moves the read index here, unlike getSurface; otherwise the current
    // record is handed out.
    if (timestamp != 0 && m_nCount >= 2) {
        for (unsigned i = firstShowable(); i < m_nCount; ++i) {
            if (m_aRecords[i].timestamp == timestamp) {
                m_nRead = i;
                break;
            }
        }
    }
    return m_aRecords[m_nRead].raster.get();
}

// Replaces every raster, so earlier pixels and raster pointers are gone, while indices and
// timestamps stay. The new rasters are 8-bit even where init chose half-float, so m_bLinear is
// cleared to match.
bool SoftVideoSurface::clearAllCache(PaintCtx* ctx)
{
    if (m_nCount == 0)
        return true;
    if (!ctx || !ctx->getDevice())
        return false;
    unsigned flags = Raster8Bit;
    if (m_nCount >= 2 && !m_bReservedFirstSlot)
        flags |= RasterStreamed;
    m_bLinear = false;
    for (Record& r : m_aRecords)
        r.raster.reset(ctx->getDevice()->createRasterSurface(m_eBufferType, getWidth(), getHeight(), flags));
    return true;
}

int SoftVideoSurface::getAdditionalPipeDepth() const
{
    return m_nAdditionalPipeDepth;
}

unsigned SoftVideoSurface::writeIndex() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nWrite;
}

unsigned SoftVideoSurface::readIndex() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nRead;
}

RasterSurface* SoftVideoSurface::rasterAt(unsigned index) const
{
    return index < m_aRecords.size() ? m_aRecords[index].raster.get() : nullptr;
}

} // namespace svg
