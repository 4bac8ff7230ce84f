// The VA-API decoder: profiles, set-up, teardown, the output ring with its export, the
// post-processing step, and the per-decoder message limiter.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/gpu/VAFactory.h"
#include "device/svglib/gpu/VAPicture.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/gpu/internal/VACapabilities.h"
#include "device/svglib/gpu/internal/VAFourcc.h"
#include "device/svglib/gpu/internal/VALog.h"
#include "device/svglib/media/RawVideoMeta.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace svg {

using gpu::fourcc;
using gpu::gs_pPaintLogger;
using gpu::vaApi;
using gpu::vaErrorText;

// The post-processing code fills these structures directly in buffers mapped from the driver, so
// their layout has to be the one libva defines. A header with another size stops the build here.
// The second structure contains pointers, and 224 bytes is its size with 64-bit ones.
static_assert(sizeof(VAProcFilterParameterBufferDeinterlacing) == 28, "libva's deinterlacing parameters");
static_assert(sizeof(VAProcPipelineParameterBuffer) == 224, "libva's pipeline parameters");

// ---- message limiter -------------------------------------------------------------------------

namespace {

// Message counts by decoder address, with a second index ordered by last use. Both maps change
// together: an Entry's stamp is its key in stamps, and stamps leads back to the decoder, so the
// one that has been quiet longest is found at stamps.begin().
struct Limiter {
    struct Entry {
        int count = 0;
        // 0 means not yet in stamps; sequence is raised before it is used, so the first real stamp
        // is 1.
        uint64_t stamp = 0;
    };
    std::mutex lock; // guards the fields below; taken with the factory's mutex held, takes none
    uint64_t sequence = 0;
    std::map<const void*, Entry> decoders;
    std::map<uint64_t, const void*> stamps;
};

Limiter& limiter()
{
    static Limiter l;
    return l;
}

// A std::bad_alloc from the logger ends here and is reported as a dropped line, so running out of
// memory while logging does not abort the decoding step that wanted to log.
void logAt(qovlog::Level level, const std::string& message)
{
    if (qovlog::isEnabled(gs_pPaintLogger, level)) {
        try {
            qovlog::safeForcedLog(gs_pPaintLogger, level, message, __FILE__, __func__, __LINE__);
        } catch (const std::bad_alloc&) {
            qovlog::reportDroppedLine();
        }
    }
}

} // namespace

// Passes the first kMessages messages of a decoder, then one warning in place of the next, then
// nothing. With a limit of 3, calls 1 to 3 are logged, call 4 yields the warning and call 5 is
// silent. Messages at a disabled level count too, because the level is tested only in logAt().
void VADecoderLogLimiter::log(const void* decoder, qovlog::Level level, const std::string& message)
{
    Limiter& l = limiter();
    std::lock_guard<std::mutex> lock(l.lock);
    Limiter::Entry& e = l.decoders[decoder];
    if (e.count == kMessages) {
        logAt(qovlog::Level::Warn,
              strfmt("More than %d log messages for the same VADecoder, further logging suppressed ...", kMessages));
        // One past the limit marks the warning as given: neither branch is taken again while this
        // entry lives, and count() answers kMessages + 1.
        e.count = kMessages + 1;
    } else if (e.count < kMessages) {
        ++e.count;
        logAt(level, message);
    }
    // The stamp is renewed for suppressed messages as well, so a decoder that keeps failing counts
    // as recently used and is less likely to be evicted and start again from zero. The old stamp
    // has to go first, or stamps would hold the decoder twice.
    ++l.sequence;
    if (e.stamp)
        l.stamps.erase(e.stamp);
    e.stamp = l.sequence;
    l.stamps[l.sequence] = decoder;
    // Bounds the memory: past kDecoders, the decoder with the lowest stamp is removed from both
    // maps. The current one has just received the highest stamp, so another is chosen. An evicted
    // decoder that logs again begins at count 0.
    if (l.stamps.size() > kDecoders) {
        auto oldest = l.stamps.begin();
        l.decoders.erase(oldest->second);
        l.stamps.erase(oldest);
    }
}

void VADecoderLogLimiter::forget(const void* decoder)
{
    Limiter& l = limiter();
    std::lock_guard<std::mutex> lock(l.lock);
    auto it = l.decoders.find(decoder);
    if (it == l.decoders.end())
        return;
    if (it->second.stamp)
        l.stamps.erase(it->second.stamp);
    l.decoders.erase(it);
}

int VADecoderLogLimiter::count(const void* decoder)
{
    Limiter& l = limiter();
    std::lock_guard<std::mutex> lock(l.lock);
    auto it = l.decoders.find(decoder);
    return it == l.decoders.end() ? 0 : it->second.count;
}

// ---- profile ---------------------------------------------------------------------------------

