/*
 * Turns video packets into deferred frame surfaces for the display-list back end. For moving
 * video, setData queues each packet in a shared decoder, and getSurface makes a frame that carries
 * the decoder's queue position at that moment, so a packet must be set before the frame that shows
 * it is asked for. Frames hold the decoder by shared pointer and can therefore outlive the video
 * surface. For still pictures, each packet becomes a new image surface, which getSurface returns
 * until the next packet replaces it.
 */
#include "device/svglib/paint/ListVideoSurface.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "utils/ProcessTimer.h"
#include "utils/qovlog.h"


namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

} // namespace

ListVideoSurface::ListVideoSurface(VideoSurfaceFactory* factory, QOVCodecType codec, const VideoParams& params,
                                   unsigned fpsNum, unsigned fpsDen, const unsigned char* extradata,
                                   unsigned extradataLength, const std::string& label, unsigned, bool alphaOnly)
    : VideoSurface(codec), m_pFactory(factory), m_nFpsNum(fpsNum), m_nFpsDen(fpsDen),
      m_strExtra(extradata ? std::string(reinterpret_cast<const char*>(extradata), extradataLength) : std::string()),
      m_pDecoder(std::make_shared<ListVideoDecoder>(codec, params, fpsNum, fpsDen, extradata, extradataLength, label,
                                                    alphaOnly))
{
    m_oParams = params;
    m_bAlphaOnly = alphaOnly;
}

ListVideoSurface::~ListVideoSurface() = default;

bool ListVideoSurface::setData(const Packet* packet, int flags, uint64_t)
{
    m_pDecoder->setData(packet, flags);
    return true;
}

Surface::Ptr ListVideoSurface::getSurface(Backend backend, uint64_t)
{
    // Held over the read and the replacement of m_pLast, so two callers cannot chain their frames
    // to the same predecessor.
    std::lock_guard<std::mutex> guard(m_lock);
    if (backend != BackendList) {
        QOVLOG_ERROR(s_log, "incompatible get surface");
        return nullptr;
    }
    const VideoParams& p = getVideoParams();
    const SurfaceType type = p.colorsEncoding == 6 || p.colorsEncoding == 8 ? SurfaceARGB : SurfaceRGB;
    // The old m_pLast is passed to the constructor before the assignment replaces it, which links
    // the new frame to the one before.
    m_pLast = std::make_shared<VideoFrameSurface>(type, static_cast<int>(p.width), static_cast<int>(p.height),
                                                  m_pDecoder, m_pDecoder->queued(), m_pLast);
    return m_pLast;
}

// Only H.264 and HEVC above 921600 pixels add frames for threads; 1280x720 is exactly that, so it
// adds none. HEVC with a coded size of 1920x1088 (2088960 pixels) takes 3, or 1 on a machine of 2
// threads. Interlaced H.264 of that size gives 2 * 1 + 2 = 4.
int ListVideoSurface::additionalPipeDepth(QOVCodecType codec, const VideoParams& params, unsigned threads)
{
    const bool interlaced = params.interlaced != 0;
    int d = 0;
    const uint64_t picture = static_cast<uint64_t>(params.width) * params.height;
    if ((codec == QOV_CODEC_H264 || codec == QOV_CODEC_HEVC) && picture > 921600) {
        const uint64_t coded = static_cast<uint64_t>(params.codedWidth) * params.codedHeight;
        const bool h264 = codec == QOV_CODEC_H264;
        int t = coded <= 2228224 ? (h264 ? 1 : 3) : (h264 ? 3 : 7);
        // One thread is left out of the count; 0 or 1 threads give 0 without wrapping the unsigned
        // subtraction.
        const int spare = threads > 1 ? static_cast<int>(threads) - 1 : 0;
        if (t > spare)
            t = spare;
        d = interlaced ? 2 * t : t;
    }
    return interlaced ? d + 2 : d;
}

int ListVideoSurface::getAdditionalPipeDepth() const
{
    // The factory's own depth wins when it can create a decoder for this stream; otherwise the
    // software estimate is used.
    if (m_pFactory) {
        unsigned depth = 0;
        if (m_pFactory->canCreate(getCodec(), getVideoParams(), m_nFpsNum, m_nFpsDen,
                                  reinterpret_cast<const unsigned char*>(m_strExtra.data()),
                                  static_cast<unsigned>(m_strExtra.size()), isAlphaOnly(), depth))
            return static_cast<int>(depth);
    }
    return additionalPipeDepth(getCodec(), getVideoParams(), availableProcessors());
}

ListImageVideoSurface::ListImageVideoSurface(QOVCodecType codec, const VideoParams& params, const std::string& label)
    : VideoSurface(codec), m_strLabel(label)
{
    // Kept even for a size init refuses: each packet's picture is described by them.
    m_oParams = params;
}

ListImageVideoSurface::~ListImageVideoSurface() = default;

bool ListImageVideoSurface::setData(const Packet* packet, int, uint64_t)
{
    // A fresh object for each packet: pictures handed out earlier keep their own content.
    m_pImage = std::make_shared<ImageSurface>(getCodec(), getVideoParams(), packet, m_strLabel);
    return true;
}

Surface::Ptr ListImageVideoSurface::getSurface(Backend backend, uint64_t)
{
    if (backend != BackendList) {
        QOVLOG_ERROR(s_log, "incompatible get surface");
        return nullptr;
    }
    return m_pImage;
}

} // namespace svg
