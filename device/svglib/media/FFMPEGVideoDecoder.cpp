/*
 * Decodes one video stream through libavcodec and writes the due picture into a raster the caller
 * supplies. init() opens the codec, fixes the thread count and, for interlaced streams, builds the
 * yadif graph; decode() returns false until that has been done. Each decode() call puts a packet
 * in one queue, sends the oldest ones on until the reorder depth is met, and lets handlePicture()
 * move what comes back into a second queue. The oldest picture of that queue then goes through
 * convert(). Both queues take new entries at the front and give them up at the back, and they live
 * on between calls, so a picture usually leaves in a later call than its packet came in.
 */
#include "device/svglib/media/FFMPEGVideoDecoder.h"

#include "device/svglib/bitstream/CodecNames.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/Premultiply.h"
#include "device/svglib/kernels/VideoConversion.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "utils/ProcessTimer.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace svg {

namespace {

constexpr uint64_t kThreadsAbovePixels = 921600;  // 1280 x 720: smaller pictures decode on one thread
constexpr uint64_t kSmallCodedPixels = 2228225;   // below: at most 2048 x 1088
// libavcodec's bitstream readers may read past the end of the extradata, so the buffer is
// allocated this much longer and zeroed.
constexpr int kExtradataPadding = 64;
constexpr auto kAV1RetrySleep = std::chrono::milliseconds(5);

AVCodecID decoderOf(QOVCodecType codec)
{
    switch (codec) {
    case QOV_CODEC_MPEG2: return AV_CODEC_ID_MPEG2VIDEO;
    case QOV_CODEC_MPEG4: return AV_CODEC_ID_MPEG4;
    case QOV_CODEC_WMV3: return AV_CODEC_ID_WMV3;
    case QOV_CODEC_H264: return AV_CODEC_ID_H264;
    case QOV_CODEC_VC1: return AV_CODEC_ID_VC1;
    case QOV_CODEC_HEVC: return AV_CODEC_ID_HEVC;
    case QOV_CODEC_AV1: return AV_CODEC_ID_AV1;
    case QOV_CODEC_MJPEG: return AV_CODEC_ID_MJPEG;
    default: return AV_CODEC_ID_NONE;
    }
}

// Bits 4 to 6 of the packet flags choose what the codec may skip: 0x30 gives 3, so only key frames
// are decoded. Zero and the values 5 to 7 fall back to the default.
AVDiscard discardOf(int flags)
{
    switch ((flags >> 4) & 7) {
    case 1: return AVDISCARD_NONREF;
    case 2: return AVDISCARD_BIDIR;
    case 3: return AVDISCARD_NONKEY;
    case 4: return AVDISCARD_ALL;
    default: return AVDISCARD_DEFAULT;
    }
}

// Formats whose colours are straight alpha once converted to BGRA.
bool needsPremultiply(int format)
{
    switch (format) {
    case AV_PIX_FMT_PAL8:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGB555LE:
    case AV_PIX_FMT_BGR555LE:
        return true;
    default:
        return false;
    }
}

// The pixel kernels read and write whole blocks per row. A destination whose rows are shorter
// than the kernel writes goes through a padded scratch picture (a row's spill would land in the
// next row, which a kernel writing rows in pairs may already have written); the last row is
// converted from padded copies of its source rows, so that no plane is read past its end.
struct Rows {
    const uint8_t* plane[3];
    size_t stride[3];
    size_t rowBytes[3]; // bytes one row of the plane holds
};

// The kernel is called as (planes, strides, dst, dstStride, rows). paddedDstRow is what it writes
// per row and dstRowBytes what the picture needs: a 100 pixel mask in blocks of 32 writes 128
// bytes where 100 are wanted. paddedSrcExtra is how far past a source row it may read.
template <typename Kernel>
void convertRows(const Rows& in, int planes, uint8_t* dst, size_t dstStride, size_t dstRowBytes, size_t paddedDstRow,
                 size_t paddedSrcExtra, size_t height, Kernel&& kernel)
{
    if (height == 0)
        return;
    // With a height of 1 this is 0, and the padded path for the last row does all the work.
    const size_t last = height - 1;
    if (last > 0) {
        // A stride of at least paddedDstRow keeps each row's spill inside its own stride, so the
        // kernel can write straight into the destination.
        if (dstStride >= paddedDstRow) {
            kernel(in.plane, in.stride, dst, dstStride, last);
        } else {
            std::vector<uint8_t> picture(paddedDstRow * last);
            kernel(in.plane, in.stride, picture.data(), paddedDstRow, last);
            // Only the picture's own bytes are copied back; the spill stays behind in the scratch
            // picture.
            for (size_t y = 0; y < last; ++y)
                std::memcpy(dst + y * dstStride, picture.data() + y * paddedDstRow, dstRowBytes);
        }
    }
    std::vector<uint8_t> scratch[3];
    const uint8_t* rowPtr[3] = {nullptr, nullptr, nullptr};
    size_t rowStride[3] = {0, 0, 0};
    // For 1080 rows the last luma row is 1079 and its chroma row 539; for 5 rows they are 4 and 2.
    for (int p = 0; p < planes; ++p) {
        // Chroma rows are shared by pairs of luma rows; a lone last row takes row height / 2.
        const size_t row = p > 0 ? last / 2 : last;
        scratch[p].assign(in.rowBytes[p] + paddedSrcExtra, 0);
        std::memcpy(scratch[p].data(), in.plane[p] + row * in.stride[p], in.rowBytes[p]);
        rowPtr[p] = scratch[p].data();
        rowStride[p] = scratch[p].size();
    }
    // The size covers both the kernel's write and the copy that follows, whichever is larger.
    std::vector<uint8_t> out(std::max(paddedDstRow, dstRowBytes));
    kernel(rowPtr, rowStride, out.data(), out.size(), 1);
    std::memcpy(dst + last * dstStride, out.data(), dstRowBytes);
}

void logFailure(const char* what, const std::string& name, const char* codec)
{
    QOVLOG_WARN(mediaLogger(), "%s: %s (%s)", what, name.c_str(), codec);
}

} // namespace