int VADecoder::profile(QOVCodecType codec, const VideoParams& params, const unsigned char* extradata,
                       unsigned extradataLength)
{
    // VAProfileNone is the refusal, on which init() gives up. Only MPEG-2 looks at the extradata
    // and only HEVC at the bit depth; the other codecs map to one fixed profile, so H.264 is
    // opened as High whatever the stream says.
    switch (codec) {
    case QOV_CODEC_MPEG2: {
        if (!extradata || !extradataLength)
            return VAProfileNone;
        mpeg2_sequence_header header;
        if (!parse_mpeg2_sequence_header(extradata, extradataLength, header) || header.version != 2)
            return VAProfileNone;
        // Simple-profile streams decode with the Main profile.
        if (header.profile == 0 || header.level == 0 || header.profile == 4 || header.profile == 5)
            return VAProfileMPEG2Main;
        return VAProfileNone;
    }
    case QOV_CODEC_WMV3:
        return VAProfileVC1Main;
    case QOV_CODEC_H264:
        return VAProfileH264High;
    case QOV_CODEC_VC1:
        return VAProfileVC1Advanced;
    case QOV_CODEC_HEVC:
        switch (params.bitDepth & 0x3F) {
        case 8:
            return VAProfileHEVCMain;
        case 10:
            return VAProfileHEVCMain10;
        default:
            return VAProfileNone;
        }
    case QOV_CODEC_AV1:
        return VAProfileAV1Profile0;
    case QOV_CODEC_MJPEG:
        return VAProfileJPEGBaseline;
    default:
        return VAProfileNone;
    }
}

// ---- set-up and teardown ---------------------------------------------------------------------

VADecoder::VADecoder() : HWVideoDecoder(0, 0, 0) {}

// Also cleans up after an init() that failed halfway: a zero id or an empty vector means never
// created, which is why init() resets them when a create call fails. Dependents go before what
// they were made from: filter buffers before their context, contexts before their surfaces and
// configuration.
VADecoder::~VADecoder()
{
    if (m_pFactory) {
        std::lock_guard<std::mutex> lock(m_pFactory->mutex());
        VADisplay dpy = m_pFactory->display();
        for (VABufferID id : m_aFilters)
            vaApi().destroyBuffer(dpy, id);
        if (m_uProcContext)
            vaApi().destroyContext(dpy, m_uProcContext);
        // Without post-processing the ring holds copies of ids that belong to m_aSurfaces, or
        // VA_INVALID_SURFACE. Destroying them here too would free the same surfaces twice.
        if (m_bPostProcessing && !m_aOutputSurfaces.empty())
            vaApi().destroySurfaces(dpy, m_aOutputSurfaces.data(), int(m_aOutputSurfaces.size()));
        if (m_uProcConfig)
            vaApi().destroyConfig(dpy, m_uProcConfig);
        if (m_uContext)
            vaApi().destroyContext(dpy, m_uContext);
        if (!m_aSurfaces.empty())
            vaApi().destroySurfaces(dpy, m_aSurfaces.data(), int(m_aSurfaces.size()));
        if (m_uConfig)
            vaApi().destroyConfig(dpy, m_uConfig);
    }
    // Placed after the block above, so the factory's mutex is free again when the frames are
    // released. Slots that did not receive a picture are null.
    for (HWFrame* frame : m_aHeld) {
        if (frame)
            frame->release();
    }
    // A later decoder at this address must not continue this one's count.
    VADecoderLogLimiter::forget(this);
}

namespace {

// Asks twice: first with a null array for the number, then for the attributes themselves. The
// result is used for DEBUG text only, yet a failure of either query makes init() fail.
bool querySurfaceAttributes(VADisplay dpy, VAConfigID config, const char* who)
{
    unsigned count = 0;
    VAStatus status = vaApi().querySurfaceAttributes(dpy, config, nullptr, &count);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The number of %s surface attributes cannot be querried: %s", who,
                     vaErrorText(status).c_str());
        return false;
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "Number of %s surface attributes: %u", who, count);
    std::vector<VASurfaceAttrib> attributes(count);
    status = vaApi().querySurfaceAttributes(dpy, config, attributes.data(), &count);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The %s surface attributes cannot be querried: %s", who,
                     vaErrorText(status).c_str());
        return false;
    }
    if (qovlog::isEnabled(gs_pPaintLogger, qovlog::Level::Debug)) {
        const unsigned n = std::min<unsigned>(count, unsigned(attributes.size()));
        QOVLOG_DEBUG(gs_pPaintLogger, "%s surface attributes: %s", who,
                     gpu::surfaceAttributesText(attributes.data(), n).c_str());
    }
    return true;
}

VASurfaceAttrib pixelFormatAttribute(uint32_t pixelFormat)
{
    VASurfaceAttrib a = {};
    a.type = VASurfaceAttribPixelFormat;
    a.flags = VA_SURFACE_ATTRIB_SETTABLE;
    a.value.type = VAGenericValueTypeInteger;
    a.value.value.i = int(pixelFormat);
    return a;
}

} // namespace

