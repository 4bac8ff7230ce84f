// webrtc::SoftwareCaptureManager: the capture manager of outputs whose frames are in memory
// (svg::RawFrameMemory: the file and headless outputs). libswscale scales each frame and turns it
// into I420 once per scaling; its pipelines encode in software (SoftwareCapturePipeline).
#pragma once

#include "device/svgrender/webrtc/CaptureManager.h"

namespace webrtc {

class SoftwareCaptureManager : public CaptureManager {
public:
    explicit SoftwareCaptureManager(SVGDisplay* display);
    ~SoftwareCaptureManager() override;

protected:
    std::shared_ptr<CapturePipeline> createPipeline(const std::string& name, bool watchBus, bool useBin) override;
    std::unique_ptr<PreProcessor> createPreProcessor(Scaling scaling, uint32_t srcWidth, uint32_t srcHeight,
                                                     uint32_t fpsNum, uint32_t fpsDen) override;

private:
    int m_iPixelFormat; // the frames' FFmpeg pixel format
};

// The software manager when the display hands out frames in memory, else the hardware one.
// Throws what the manager's constructor throws.
std::unique_ptr<CaptureManager> makeCaptureManager(SVGDisplay* display);

} // namespace webrtc