SoftVideoSurface* newFFMPEGVideoDecoder(QOVCodecType codec, std::string name)
{
    return new FFMPEGVideoDecoder(codec, std::move(name));
}

FFMPEGVideoDecoder::FFMPEGVideoDecoder(QOVCodecType codec, std::string name) : SoftVideoSurface(codec, std::move(name))
{
}

FFMPEGVideoDecoder::~FFMPEGVideoDecoder()
{
    // Everything below was made after ffmpegModule() answered, so the table is there.
    if (m_pCtx)
        ffmpeg().avcodec_free_context(&m_pCtx);
    // With no picture queued this makes no call into the FFmpeg table, so it also works for a
    // decoder whose init() failed before the module was loaded.
    dropQueues();
    if (m_pOut) {
        m_pOut->data[0] = nullptr; // the caller's pixels
        ffmpeg().av_frame_free(&m_pOut);
    }
    if (m_pScratch)
        ffmpeg().av_frame_free(&m_pScratch);
    // Freeing the graph also frees the filters in it, which is why m_pSrc, m_pYadif and m_pSink
    // are not released one by one.
    if (m_pGraph)
        ffmpeg().avfilter_graph_free(&m_pGraph);
    // The codec's picture pools (some 37 MB at 1080p) went back to the heap's arenas, which keep
    // them for later requests; a decoder goes seldom, and giving them back costs under 1 ms.
    malloc_trim(0);
}

const char* FFMPEGVideoDecoder::codecName() const
{
    return getCodecTypeStr(m_eCodec);
}

int FFMPEGVideoDecoder::reorderHint() const
{
    return m_pCtx ? m_pCtx->has_b_frames : 0;
}

int FFMPEGVideoDecoder::threadCount() const
{
    return m_pCtx ? m_pCtx->thread_count : 0;
}

// Tells the setting made for the packet last taken up by decode(), not the one last passed in; 0
// before the context exists.
int FFMPEGVideoDecoder::skipFrameSetting() const
{
    return m_pCtx ? static_cast<int>(m_pCtx->skip_frame) : 0;
}

// Packets free themselves through their unique_ptr, but the pictures are plain owned pointers and
// must be freed before the deque is cleared.
void FFMPEGVideoDecoder::dropQueues()
{
    m_qPackets.clear();
    for (AVFrame*& f : m_qFrames)
        ffmpeg().av_frame_free(&f);
    m_qFrames.clear();
}

// H.264 at 1920 x 1080, coded as 1920 x 1088, counts as small and gets 2 threads, adding 1 to the
// depth, or 2 if interlaced. HEVC at 3840 x 2160 gets 8 threads and adds 7. AV1 of that size also
// gets 8 threads, but its depth is set to 3, the root of 8 rounded up. A result of 0 makes init()
// use a single thread.
int FFMPEGVideoDecoder::threadPlan(QOVCodecType codec, const VideoParams& params, unsigned hardwareThreads,
                                   int& depth)
{
    if (codec != QOV_CODEC_H264 && codec != QOV_CODEC_HEVC && codec != QOV_CODEC_AV1)
        return 0;
    // The product is taken in 64 bits so that large dimensions cannot wrap. Exactly 1280 x 720
    // still counts as small enough for one thread.
    if (uint64_t(params.width) * params.height <= kThreadsAbovePixels)
        return 0;
    const bool small = uint64_t(params.codedWidth) * params.codedHeight < kSmallCodedPixels;
    int wanted = codec == QOV_CODEC_H264 ? (small ? 2 : 4) : (small ? 4 : 8);
    // A hardwareThreads of 0 sets no cap.
    if (hardwareThreads > 0 && static_cast<unsigned>(wanted) > hardwareThreads)
        wanted = static_cast<int>(hardwareThreads);
    // Frame threading delays output by one picture for each thread beyond the first, and an
    // interlaced picture counts as two because it comes out as two fields. A single thread adds
    // nothing.
    if (wanted > 1) {
        if (codec == QOV_CODEC_AV1)
            depth = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(wanted))));
        else
            depth += (wanted - 1) * (params.interlaced ? 2 : 1);
    }
    return wanted;
}