// Builds the optional video processor first, then the decoder, and returns false at the first step
// that fails, leaving what exists to the destructor. The factory's mutex is held throughout, so
// the helpers called from here must not lock it. A progressive stream gets ring slots that refer
// to decoded surfaces; an interlaced one gets output surfaces of its own.
bool VADecoder::init(VAFactory* factory, QOVCodecType codec, const VideoParams& params,
                     const unsigned char* extradata, unsigned extradataLength, unsigned outputSlots)
{
    m_pFactory = factory;
    if (!factory)
        return false;
    std::lock_guard<std::mutex> lock(factory->mutex());
    VADisplay dpy = factory->display();
    m_eCodec = codec;
    const VAProfile vaProfile = VAProfile(profile(codec, params, extradata, extradataLength));
    if (vaProfile == VAProfileNone)
        return false;
    m_iWidth = int(params.width);
    m_iHeight = int(params.height);
    m_uPrimaries = params.colorPrimaries;
    m_uTransfer = params.transferCharacteristics;
    m_uMatrix = params.matrixCoefficients;
    m_uDepth = params.bitDepth;
    const unsigned slots = outputSlots ? outputSlots : 1;
    const unsigned depth = params.bitDepth & 0x3F;
    unsigned rtFormat = 0;
    uint32_t pixelFormat = 0;
    // Depth and chroma layout must form one of these four pairs; others, such as 10-bit 4:2:2,
    // leave rtFormat at 0 and are refused below. The two 4:2:2 layouts share an RT format and
    // differ only in the pixel format.
    if (depth == 8 && params.colorsEncoding == VCE_420) {
        rtFormat = VA_RT_FORMAT_YUV420;
        pixelFormat = VA_FOURCC_NV12;
    } else if (depth == 8 && params.colorsEncoding == VCE_422) {
        rtFormat = VA_RT_FORMAT_YUV422;
        pixelFormat = VA_FOURCC_422H;
    } else if (depth == 8 && params.colorsEncoding == VCE_422V) {
        rtFormat = VA_RT_FORMAT_YUV422;
        pixelFormat = VA_FOURCC_422V;
    } else if (depth == 10 && params.colorsEncoding == VCE_420) {
        rtFormat = VA_RT_FORMAT_YUV420_10;
        pixelFormat = VA_FOURCC_P010;
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "RT format: 0x%08x", rtFormat);
    if (!rtFormat)
        return false;
    m_uPixelFormat = pixelFormat;
    QOVLOG_DEBUG(gs_pPaintLogger, "Pixel format: 0x%08x", pixelFormat);
    if (qovlog::isEnabled(gs_pPaintLogger, qovlog::Level::Debug))
        logFormats();

    m_bPostProcessing = params.interlaced != 0;
    VASurfaceAttrib formatAttribute = pixelFormatAttribute(pixelFormat);
    if (!m_bPostProcessing) {
        // No output surface is created in this mode. The slots start invalid, and
        // videoProcessOut() enters the id of the decoded surface while m_aHeld keeps its frame
        // referenced. The output therefore has the coded size, not the display size.
        m_aOutputSurfaces.assign(slots, VA_INVALID_SURFACE);
        m_uOutputWidth = params.codedWidth;
        m_uOutputHeight = params.codedHeight;
        m_aHeld.assign(slots, nullptr);
        m_aValues.assign(slots, 0.0f);
    } else {
        VAConfigAttrib rt = {};
        rt.type = VAConfigAttribRTFormat;
        VAStatus status = vaApi().getConfigAttributes(dpy, VAProfileNone, VAEntrypointVideoProc, &rt, 1);
        if (status != VA_STATUS_SUCCESS) {
            QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor configuration attributes cannot be retrieved: %s",
                         vaErrorText(status).c_str());
            return false;
        }
        QOVLOG_DEBUG(gs_pPaintLogger, "Supported VA video processor RT formats: 0x%08x", rt.value);
        if (!(rt.value & rtFormat))
            return false;
        rt.value = rtFormat;
        status = vaApi().createConfig(dpy, VAProfileNone, VAEntrypointVideoProc, &rt, 1, &m_uProcConfig);
        if (status != VA_STATUS_SUCCESS) {
            m_uProcConfig = 0;
            QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor configuration cannot be created: %s",
                         vaErrorText(status).c_str());
            return false;
        }
        QOVLOG_DEBUG(gs_pPaintLogger, "VA video processor configuration ID: 0x%08x", m_uProcConfig);
        if (!querySurfaceAttributes(dpy, m_uProcConfig, "VA video processor"))
            return false;
        m_aOutputSurfaces.assign(slots, VA_INVALID_SURFACE);
        m_aValues.assign(slots, 0.0f);
        status = vaApi().createSurfaces(dpy, rtFormat, unsigned(m_iWidth), unsigned(m_iHeight),
                                        m_aOutputSurfaces.data(), slots, &formatAttribute, 1);
        if (status != VA_STATUS_SUCCESS) {
            QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor surfaces cannot be created: %s",
                         vaErrorText(status).c_str());
            // Cleared because the destructor would otherwise hand the VA_INVALID_SURFACE entries
            // to destroySurfaces.
            m_aOutputSurfaces.clear();
            return false;
        }
        m_uOutputWidth = unsigned(m_iWidth);
        m_uOutputHeight = unsigned(m_iHeight);
        status = vaApi().createContext(dpy, m_uProcConfig, m_iWidth, m_iHeight, 0, m_aOutputSurfaces.data(),
                                       int(m_aOutputSurfaces.size()), &m_uProcContext);
        if (status != VA_STATUS_SUCCESS) {
            m_uProcContext = 0;
            QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor context context cannot be created: %s",
                         vaErrorText(status).c_str());
            return false;
        }
        QOVLOG_DEBUG(gs_pPaintLogger, "VA video processor context ID: 0x%08x", m_uProcContext);
        if (qovlog::isEnabled(gs_pPaintLogger, qovlog::Level::Debug))
            logFilters();
        VABufferID filter = VA_INVALID_ID;
        void* mapped = nullptr;
        // Created without initial data, so the memset below has to come before the fields are set.
        // The buffer is not in m_aFilters yet, so a failed mapping must destroy it on the spot.
        status = vaApi().createBuffer(dpy, m_uProcContext, VAProcFilterParameterBufferType,
                                      sizeof(VAProcFilterParameterBufferDeinterlacing), 1, nullptr, &filter);
        if (status == VA_STATUS_SUCCESS && filter != VA_INVALID_ID) {
            if (vaApi().mapBuffer(dpy, filter, &mapped) != VA_STATUS_SUCCESS || !mapped) {
                vaApi().destroyBuffer(dpy, filter);
                mapped = nullptr;
            }
        }
        if (!mapped) {
            QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor deinterlacing buffer cannot be created");
            return false;
        }
        auto* deinterlacing = static_cast<VAProcFilterParameterBufferDeinterlacing*>(mapped);
        memset(deinterlacing, 0, sizeof *deinterlacing);
        deinterlacing->type = VAProcFilterDeinterlacing;
        deinterlacing->algorithm = VAProcDeinterlacingMotionAdaptive;
        deinterlacing->flags = 0;
        status = vaApi().unmapBuffer(dpy, filter);
        // The buffer is the decoder's from here on, so that the destructor frees it.
        m_aFilters.push_back(filter);
        if (status != VA_STATUS_SUCCESS) {
            QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor deinterlacing buffer cannot be unmapped: 0x%08x",
                         unsigned(status));
            return false;
        }
        m_iDeinterlacingFilter = int(m_aFilters.size()) - 1;
        if (!queryPipelineCaps())
            return false;
    }

    // From here on both modes share the path. The decoder is set up after the video processor
    // because its number of surfaces depends on the reference frames queryPipelineCaps() has
    // found.
    VAConfigAttrib rt = {};
    rt.type = VAConfigAttribRTFormat;
    VAStatus status = vaApi().getConfigAttributes(dpy, vaProfile, VAEntrypointVLD, &rt, 1);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The VA decoder configuration attributes cannot be retrieved:%s",
                     vaErrorText(status).c_str());
        return false;
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "VA decoder RT formats: 0x%08x", rt.value);
    if (!(rt.value & rtFormat))
        return false;
    rt.value = rtFormat;
    status = vaApi().createConfig(dpy, vaProfile, VAEntrypointVLD, &rt, 1, &m_uConfig);
    if (status != VA_STATUS_SUCCESS) {
        m_uConfig = 0;
        QOVLOG_ERROR(gs_pPaintLogger, "The VA decoder configuration cannot be created: %s",
                     vaErrorText(status).c_str());
        return false;
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "VA decoder configuration ID: 0x%08x", m_uConfig);

    int needed = 0;
    switch (codec) {
    case QOV_CODEC_MPEG2:
    case QOV_CODEC_WMV3:
    case QOV_CODEC_VC1:
    case QOV_CODEC_MJPEG:
        needed = params.reorderDepth == 0 ? 2 : 3;
        break;
    case QOV_CODEC_AV1:
        // Film grain is announced in the sequence header, so the extradata is parsed for one; if
        // none is found, the setting stays as it was. With film grain the pool doubles from 10 to
        // 20.
        if (extradata && extradataLength) {
            AV1BitstreamParser parser(false);
            bool sequence = false, picture = false;
            parser.ingest(extradata, extradataLength, false, sequence, picture);
            if (sequence)
                m_bSeparateOutput = parser.m_sequenceHeader.film_grain_params_present;
        }
        needed = m_bSeparateOutput ? 20 : 10;
        break;
    default:
        // Negative values must not reach the unsigned sum below, where they could turn into a huge
        // surface count.
        if (params.reorderDepth < 0 || params.refFrames < 0)
            return false;
        // The references, the picture being decoded and those waiting for reordering: 4 references
        // and a reorder depth of 2 need 7 surfaces.
        needed = params.refFrames + 1 + params.reorderDepth;
        break;
    }
    // Post-processing reads neighbouring frames as references, while without it each ring slot
    // holds on to a decoded frame; both keep surfaces from being reused. With needed at 7, a
    // progressive stream with 3 slots gets 10 surfaces, and an interlaced one with one past and no
    // future frame gets 8.
    m_uSurfaces = uint32_t(needed) + (m_bPostProcessing ? m_uPastFrames + m_uFutureFrames : slots);

    if (!querySurfaceAttributes(dpy, m_uConfig, "VA decoder"))
        return false;
    m_aSurfaces.assign(m_uSurfaces, VA_INVALID_SURFACE);
    status = vaApi().createSurfaces(dpy, rtFormat, params.codedWidth, params.codedHeight, m_aSurfaces.data(),
                                    m_uSurfaces, &formatAttribute, 1);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The VA decoder surfaces cannot be created: %s", vaErrorText(status).c_str());
        m_aSurfaces.clear();
        return false;
    }
    status = vaApi().createContext(dpy, m_uConfig, int(params.codedWidth), int(params.codedHeight),
                                   m_bPostProcessing ? 0 : VA_PROGRESSIVE, m_aSurfaces.data(),
                                   int(m_aSurfaces.size()), &m_uContext);
    if (status != VA_STATUS_SUCCESS) {
        m_uContext = 0;
        QOVLOG_ERROR(gs_pPaintLogger, "The VA decoder context cannot be created: %s", vaErrorText(status).c_str());
        return false;
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "VA decoder context ID: 0x%08x", m_uContext);
    // Taken inside the factory's mutex, so code holding this lock must not wait for the factory's
    // mutex, or two threads could block each other.
    std::lock_guard<std::mutex> output(m_outputLock);
    // The reader starts one slot behind a writer at slot 0, which is the empty state: with 4 slots
    // the read slot is 3 and freeBuffers() answers 3.
    m_uReadSlot = slots - 1;
    m_aStamps.assign(slots, 0);
    return true;
}

