// webrtc::VACaptureManager: the capture manager of outputs whose frames are GBM buffer objects
// (XRGB8888). Each frame is imported into a VA surface without a copy, scaled and turned into
// NV12 by VA video processing, and exported as DMA-BUF memory for the VA-API encoders
// (VACapturePipeline). Needs the render node "/dev/dri/renderD128"; every VA call is serialised
// by vaMutex (after the capture manager's pre-processing lock).
#pragma once

#include "device/svgrender/webrtc/CaptureManager.h"

#include <mutex>

struct gbm_device;
struct gbm_bo;
typedef struct _GstAllocator GstAllocator;

namespace webrtc {

// A captured frame that carries its GBM buffer object (the screen output's frames).
class GBMFrameMemory : public svg::RawFrame {
public:
    using svg::RawFrame::RawFrame;
    virtual gbm_bo* bufferObject() const = 0;
};

class VACaptureManager : public CaptureManager {
public:
    class VAPreProcessor;
    class VAVideoSource;

    // Opens the render node, GBM and VA; throws std::runtime_error ("open(%s) failed: %s", ...).
    explicit VACaptureManager(SVGDisplay* display, const char* renderNode = kRenderNode);
    ~VACaptureManager() override;

    static constexpr const char* kRenderNode = "/dev/dri/renderD128";

protected:
    std::shared_ptr<CapturePipeline> createPipeline(const std::string& name, bool watchBus, bool useBin) override;
    std::unique_ptr<PreProcessor> createPreProcessor(Scaling scaling, uint32_t srcWidth, uint32_t srcHeight,
                                                     uint32_t fpsNum, uint32_t fpsDen) override;

private:
    void release() noexcept;

    int renderFd = -1;
    gbm_device* gbmDevice = nullptr;
    void* vaDisplay = nullptr; // VADisplay
    std::mutex vaMutex;
    GLibPtr<GstAllocator> allocator;
};

std::unique_ptr<CaptureManager> makeVACaptureManager(SVGDisplay* display);

} // namespace webrtc