// The steps build on each other and stop at the first failure. Whatever was allocated by then
// stays in the members, and the destructor frees it.
bool FFMPEGVideoDecoder::init(PaintDevice* device, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                              const unsigned char* extradata, unsigned extradataLength, unsigned buffers,
                              bool alphaOnly)
{
    if (!SoftVideoSurface::init(device, params, fpsNum, fpsDen, extradata, extradataLength, buffers, alphaOnly))
        return false;
    const char* cname = codecName();
    const AVCodecID id = decoderOf(m_eCodec);
    // Tested before ffmpegModule(), so an unsupported codec fails without asking for the module.
    if (id == AV_CODEC_ID_NONE) {
        logFailure("Cannot find software decoder id", m_strName, cname);
        return false;
    }
    // This must succeed before the first use of ffmpeg() below.
    if (!ffmpegModule()) { // FFmpeg's module is missing (logged once by the module loader)
        logFailure("Cannot find software decoder", m_strName, cname);
        return false;
    }
    const AVCodec* codec = ffmpeg().avcodec_find_decoder(id);
    if (!codec) {
        logFailure("Cannot find software decoder", m_strName, cname);
        return false;
    }
    m_pCtx = ffmpeg().avcodec_alloc_context3(codec);
    if (!m_pCtx) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): out of memory", m_strName.c_str(), cname);
        return false;
    }
    // The buffer has to come from FFmpeg's allocator because avcodec_free_context() frees it with
    // the context. extradata_size leaves the padding out.
    if (extradata && extradataLength) {
        m_pCtx->extradata = static_cast<uint8_t*>(ffmpeg().av_mallocz(size_t(extradataLength) + kExtradataPadding));
        if (!m_pCtx->extradata) {
            QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): out of memory", m_strName.c_str(),
                        cname);
            return false;
        }
        std::memcpy(m_pCtx->extradata, extradata, extradataLength);
        m_pCtx->extradata_size = static_cast<int>(extradataLength);
    }
    m_pCtx->width = static_cast<int>(m_oParams.width);
    m_pCtx->height = static_cast<int>(m_oParams.height);
    // For H.264 and HEVC a negative depth means it is not known, and 3 is assumed; 16 is the
    // largest number of reference pictures either standard allows. With a depth of -1,
    // has_b_frames is 3 and the first pass of decode() raises the depth to 3 as well.
    if (m_eCodec == QOV_CODEC_H264 || m_eCodec == QOV_CODEC_HEVC)
        m_pCtx->has_b_frames = m_oParams.reorderDepth < 0 ? 3 : std::min<int>(m_oParams.reorderDepth, 16);
    else if (m_eCodec == QOV_CODEC_MPEG2 || m_eCodec == QOV_CODEC_MPEG4 || m_eCodec == QOV_CODEC_WMV3 ||
             m_eCodec == QOV_CODEC_VC1)
        // The I/P/B codec model holds one anchor back whatever the stream's depth (a low-delay
        // stream included), so the decoder must too, or its pictures pair with later packets.
        m_pCtx->has_b_frames = std::max<int>(m_oParams.reorderDepth, 1);
    else if (m_oParams.reorderDepth >= 0)
        m_pCtx->has_b_frames = m_oParams.reorderDepth;
    // Has to run before buildDeinterlacer(): for AV1 the plan overwrites the additional depth, and
    // the 2 added there would be lost. The thread settings must also be in place before
    // avcodec_open2(), which starts the threads.
    const int threads = threadPlan(m_eCodec, m_oParams, availableProcessors(), m_nAdditionalPipeDepth);
    if (threads > 0) {
        m_pCtx->thread_count = threads;
        // AV1 is given only a thread count, with no thread type forced on it.
        if (threads > 1 && m_eCodec != QOV_CODEC_AV1)
            m_pCtx->thread_type = FF_THREAD_FRAME;
    } else {
        m_pCtx->thread_count = 1;
    }
    // One frame period in nanoseconds: 30000/1001 gives 33366666. The product is 64 bits wide and
    // holds for any 32-bit fpsDen. Without a rate the member's initial value stays.
    if (fpsNum && fpsDen)
        m_tDeadlockBudget = std::chrono::nanoseconds(int64_t(1000000000) * fpsDen / fpsNum);
    const int rc = ffmpeg().avcodec_open2(m_pCtx, codec, nullptr);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(), "Cannot open software decoder: %s (%s): error %d", m_strName.c_str(), cname, rc);
        return false;
    }
    // decode() refuses to work until this is set, since the context can take packets only once it
    // is open.
    m_bOpened = true;
    // This frame owns no pixels. It carries the output format and size for convert(), and decode()
    // points it at the caller's raster.
    m_pOut = ffmpeg().av_frame_alloc();
    if (!m_pOut) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): out of memory", m_strName.c_str(), cname);
        return false;
    }
    m_pOut->format = alphaOnly ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGRA;
    m_pOut->width = static_cast<int>(m_oParams.width);
    m_pOut->height = static_cast<int>(m_oParams.height);
    if (m_oParams.interlaced && !buildDeinterlacer(fpsNum, fpsDen))
        return false;
    m_pScratch = ffmpeg().av_frame_alloc();
    if (!m_pScratch) {
        QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): out of memory", m_strName.c_str(), cname);
        return false;
    }
    return true;
}