// ---- output ring -----------------------------------------------------------------------------

unsigned VADecoder::writeSlot() const
{
    std::lock_guard<std::mutex> lock(m_outputLock);
    return m_uWriteSlot;
}

unsigned VADecoder::readSlot() const
{
    std::lock_guard<std::mutex> lock(m_outputLock);
    return m_uReadSlot;
}

// Moves the reader on by one, unless that would reach the slot being written; then it stays on the
// last picture. With a single slot, reader and writer share it and there is nothing to move.
void VADecoder::swapBuffers()
{
    const unsigned n = outputSlots();
    if (n <= 1)
        return;
    std::lock_guard<std::mutex> lock(m_outputLock);
    const unsigned next = (m_uReadSlot + 1) % n;
    if (next != m_uWriteSlot)
        m_uReadSlot = next;
}

// Counts the publications possible before the writer reaches the read slot. With 4 slots, read 3
// and write 0 give (3 + 4 - 0) % 4 = 3; after three publications the result is 0, and a
// swapBuffers() brings it back to 1. Adding n first keeps the unsigned difference from wrapping. A
// single slot gives 0.
unsigned VADecoder::freeBuffers()
{
    const unsigned n = outputSlots();
    if (!n)
        return 0;
    std::lock_guard<std::mutex> lock(m_outputLock);
    return (m_uReadSlot + n - m_uWriteSlot) % n;
}

