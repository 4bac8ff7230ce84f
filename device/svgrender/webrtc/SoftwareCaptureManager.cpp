/*
 * Captures frames that lie in main memory. makeCaptureManager asks the display for its pixel
 * format and builds this manager when the answer is 0 or more, else the hardware one. The manager
 * keeps the format and hands it to each SWPreProcessor, which holds one libswscale context for a
 * fixed source size, target size and format. Its preprocess turns a frame into a new I420
 * GstBuffer, and its createVideoSrc makes a source whose caps announce I420 to a pipeline.
 * Failures in the pre-processor leave as std::runtime_error, with a half-made buffer already
 * released.
 */
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"

#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/webrtc/CapturePipeline.h"
#include "device/svgrender/webrtc/VACaptureManager.h"

#include <gst/gst.h>
#include <gst/video/video.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <stdexcept>

namespace webrtc {

namespace {

class SWVideoSource : public CaptureManager::VideoSource {
public:
    SWVideoSource(uint32_t w, uint32_t h, uint32_t num, uint32_t den, const std::shared_ptr<CapturePipeline>& p)
        : VideoSource(w, h, num, den)
    {
        GstVideoInfo info;
        // Filled in only to learn the byte size of one I420 frame; the caps below are written out
        // by hand.
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, w, h);
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                            static_cast<int>(w), "height", G_TYPE_INT, static_cast<int>(h),
                                            "framerate", GST_TYPE_FRACTION, static_cast<int>(num),
                                            static_cast<int>(den), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                            "interlace-mode", G_TYPE_STRING, "progressive", "colorimetry",
                                            G_TYPE_STRING, "bt709", nullptr);
        // The third argument is the size of five frames: 1920 × 1080 gives 3110400 bytes a frame,
        // so 15552000. The cast makes the product 64 bits wide.
        init(caps, p, 5 * uint64_t(GST_VIDEO_INFO_SIZE(&info)));
    }
    ~SWVideoSource() override { detach(); }
};

class SWPreProcessor : public CaptureManager::PreProcessor {
public:
    SWPreProcessor(CaptureManager::Scaling s, uint32_t w, uint32_t h, uint32_t num, uint32_t den, int pixelFormat)
        : PreProcessor(s, w, h, num, den)
    {
        // An empty target is refused before libswscale sees it.
        if (width == 0 || height == 0)
            throw std::runtime_error("Video size is empty");
        m_pContext = sws_getContext(static_cast<int>(srcWidth), static_cast<int>(srcHeight),
                                    static_cast<AVPixelFormat>(pixelFormat), static_cast<int>(width),
                                    static_cast<int>(height), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
        // The destructor does not run when the constructor throws; with a null context there is
        // nothing to free.
        if (!m_pContext)
            throw std::runtime_error("Cannot create the video scaler");
        // Fixes plane offsets, strides and total size once; every preprocess call lays its buffer
        // out by them.
        gst_video_info_set_format(&m_oInfo, GST_VIDEO_FORMAT_I420, width, height);
    }
    ~SWPreProcessor() override { sws_freeContext(m_pContext); }

    std::unique_ptr<CaptureManager::VideoSource> createVideoSrc(uint32_t w, uint32_t h, uint32_t num, uint32_t den,
                                                                const std::shared_ptr<CapturePipeline>& p) override
    {
        return std::make_unique<SWVideoSource>(w, h, num, den, p);
    }

    GstBuffer* preprocess(const svg::RawFrame* frame) override
    {
        // The cast gives null for a null frame as well as for a frame of another kind, so one test
        // covers both.
        const auto* mem = dynamic_cast<const svg::RawFrameMemory*>(frame);
        if (!mem || !mem->data)
            throw std::runtime_error("The frame is not in memory");
        GstBuffer* b = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&m_oInfo), nullptr);
        if (!b)
            throw std::runtime_error("failed to allocate video buffer");
        GstMapInfo map;
        if (!gst_buffer_map(b, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(b);
            throw std::runtime_error("failed to map video buffer");
        }
        const uint8_t* src[1] = {mem->data};
        int srcStride[1] = {static_cast<int>(mem->stride)};
        uint8_t* dst[3];
        int dstStride[3];
        for (int i = 0; i < 3; ++i) {
            // Planes go where GStreamer's default I420 layout puts them, as the buffer carries no
            // video meta to say otherwise. For 1920 × 1080 the offsets are 0, 2073600 and 2592000,
            // the strides 1920, 960 and 960.
            dst[i] = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&m_oInfo, i);
            dstStride[i] = GST_VIDEO_INFO_PLANE_STRIDE(&m_oInfo, i);
        }
        int rows = sws_scale(m_pContext, src, srcStride, 0, static_cast<int>(srcHeight), dst, dstStride);
        gst_buffer_unmap(b, &map);
        // sws_scale returns the number of rows written. The buffer is unmapped by now, so dropping
        // the only reference frees it.
        if (rows <= 0) {
            gst_buffer_unref(b);
            throw std::runtime_error("Video scaling failed");
        }
        return b;
    }

private:
    SwsContext* m_pContext = nullptr;
    GstVideoInfo m_oInfo;
};

} // namespace

SoftwareCaptureManager::SoftwareCaptureManager(SVGDisplay* d) : CaptureManager(d)
{
    // makeCaptureManager never gets here with a null display; the BGR0 fallback serves a manager
    // that is built directly.
    int f = d ? d->capturePixelFormat() : -1;
    m_iPixelFormat = f >= 0 ? f : AV_PIX_FMT_BGR0;
}

SoftwareCaptureManager::~SoftwareCaptureManager()
{
    // The thread uses the pre-processors this class made: it ends before they go.
    try {
        // An exception that left the destructor would end the process, so a failed stop is
        // swallowed and the clean-up goes on.
        stop();
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> lock(preProcessorMutex);
    preProcessors.clear();
}

std::shared_ptr<CapturePipeline> SoftwareCaptureManager::createPipeline(const std::string& name, bool watchBus,
                                                                        bool useBin)
{
    return std::make_shared<SoftwareCapturePipeline>(name, watchBus, useBin);
}

std::unique_ptr<CaptureManager::PreProcessor> SoftwareCaptureManager::createPreProcessor(Scaling scaling, uint32_t w,
                                                                                         uint32_t h, uint32_t num,
                                                                                         uint32_t den)
{
    return std::make_unique<SWPreProcessor>(scaling, w, h, num, den, m_iPixelFormat);
}

std::unique_ptr<CaptureManager> makeCaptureManager(SVGDisplay* display)
{
    // Outputs that capture into memory say which pixel format their frames have.
    if (display && display->capturePixelFormat() >= 0) {
        auto m = std::make_unique<SoftwareCaptureManager>(display);
        // If start throws, the unique_ptr deletes the manager, so the destructor's stop also has
        // to cope with a start that failed.
        m->start();
        return m;
    }
    return makeVACaptureManager(display);
}

} // namespace webrtc