// Builds the chain buffer, yadif, buffersink. For each filter the options are set between
// allocation and avfilter_init_str(), because init is what reads them. On failure the partly built
// graph stays in m_pGraph for the destructor.
bool FFMPEGVideoDecoder::buildDeinterlacer(unsigned fpsNum, unsigned fpsDen)
{
    const char* n = m_strName.c_str();
    const char* c = codecName();
    // yadif needs the following picture before it can deinterlace one, so it runs one picture
    // late, which is two fields. The same delay is why the first picture fed in yields nothing,
    // which m_bPriming records.
    m_nAdditionalPipeDepth += 2;
    m_bPriming = true;
    const AVFilter* yadif = ffmpeg().avfilter_get_by_name("yadif");
    const AVFilter* buffer = ffmpeg().avfilter_get_by_name("buffer");
    const AVFilter* sink = ffmpeg().avfilter_get_by_name("buffersink");
    if (!yadif || !buffer || !sink) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): yadif not found", n, c);
        return false;
    }
    m_pGraph = ffmpeg().avfilter_graph_alloc();
    if (!m_pGraph) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): out of memory", n, c);
        return false;
    }
    // With automatic conversion off, a format mismatch between filters makes the configuration
    // fail instead of silently adding a scaler.
    ffmpeg().avfilter_graph_set_auto_convert(m_pGraph, AVFILTER_AUTO_CONVERT_NONE);
    m_pSrc = ffmpeg().avfilter_graph_alloc_filter(m_pGraph, buffer, "src");
    if (!m_pSrc) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): failed to create deinterlace source", n, c);
        return false;
    }
    // 3 selects 4:4:4, 1 selects 4:2:2 and all else 4:2:0. The source is built for the plain YUV
    // formats, so handlePicture() renames the full-range variants before they get here.
    const int pixFmt = m_oParams.colorsEncoding == 3 ? AV_PIX_FMT_YUV444P
                       : m_oParams.colorsEncoding == 1 ? AV_PIX_FMT_YUV422P
                                                       : AV_PIX_FMT_YUV420P;
    char sar[32], timeBase[32];
    std::snprintf(sar, sizeof sar, "%d/%d", m_oParams.sarNum, m_oParams.sarDen);
    // The time base is the frame period, so the rate is turned over: 30000/1001 becomes
    // "1001/30000". The string is used only when both numbers are nonzero.
    std::snprintf(timeBase, sizeof timeBase, "%u/%u", fpsDen, fpsNum);
    // Each later option is set only if those before it succeeded, so rc holds the first error and
    // one test at the end is enough.
    int rc = ffmpeg().av_opt_set_int(m_pSrc, "width", m_oParams.width, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0)
        rc = ffmpeg().av_opt_set_int(m_pSrc, "height", m_oParams.height, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0)
        rc = ffmpeg().av_opt_set_int(m_pSrc, "pix_fmt", pixFmt, AV_OPT_SEARCH_CHILDREN);
    // An unknown aspect ratio is left at the filter's default.
    if (rc >= 0 && m_oParams.sarNum > 0 && m_oParams.sarDen > 0)
        rc = ffmpeg().av_opt_set(m_pSrc, "sar", sar, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0 && fpsNum && fpsDen)
        rc = ffmpeg().av_opt_set(m_pSrc, "time_base", timeBase, AV_OPT_SEARCH_CHILDREN);
    else if (rc >= 0)
        rc = ffmpeg().av_opt_set(m_pSrc, "time_base", "1/25", AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0)
        rc = ffmpeg().avfilter_init_str(m_pSrc, nullptr);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): failed to init deinterlacer code=%d", n, c,
                    rc);
        return false;
    }
    m_pYadif = ffmpeg().avfilter_graph_alloc_filter(m_pGraph, yadif, "yadif");
    if (!m_pYadif) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): failed to init deinterlacer", n, c);
        return false;
    }
    // Mode 1 puts out one picture per field, parity -1 takes the field order from each picture,
    // and deint 1 works only on pictures marked as interlaced, passing the others through.
    rc = ffmpeg().av_opt_set_int(m_pYadif, "mode", 1, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0)
        rc = ffmpeg().av_opt_set_int(m_pYadif, "parity", -1, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0)
        rc = ffmpeg().av_opt_set_int(m_pYadif, "deint", 1, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0)
        rc = ffmpeg().avfilter_init_str(m_pYadif, nullptr);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): failed to configure yadif, code=%d", n, c,
                    rc);
        return false;
    }
    m_pSink = ffmpeg().avfilter_graph_alloc_filter(m_pGraph, sink, "sink");
    if (!m_pSink) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): failed to create deinterlace sink", n, c);
        return false;
    }
    rc = ffmpeg().avfilter_init_str(m_pSink, nullptr);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): failed to init deinterlacer sink, code=%d",
                    n, c, rc);
        return false;
    }
    rc = ffmpeg().avfilter_link(m_pSrc, 0, m_pYadif, 0);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(),
                    "Cannot create software decoder: %s (%s): failed to link deinterlacer source, code=%d", n, c, rc);
        return false;
    }
    rc = ffmpeg().avfilter_link(m_pYadif, 0, m_pSink, 0);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): failed to link deinterlacer sink, code=%d",
                    n, c, rc);
        return false;
    }
    // Formats and sizes are negotiated here, so this has to follow both links.
    rc = ffmpeg().avfilter_graph_config(m_pGraph, nullptr);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(), "Cannot create software decoder: %s (%s): failed to configure deinterlacer, code=%d",
                    n, c, rc);
        return false;
    }
    return true;
}