// The caller holds m_outputLock and has filled the slot already, because advancing the write slot
// opens it to the reader. A full ring is not detected here; freeBuffers() tells the writer whether
// there is room.
void VADecoder::publishLocked(uint64_t tag)
{
    const unsigned n = outputSlots();
    if (m_uWriteSlot < m_aStamps.size())
        m_aStamps[m_uWriteSlot] = tag;
    if (n > 1)
        m_uWriteSlot = (m_uWriteSlot + 1) % n;
}

uint32_t VADecoder::surfaceOf(uint32_t index) const
{
    return index < m_aSurfaces.size() ? m_aSurfaces[index] : VA_INVALID_SURFACE;
}

namespace {

// DRM fourcc of an exported VA surface; 0 for a pixel format without one.
uint32_t drmFourccOf(uint32_t va)
{
    // VA names list the bytes in memory order, while DRM names describe a little-endian word from
    // its high end, so the RGB names come out reversed: VA's RGBX is DRM's XBGR8888, "XB24". The
    // first group has the same code in both.
    switch (va) {
    case VA_FOURCC_NV12: case VA_FOURCC_NV21: case VA_FOURCC_NV11: case VA_FOURCC_P010: case VA_FOURCC_YV12:
    case VA_FOURCC_YV24: case VA_FOURCC_YVYU: case VA_FOURCC_VYUY: case VA_FOURCC_UYVY:
        return va;
    case VA_FOURCC_IMC3:
        return fourcc("YV12");
    case VA_FOURCC_I420:
        return fourcc("YU12");
    case VA_FOURCC_YUY2:
        return fourcc("YUYV");
    case VA_FOURCC_P208:
        return fourcc("NV16");
    case VA_FOURCC_422H:
        return fourcc("YU16");
    case VA_FOURCC_422V:
        return fourcc("440P");
    case VA_FOURCC_411P:
        return fourcc("YU11");
    case VA_FOURCC_444P:
        return fourcc("YU24");
    case VA_FOURCC_XRGB:
        return fourcc("BX24");
    case VA_FOURCC_XBGR:
        return fourcc("RX24");
    case VA_FOURCC_RGBX:
        return fourcc("XB24");
    case VA_FOURCC_BGRX:
        return fourcc("XR24");
    default:
        return 0;
    }
}

} // namespace

// Works in two stages: the slot is chosen and its values copied under the output mutex, then the
// surface is exported under the factory's mutex, without holding both at once. Failures return
// null; a pixel format without a DRM code does so without a message.
Surface::Ptr VADecoder::getSurface(Backend backend, uint64_t tag)
{
    if (backend != BackendGL) {
        VADecoderLogLimiter::log(this, qovlog::Level::Error, "Incompatible paint context backend");
        return nullptr;
    }
    const unsigned n = outputSlots();
    if (!n || !m_pFactory)
        return nullptr;
    unsigned slot;
    VASurfaceID surfaceId;
    float value;
    {
        std::lock_guard<std::mutex> lock(m_outputLock);
        // Tag 0 expresses no preference and takes the current read slot, as does a single-slot
        // ring. Otherwise the nearest stamp wins and the read slot stays there afterwards. For
        // stamps 100, 0 and 140 and tag 125 the distances are 25 and 15, so slot 2 is chosen;
        // stamp 0 marks a slot without a usable tag.
        if (n > 1 && tag) {
            bool found = false;
            uint64_t best = 0;
            for (unsigned i = 0; i < n; ++i) {
                if (!m_aStamps[i])
                    continue;
                // Subtracts the smaller from the larger, since an unsigned difference would wrap.
                // On a tie the lower slot index is kept, because the comparison below is strict.
                const uint64_t d = m_aStamps[i] > tag ? m_aStamps[i] - tag : tag - m_aStamps[i];
                if (!found || d < best) {
                    found = true;
                    best = d;
                    m_uReadSlot = i;
                }
            }
        }
        slot = m_uReadSlot;
        surfaceId = m_aOutputSurfaces[slot];
        value = m_aValues[slot];
    }
    std::lock_guard<std::mutex> lock(m_pFactory->mutex());
    VADisplay dpy = m_pFactory->display();
    VAImage image = {};
    image.image_id = VA_INVALID_ID;
    // A derived image describes the surface's own storage rather than a copy, so its offsets and
    // pitches apply to the buffer exported next.
    VAStatus status = vaApi().deriveImage(dpy, surfaceId, &image);
    if (status != VA_STATUS_SUCCESS) {
        VADecoderLogLimiter::log(this, qovlog::Level::Error,
                                 "The VA image cannot be derived: " + vaErrorText(status));
        return nullptr;
    }
    VABufferInfo info = {};
    info.mem_type = VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME;
    status = vaApi().acquireBufferHandle(dpy, image.buf, &info);
    if (status != VA_STATUS_SUCCESS) {
        VADecoderLogLimiter::log(this, qovlog::Level::Error,
                                 "The VA buffer handle cannot be acquired: " + vaErrorText(status));
        vaApi().destroyImage(dpy, image.image_id);
        return nullptr;
    }
    RawVideoMeta meta;
    for (int i = 0; i < 3; ++i) {
        meta.offsets[i] = image.offsets[i];
        meta.pitches[i] = image.pitches[i];
    }
    meta.fourcc = drmFourccOf(m_uPixelFormat);
    Surface::Ptr surface;
    if (meta.fourcc)
        surface = m_pFactory->makeSurface(int(info.handle), meta, unsigned(m_iWidth), unsigned(m_iHeight),
                                          m_uOutputWidth, m_uOutputHeight, int32_t(m_uPrimaries),
                                          int32_t(m_uTransfer), int32_t(m_uMatrix), m_uDepth, value);
    // Runs whether or not a surface was made. The handle goes back as soon as makeSurface() has
    // returned, so the surface must not count on it remaining acquired.
    vaApi().releaseBufferHandle(dpy, image.buf);
    vaApi().destroyImage(dpy, image.image_id);
    return surface;
}