// Returns false for the first picture, which only fills yadif's history, and on errors. The caller
// keeps ownership of both output frames in either case and must free them when the result is
// false.
bool FFMPEGVideoDecoder::deinterlace(AVFrame* picture, AVFrame* first, AVFrame* second)
{
    if (!m_pGraph)
        return false;
    int rc = ffmpeg().av_buffersrc_add_frame(m_pSrc, picture);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(), "Deinterlace add frame failed: %s (%s): error %d", m_strName.c_str(), codecName(), rc);
        return false;
    }
    // The sink has nothing to give after the first picture; asking it would log a failure for what
    // is normal start-up.
    if (m_bPriming) {
        m_bPriming = false;
        return false;
    }
    rc = ffmpeg().av_buffersink_get_frame(m_pSink, first);
    if (rc < 0) {
        QOVLOG_WARN(mediaLogger(), "Deinterlace get first field failed: %s (%s): error %d", m_strName.c_str(),
                    codecName(), rc);
        return false;
    }
    // A picture not marked as interlaced comes out of yadif once rather than twice. The second
    // field then refers to the first, so the caller still gets two pictures per frame.
    if (ffmpeg().av_buffersink_get_frame(m_pSink, second) < 0)
        ffmpeg().av_frame_ref(second, first);
    return true;
}