// ---- post-processing -------------------------------------------------------------------------

bool VADecoder::queryPipelineCaps()
{
    VADisplay dpy = m_pFactory->display();
    VAProcPipelineCaps caps;
    memset(&caps, 0, sizeof caps);
    VAProcColorStandardType in[VAProcColorStandardCount] = {}, out[VAProcColorStandardCount] = {};
    caps.input_color_standards = in;
    caps.num_input_color_standards = VAProcColorStandardCount;
    caps.output_color_standards = out;
    caps.num_output_color_standards = VAProcColorStandardCount;
    // The capabilities depend on the filters passed in, which is why init() adds the deinterlacing
    // filter to m_aFilters before calling this.
    const VAStatus status = vaApi().queryVideoProcPipelineCaps(
        dpy, m_uProcContext, m_aFilters.empty() ? nullptr : m_aFilters.data(), unsigned(m_aFilters.size()), &caps);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor pipeline capabilities cannot be queried: %s",
                     vaErrorText(status).c_str());
        return false;
    }
    if (qovlog::isEnabled(gs_pPaintLogger, qovlog::Level::Debug)) {
        const unsigned nin = std::min<unsigned>(caps.num_input_color_standards, VAProcColorStandardCount);
        const unsigned nout = std::min<unsigned>(caps.num_output_color_standards, VAProcColorStandardCount);
        QOVLOG_DEBUG(gs_pPaintLogger,
                     "VA video processor pipeline capabilities: pipeline flags: 0x%08x, filter flags: 0x%08x, num "
                     "forward references: %u, num backward references: %u, input color standards: %s, output "
                     "color standards: %s",
                     caps.pipeline_flags, caps.filter_flags, caps.num_forward_references,
                     caps.num_backward_references, gpu::colorStandardsText(in, nin).c_str(),
                     gpu::colorStandardsText(out, nout).c_str());
    }
    m_bFastPipeline = (caps.pipeline_flags & VA_PROC_PIPELINE_FAST) != 0;
    // The backward references are the frames before the current one.
    m_uPastFrames = caps.num_backward_references;
    // Motion-adaptive deinterlacing compares a picture with an earlier one, so at least one past
    // frame is kept even if the driver reports 0. init() then counts it into the surface pool.
    if (m_iDeinterlacingFilter >= 0 && m_uPastFrames < 1)
        m_uPastFrames = 1;
    m_uFutureFrames = caps.num_forward_references;
    return true;
}

// Puts one picture, or one field of it, into the slot being written, either by referring to the
// decoded surface or by rendering into the slot's own. The write slot is read once and then used
// without the lock, so calls must not overlap. A false result means nothing was published.
bool VADecoder::videoProcessOut(bool interlaced, uint32_t, uint32_t, uint64_t, int32_t picStruct, bool secondField,
                                uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t, uint32_t,
                                int32_t flags, uint64_t tag, const HWFrame& current,
                                const std::vector<HWFrame*>& past, const std::vector<HWFrame*>& future)
{
    QOVLOG_TRACE(gs_pPaintLogger,
                 "VADecoder::videoProcessOut: bInterlaced=%d, eOutPicStruct=%d, bField2=%d, iFlags=0x%08x, "
                 "vPast.size()=%zd, vFuture.size()=%zd",
                 int(interlaced), int(picStruct), int(secondField), unsigned(flags), past.size(), future.size());
    const unsigned n = outputSlots();
    if (!n)
        return false;
    // The value 2 in flags leaves the slot unpublished. Direct mode then has nothing to do, while
    // post-processing still renders, and the next call writes to the same slot again.
    const bool publishIt = (flags & 2) == 0;
    const unsigned w = writeSlot();
    if (!m_bPostProcessing) {
        if (!publishIt)
            return true;
        // The held frames are the writer's alone; the slot's surface and value are read by
        // getSurface, so they change under the output mutex with the publication.
        HWFrame* held = const_cast<HWFrame&>(current).ref();
        // The new frame was referenced before the old one is released here: if both are the same
        // frame, its count does not reach zero in between.
        if (m_aHeld[w])
            m_aHeld[w]->release();
        m_aHeld[w] = held;
        std::lock_guard<std::mutex> lock(m_outputLock);
        m_aOutputSurfaces[w] = surfaceOf(current.surfaceIndex);
        m_aValues[w] = current.lightLevel;
        publishLocked(tag);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_pFactory->mutex());
        VADisplay dpy = m_pFactory->display();
        VAPicture picture(dpy, m_uProcContext);
        auto* pipeline = picture.getBuffer<VAProcPipelineParameterBuffer>(VAProcPipelineParameterBufferType);
        if (!pipeline) {
            VADecoderLogLimiter::log(this, qovlog::Level::Error,
                                     "The VA video processor pipeline parameter buffer cannot be retrieved");
            return false;
        }
        // The pipeline keeps a pointer to this local, so it has to stay in scope until render()
        // below; the same goes for the forward and backward vectors. The casts hold offsets up to
        // 32767 and sizes up to 65535.
        VARectangle region;
        region.x = int16_t(x);
        region.y = int16_t(y);
        region.width = uint16_t(width);
        region.height = uint16_t(height);
        pipeline->surface = surfaceOf(current.surfaceIndex);
        pipeline->surface_region = &region;
        pipeline->pipeline_flags = m_bFastPipeline ? VA_PROC_PIPELINE_FAST : 0;
        // Other picture structures pass through the video processor without the filter. The buffer
        // is mapped again for each field because it still holds the flags of the previous one.
        if ((picStruct == 3 || picStruct == 4) && m_iDeinterlacingFilter >= 0) {
            VABufferID filter = m_aFilters[size_t(m_iDeinterlacingFilter)];
            void* mapped = nullptr;
            VAStatus status = vaApi().mapBuffer(dpy, filter, &mapped);
            if (status != VA_STATUS_SUCCESS || !mapped) {
                VADecoderLogLimiter::log(
                    this, qovlog::Level::Error,
                    strfmt("The VA video processor deinterlacing buffer cannot be mapped: 0x%08x", unsigned(status)));
                return false;
            }
            auto* deinterlacing = static_cast<VAProcFilterParameterBufferDeinterlacing*>(mapped);
            // With 3 the top field comes first: flags are 0 for the first field and BOTTOM_FIELD
            // for the second. With 4 the bottom field comes first: the first field sets both
            // flags, and the second, now the top one, only BOTTOM_FIELD_FIRST.
            if (picStruct == 3)
                deinterlacing->flags = secondField ? VA_DEINTERLACING_BOTTOM_FIELD : 0;
            else
                deinterlacing->flags = secondField ? VA_DEINTERLACING_BOTTOM_FIELD_FIRST
                                                   : VA_DEINTERLACING_BOTTOM_FIELD_FIRST | VA_DEINTERLACING_BOTTOM_FIELD;
            status = vaApi().unmapBuffer(dpy, filter);
            if (status != VA_STATUS_SUCCESS) {
                VADecoderLogLimiter::log(
                    this, qovlog::Level::Error,
                    strfmt("The VA video processor deinterlacing buffer cannot be unmapped: 0x%08x", unsigned(status)));
                return false;
            }
            pipeline->filters = m_aFilters.data();
            pipeline->num_filters = unsigned(m_aFilters.size());
        }
        // Forward references are the frames after the current one, backward the frames before.
        std::vector<VASurfaceID> forward, backward;
        // A missing neighbour keeps its position as VA_INVALID_SURFACE, so the frames after it do
        // not move closer to the current picture.
        for (const HWFrame* f : future)
            forward.push_back(f ? surfaceOf(f->surfaceIndex) : VA_INVALID_SURFACE);
        for (const HWFrame* f : past)
            backward.push_back(f ? surfaceOf(f->surfaceIndex) : VA_INVALID_SURFACE);
        pipeline->forward_references = forward.empty() ? nullptr : forward.data();
        pipeline->num_forward_references = unsigned(forward.size());
        pipeline->backward_references = backward.empty() ? nullptr : backward.data();
        pipeline->num_backward_references = unsigned(backward.size());
        QOVLOG_TRACE(gs_pPaintLogger,
                     "VADecoder::videoProcessOut: vForwardReferences.size()=%zd, vBackwardReferences.size()=%zd",
                     forward.size(), backward.size());
        if (!picture.render(m_aOutputSurfaces[w])) {
            VADecoderLogLimiter::log(this, qovlog::Level::Error, "The picture cannot be post-processed correctly");
            return false;
        }
    }
    // The value is stored even without publication. The slot is published only after render() has
    // succeeded, so a failed picture leaves the write slot where it was.
    std::lock_guard<std::mutex> lock(m_outputLock);
    m_aValues[w] = current.lightLevel;
    if (publishIt)
        publishLocked(tag);
    return true;
}

// ---- decode shape ----------------------------------------------------------------------------

bool VADecoder::decodePicture(uint32_t target, const char* message, const std::function<bool(VAPicture&)>& fill)
{
    if (!m_pFactory)
        return false;
    std::lock_guard<std::mutex> lock(m_pFactory->mutex());
    bool ok;
    {
        // The inner scope destroys the picture before the factory's mutex is released, so its
        // cleanup still runs under the lock.
        VAPicture picture(m_pFactory->display(), m_uContext);
        // If fill refuses the picture, render() is skipped. Both failures are logged with the same
        // message, so the caller's text has to fit either.
        ok = fill(picture) && picture.render(target);
        if (!ok)
            VADecoderLogLimiter::log(this, qovlog::Level::Error, message);
    }
    return ok;
}

} // namespace svg