// Takes the picture in m_pScratch and puts it into m_qFrames, in display order, with its repeats.
// An interlaced picture goes in as two field pictures, a progressive one as itself.
void FFMPEGVideoDecoder::handlePicture()
{
    const char* n = m_strName.c_str();
    const char* c = codecName();
    AVFrame* pic = m_pScratch;
    // The kernels and the graph are set up for the size given to init(), so a picture of another
    // size is dropped. Unreferencing it leaves m_pScratch ready for the next one.
    if (pic->width != static_cast<int>(m_oParams.width) || pic->height != static_cast<int>(m_oParams.height)) {
        QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): dimensions do not match %dx%d, expected %ux%u", n, c,
                    pic->width, pic->height, m_oParams.width, m_oParams.height);
        ffmpeg().av_frame_unref(pic);
        return;
    }
    // The full-range variants have the same memory layout as the plain formats. Renaming them lets
    // them use the same kernels in convert() and match the graph's pixel format.
    switch (pic->format) {
    case AV_PIX_FMT_YUVJ420P: pic->format = AV_PIX_FMT_YUV420P; break;
    case AV_PIX_FMT_YUVJ422P: pic->format = AV_PIX_FMT_YUV422P; break;
    case AV_PIX_FMT_YUVJ444P: pic->format = AV_PIX_FMT_YUV444P; break;
    default: break;
    }
    // Read before deinterlace() hands the picture to the buffer source, which may reset the frame.
    // The value counts extra fields, half a frame each.
    const int repeats = pic->repeat_pict;
    if (m_oParams.interlaced) {
        AVFrame* a = ffmpeg().av_frame_alloc();
        AVFrame* b = ffmpeg().av_frame_alloc();
        if (!a || !b) {
            QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): out of memory", n, c);
            ffmpeg().av_frame_free(&a);
            ffmpeg().av_frame_free(&b);
            ffmpeg().av_frame_unref(pic);
            return;
        }
        if (deinterlace(pic, a, b)) {
            queueFrame(a);
            queueFrame(b);
            // Each repeat is one more field, taken in turn: a count of 1 queues a, b, a and a
            // count of 2 queues a, b, a, b.
            for (int i = 0; i < repeats; ++i) {
                AVFrame* clone = ffmpeg().av_frame_clone(i % 2 == 0 ? a : b);
                if (!clone) {
                    QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): out of memory", n, c);
                    continue;
                }
                queueFrame(clone);
            }
        } else {
            ffmpeg().av_frame_free(&a);
            ffmpeg().av_frame_free(&b);
        }
        ffmpeg().av_frame_unref(pic); // the buffer source took its own reference
        return;
    }
    // The queue takes over the frame itself, so pic must not be unreferenced on this path. Two
    // extra fields make one more full picture: a count of 2 adds one clone, 4 adds two, and 1 adds
    // none.
    queueFrame(pic);
    for (int i = 0; repeats > 1 && i < repeats / 2; ++i) {
        AVFrame* clone = ffmpeg().av_frame_clone(pic);
        if (!clone) {
            QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): out of memory", n, c);
            continue;
        }
        queueFrame(clone);
    }
    // The old frame now belongs to the queue, so the next picture needs a new one. If this fails,
    // decode() tries again before it receives.
    m_pScratch = ffmpeg().av_frame_alloc();
    if (!m_pScratch)
        QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): out of memory", n, c);
}

// Returns true when a due picture was taken from the queue, even if it was decode-only and not
// converted. False can simply mean that no picture is due yet, as in the first calls of a stream
// with reordering.
bool FFMPEGVideoDecoder::decode(const Packet* packet, int flags, unsigned char* pixels, int stride)
{
    if (!m_bOpened || !m_pOut || !packet)
        return false;
    const char* n = m_strName.c_str();
    const char* c = codecName();
    // Bit 0 starts afresh, as after a seek. It is handled before the new packet is queued, or that
    // packet would be dropped too. Flushing also ends a drain, so the decoder accepts input again.
    if (flags & 1) {
        ffmpeg().avcodec_flush_buffers(m_pCtx);
        dropQueues();
        m_bDrainStarted = false;
    }
    Queued q;
    // The packet may wait through several calls before it is sent, so the queue keeps its own
    // duplicate.
    q.packet.reset(packet->dup());
    if (!q.packet) {
        QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): out of memory", n, c);
        return false;
    }
    // Kept with the packet because the skip setting must follow the packet being sent, while the
    // decode-only test below uses the flags of the current call.
    q.flags = flags;
    m_qPackets.push_front(std::move(q));
    m_pOut->data[0] = pixels;
    m_pOut->linesize[0] = stride;
    std::chrono::steady_clock::time_point refusedSince{};
    bool refusing = false;
    for (;;) {
        // The codec can find out while decoding that the stream reorders more deeply than assumed.
        // The depth is only ever raised here, and it is capped at 127 to fit its int8_t.
        if (m_pCtx->has_b_frames > m_oParams.reorderDepth)
            m_oParams.reorderDepth = static_cast<int8_t>(std::min(m_pCtx->has_b_frames, 127));
        // Waiting packets make up for reordering the codec does not do itself. With a depth of 2
        // and has_b_frames 0, the first two packets just wait; the third makes 3 > 2, so the
        // oldest is sent and its picture is due. If has_b_frames is 2 as well, each packet is sent
        // at once and the codec holds the pictures back.
        if (m_pCtx->has_b_frames + static_cast<int64_t>(m_qPackets.size()) <= m_oParams.reorderDepth) {
            if (m_qFrames.empty())
                return false;
            // The decode-only picture is still taken off the queue, which keeps pictures and calls
            // in step. With fewer than two buffers it is converted all the same.
            AVFrame* f = m_qFrames.back();
            m_qFrames.pop_back();
            // A picture decoded only for the pictures that refer to it is never shown.
            if (!(flags & kDecodeOnly) || bufferCount() < 2)
                convert(f, pixels, stride);
            ffmpeg().av_frame_free(&f);
            return true;
        }
        if (m_qPackets.empty()) // a negative reorder depth only: nothing more to do
            return false;
        Queued& oldest = m_qPackets.back();
        const Packet* p = oldest.packet.get();
        // This marker only adds to the queue's length, which pushes an older packet into the
        // decoder. Once it is the oldest itself it has done its work.
        if (p->picStruct == PIC_STRUCT_PUSH) {
            m_qPackets.pop_back();
            continue;
        }
        m_pCtx->skip_frame = discardOf(oldest.flags);
        int sent = 0;
        // The null packet that starts draining is sent once. Later flush markers send nothing and
        // just fetch one more of the pictures still held.
        if (p->picStruct == PIC_STRUCT_FLUSH) {
            if (!m_bDrainStarted) {
                sent = sendPacket(nullptr);
                m_bDrainStarted = true;
            }
        } else {
            // No timestamps are given: pictures are matched to calls by their order alone.
            AVPacket av{};
            av.data = const_cast<uint8_t*>(p->data);
            av.size = static_cast<int>(p->size);
            av.pts = av.dts = AV_NOPTS_VALUE;
            av.pos = -1;
            sent = sendPacket(&av);
            if (sent >= 0)
                ++m_nSent;
        }
        // A full decoder has not taken the packet. It stays at the back of the queue and is sent
        // again once a picture has been fetched.
        const bool full = sent == AVERROR(EAGAIN);
        if (sent < 0 && !full && sent != AVERROR_EOF)
            QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): error %d", n, c, sent);
        if (!m_pScratch) {
            m_pScratch = ffmpeg().av_frame_alloc();
            if (!m_pScratch) {
                QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): out of memory", n, c);
                return false;
            }
        }
        const int got = receiveFrame(m_pScratch);
        if (got >= 0) {
            refusing = false;
            handlePicture();
        } else if (got == AVERROR(EAGAIN)) {
            // Without a refused packet, EAGAIN only means that the decoder wants more input.
            if (full) {
                // The decoder takes nothing and gives nothing. AV1's worker threads may still
                // be busy: wait a little, but never longer than one frame period.
                const auto now = std::chrono::steady_clock::now();
                // The clock starts at the first refusal in a row and is reset when a picture
                // arrives. With a budget of 40 ms and sleeps of 5 ms, that allows about eight
                // tries.
                if (!refusing) {
                    refusing = true;
                    refusedSince = now;
                }
                if (m_eCodec == QOV_CODEC_AV1 && now - refusedSince < m_tDeadlockBudget) {
                    std::this_thread::sleep_for(kAV1RetrySleep); // resumes by itself when interrupted
                    continue;
                }
                // Dropping the packet is what lets the loop go on; codecs other than AV1 come here
                // at the first double refusal.
                QOVLOG_WARN(mediaLogger(), "Cannot get decoded frame: %s (%s): EAGAIN deadlock", n, c);
                refusing = false;
                m_qPackets.pop_back();
                continue;
            }
        } else if (got == AVERROR_EOF) {
            QOVLOG_INFO(mediaLogger(), "Got unexpected EOF while decoding %s (%s)", n, c);
        } else {
            QOVLOG_WARN(mediaLogger(), "Cannot get decoded frame: %s (%s): error %d", n, c, got);
        }
        // The packet is finished whether it was decoded or failed, so a damaged one is not sent
        // again.
        if (!full)
            m_qPackets.pop_back();
    }
}

int FFMPEGVideoDecoder::sendPacket(const AVPacket* packet)
{
    return ffmpeg().avcodec_send_packet(m_pCtx, packet);
}

int FFMPEGVideoDecoder::receiveFrame(AVFrame* frame)
{
    return ffmpeg().avcodec_receive_frame(m_pCtx, frame);
}

// Writes one picture into the caller's raster, as premultiplied BGRA or as an 8-bit mask. BGRA and
// 4:2:0 in 8 or 10 bits have their own kernels; other formats go through swscale.
void FFMPEGVideoDecoder::convert(AVFrame* src, unsigned char* pixels, int stride)
{
    const size_t w = static_cast<size_t>(m_pOut->width);
    const size_t h = static_cast<size_t>(m_pOut->height);
    const bool gray = m_pOut->format == AV_PIX_FMT_GRAY8;
    const size_t dstRow = gray ? w : w * 4;
    const size_t dstStride = static_cast<size_t>(stride);
    if (w == 0 || h == 0 || !pixels)
        return;
    Rows in{};
    for (int p = 0; p < 3; ++p) {
        in.plane[p] = src->data[p];
        in.stride[p] = src->linesize[p] > 0 ? static_cast<size_t>(src->linesize[p]) : 0;
    }
    // Chroma width is rounded up, so an odd width keeps its last column: 101 pixels have 51 chroma
    // samples.
    const size_t cw = (w + 1) / 2;
    switch (src->format) {
    case AV_PIX_FMT_BGRA:
        if (!gray) {
            premul_copy_ARGB32(pixels, dstStride, src->data[0], in.stride[0], w, h);
            return;
        }
        // A mask made from BGRA needs the luma worked out, which is left to swscale below.
        break;
    case AV_PIX_FMT_YUV420P:
        if (gray) {
            in.rowBytes[0] = w;
            const bool avx2 = gs_bHasAVX2;
            const size_t block = avx2 ? 32 : 16;
            // The mask kernels count in whole blocks: 100 pixels take 4 blocks of 32 with AVX2, or
            // 7 of 16 with SSE2.
            const size_t blocks = (w + block - 1) / block;
            convertRows(in, 1, pixels, dstStride, dstRow, blocks * block, block, h,
                        [&](const uint8_t* const* pl, const size_t* st, uint8_t* d, size_t ds, size_t rows) {
                            if (avx2)
                                Y_to_A_x32_AVX2(pl[0], st[0], d, ds, blocks, rows);
                            else
                                Y_to_A_x16_SSE2(pl[0], st[0], d, ds, blocks, rows);
                        });
        } else {
            in.rowBytes[0] = w;
            in.rowBytes[1] = in.rowBytes[2] = cw;
            const bool avx2 = gs_bHasAVX2;
            const size_t blocks16 = (w + 15) / 16;
            // The AVX2 kernel is given the width and its rows are padded to 8 pixels, the SSE2 one
            // writes whole blocks of 16. For 100 pixels that is 416 or 448 bytes, against the 400
            // the picture needs.
            const size_t padded = avx2 ? ((w + 7) / 8) * 8 * 4 : blocks16 * 64;
            convertRows(in, 3, pixels, dstStride, dstRow, padded, 32, h,
                        [&](const uint8_t* const* pl, const size_t* st, uint8_t* d, size_t ds, size_t rows) {
                            if (avx2)
                                yuv420P_to_ARGB32_AVX2(pl[0], st[0], pl[1], st[1], pl[2], st[2], d, ds, w, rows);
                            else
                                yuv420P_to_ARGB32_x16_SSE2(pl[0], st[0], pl[1], st[1], pl[2], st[2], d, ds, blocks16,
                                                           rows);
                        });
        }
        return;
    case AV_PIX_FMT_YUV420P10LE: {
        const size_t blocks = (w + 15) / 16;
        if (gray) {
            // Samples take two bytes here, so row sizes double, while the strides are already in
            // bytes.
            in.rowBytes[0] = w * 2;
            convertRows(in, 1, pixels, dstStride, dstRow, blocks * 16, 32, h,
                        [&](const uint8_t* const* pl, const size_t* st, uint8_t* d, size_t ds, size_t rows) {
                            Y10_to_A_x16_SSE2(reinterpret_cast<const uint16_t*>(pl[0]), st[0], d, ds, blocks, rows);
                        });
        } else {
            in.rowBytes[0] = w * 2;
            in.rowBytes[1] = in.rowBytes[2] = cw * 2;
            convertRows(in, 3, pixels, dstStride, dstRow, blocks * 64, 32, h,
                        [&](const uint8_t* const* pl, const size_t* st, uint8_t* d, size_t ds, size_t rows) {
                            yuv420P10_to_ARGB32_x16_SSE2(reinterpret_cast<const uint16_t*>(pl[0]), st[0],
                                                         reinterpret_cast<const uint16_t*>(pl[1]), st[1],
                                                         reinterpret_cast<const uint16_t*>(pl[2]), st[2], d, ds,
                                                         blocks, rows);
                        });
        }
        return;
    }
    default:
        break;
    }
    // Source and output sizes are equal by the test in handlePicture(), so this changes only the
    // pixel format.
    SwsContext* sws = ffmpeg().sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format),
                                              static_cast<int>(w), static_cast<int>(h),
                                              static_cast<AVPixelFormat>(m_pOut->format), 0, nullptr, nullptr,
                                              nullptr);
    // The raster is left as it was, and decode() still reports the picture as delivered.
    if (!sws) {
        QOVLOG_WARN(mediaLogger(), "Cannot decode frame: %s (%s): no conversion from pixel format %d", m_strName.c_str(),
                    codecName(), src->format);
        return;
    }
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstLines[4] = {stride, 0, 0, 0};
    ffmpeg().sws_scale(sws, src->data, src->linesize, 0, src->height, dst, dstLines);
    ffmpeg().sws_freeContext(sws);
    // Done in place and after the conversion, because swscale leaves the colours unmultiplied. A
    // mask has no colours to multiply.
    if (!gray && needsPremultiply(src->format))
        premul_ARGB32(pixels, dstStride, w, h);
}

} // namespace svg
