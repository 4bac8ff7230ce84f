// svg::EGLDevice: the GL paint device on the connectors of one DRM card. One GBM scan-out surface
// spans all active outputs (each shows its rectangle of it); an OpenGL ES 3.2 context draws into
// it; locked front buffers are registered as DRM framebuffers and shown with atomic page flips,
// whose vblank times feed a phase-locked loop that tunes the display PLLs (i915_common.h) while
// multiscreen mode is on. Also imports DMA-BUF frames as EGL images.
//
// Threads: create and the destructor on the display-start thread; drawing on the thread that
// made the context current; lockBuffer after swapBuffers on that thread; pageFlip and the event
// handling on one presenting thread (the outputs' flip slots are its alone). The flip mutex
// guards the vsync state; the power-save and multiscreen requests may be set from any thread.
#pragma once

#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/gpu/GLDevice.h"
#include "device/svglib/gpu/OutputSpec.h"
#include "device/svglib/paint/HTMLSurface.h"
#include "device/svglib/smil/DPLL.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "modeset/DrmDevice.h"
#include "modeset/OutputModeDesc.h"
#include "modeset/OutputModeRequest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct gbm_device;
struct gbm_surface;
struct gbm_bo;

namespace modeset {
class FrameBuffer;
}

namespace svg {

using ContentOutputMap = std::map<uint32_t, ContentOutput>;

class EGLDevice : public GLDevice, public GLFrameDevice {
public:
    struct OutputConfig {
        int32_t x = 0;
        int32_t y = 0;
        ScreenOrientation orientation = OrientationHorizontal;
        friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
    };
    using OutputConfigMap = std::map<std::string, OutputConfig>;

    // A locked front buffer of the scan-out surface; given back to the surface, then the release
    // callback run, when its last reference goes (on whichever thread that is).
    struct Buffer {
        Buffer(gbm_surface* surface, gbm_bo* bo) : surface(surface), bo(bo) {}
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        std::function<void(Buffer*)> releaseCallback;
        gbm_surface* surface;
        gbm_bo* bo;
    };

    // One active output with its flip slot (presenting thread only).
    struct Output {
        Output(const std::string& name, const modeset::DrmDevice::DisplayPipe* pipe, const modeset::OutputModeDesc* mode,
               int32_t x, int32_t y);

        std::string name;
        int32_t left, top, right, bottom; // layout coordinates
        ScreenOrientation orientation = OrientationHorizontal;
        const modeset::DrmDevice::DisplayPipe* pipe;
        const modeset::OutputModeDesc* mode;
        std::shared_ptr<Buffer> displayed;
        std::shared_ptr<Buffer> pending; // set: the slot is occupied
        int64_t frameStart, frameEnd, lastFlip; // system-clock nanoseconds
    };

    EGLDevice(RenderingMode mode, const std::shared_ptr<DisplayInfo>& displayInfo);
    ~EGLDevice() override;

    // Once. False: error holds the logged reason (left as passed when GL initialisation failed).
    bool create(uint32_t card, const std::string& outputs, const std::shared_ptr<modeset::DrmDevice>& drm,
                const std::vector<modeset::OutputModeRequest>& requests, const ContentOutputMap& contentOutputs,
                const modeset::FrameBuffer* activeImage, const modeset::FrameBuffer* inactiveImage, std::string& error);

    void setDPMState(bool off) override;
    void setMultiscreenMode(bool on) override;
    bool isPortOn() const override;
    std::string getDeviceName() const override;
    std::vector<OutputInfo> getOutputInfos() const override;
    void getVSyncInfo(bool& locked, std::chrono::nanoseconds& diff, double& ppm) const override;

    bool makeCurrent(bool current) override;
    bool swapBuffers() override;
    void* getProcAddress(const char* name) override;

    // Outputs, connectors and modes.
    bool initDRM(uint32_t card, const std::string& outputs, const std::vector<modeset::OutputModeRequest>& requests,
                 const ContentOutputMap& contentOutputs, const modeset::FrameBuffer* activeImage,
                 const modeset::FrameBuffer* inactiveImage);
    void parseOutputs(OutputConfigMap& configs, const std::string& text) const;
    std::string outputName(unsigned number) const;
    unsigned outputNum(const std::string& name) const;
    bool setModes(const ContentOutputMap& contentOutputs);
    void getConnectors(const OutputConfigMap& configs, const ContentOutputMap& contentOutputs);
    void getModes();
    MultiOutputMode getMultiOutputMode() const;
    // Writes the colour fields of every request; throws std::runtime_error for an unknown mode.
    void configureColorSpace();
    void restoreDefaultFramebuffer();
    void deactivateCRTCs(bool deactivate);

    // Frames.
    std::shared_ptr<Buffer> lockBuffer();
    bool pageFlip(const std::shared_ptr<Buffer>& buffer, const UTCClockValue& start, const UTCClockValue& end);
    void handlePageFlipEvent(std::chrono::nanoseconds timeout);
    void pageFlipHandler(uint32_t sequence, uint32_t sec, uint32_t usec, uint32_t crtcId);
    bool bufferPending() const;
    bool bufferUsed() const;
    void frameDur(uint32_t& numerator, uint32_t& denominator) const;

    // EGL images.
    void* createImage(void* buffer, int width, int height, int pitch);
    void* createImage(int fd, uint32_t fourcc, int width, int height, int pitch, int offset);
    void destroyImage(void* image) override;
    void* createImage(void* handle, unsigned format, int width, int height, int stride) override;
    Surface::Ptr wrapImage(void* image, int width, int height, int imageWidth, int imageHeight, bool flag) override;
    void recycle(const Surface::Ptr& surface) override;
    using GLDevice::recycle;
    // The image entry point that binds an image to the bound 2-D texture.
    void imageTargetTexture2D(unsigned target, void* image);

    // State read by the display output and by tests.
    struct Box {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        friend bool operator==(const Box&, const Box&) = default;
    };
    Box surfaceBox() const { return m_oSurfaceBox; }
    MultiOutputMode multiOutputMode() const { return m_eMultiOutputMode; }
    bool genlocked() const { return m_bGenlocked; }
    int64_t framePeriod() const { return m_nFramePeriod; }
    uint64_t framePeriodNumerator() const { return m_nFrameNum; }
    uint64_t framePeriodDenominator() const { return m_nFrameDen; }
    const std::map<uint32_t, std::unique_ptr<Output>>& outputs() const { return m_oOutputs; }
    std::map<uint32_t, std::unique_ptr<Output>>& outputs() { return m_oOutputs; }
    const OutputConfigMap& outputConfigs() const { return m_oOutputConfigs; }
    const modeset::RequestModes& requestModes() const { return m_oRequest; }
    modeset::RequestModes& requestModes() { return m_oRequest; }
    bool renderFlag() const { return m_bRender; }
    bool vsyncTuning() const { return m_bVsyncTuning; }
    bool powerSaveApplied() const { return m_bPowerSaveApplied; }
    bool skipOneFrame() const { return m_bSkipOneFrame; }
    int32_t lastFrequencyCorrection() const;
    double loopCorrection() const;
    uint32_t cardNumber() const { return m_nCard; }
    // Test seams: the mode descriptions as read back, and the vsync state.
    std::list<modeset::OutputModeDesc>& modeDescriptions() { return m_oModes; }
    void setVsyncTuning(bool available) { m_bVsyncTuning = available; }
    void setReportBase(int64_t base, int64_t next);
    void setFramePeriod(uint64_t numerator, uint64_t denominator);

private:
    void waitForPending();
    // Consumes flip events (1 s each) while any output is busy.
    void waitWhileAny(const std::function<bool(const Output&)>& busy);
    void resetVsyncLocked();

    uint32_t m_nCard = 0;
    std::shared_ptr<modeset::DrmDevice> m_pDrm;
    Box m_oSurfaceBox;
    OutputConfigMap m_oOutputConfigs;
    modeset::RequestModes m_oRequest;
    bool m_bRender = false;
    const modeset::FrameBuffer* m_pActiveImage = nullptr; // not owned
    const modeset::FrameBuffer* m_pInactiveImage = nullptr;
    bool m_bGenlocked = false;
    std::list<modeset::OutputModeDesc> m_oModes;
    MultiOutputMode m_eMultiOutputMode = MultiOutputSingle;
    uint64_t m_nFrameNum = 0, m_nFrameDen = 1;
    int64_t m_nFramePeriod = 0;
    std::map<uint32_t, std::unique_ptr<Output>> m_oOutputs;
    std::atomic<bool> m_bPowerSaveRequest{false};
    std::atomic<bool> m_bPowerSaveApplied{false};
    std::atomic<bool> m_bMultiscreenRequest{false};
    gbm_device* m_pGbmDevice = nullptr;
    gbm_surface* m_pGbmSurface = nullptr;
    void* m_pDisplay = nullptr; // EGLDisplay
    void* m_pContext = nullptr; // EGLContext
    void* m_pSurface = nullptr; // EGLSurface
    mutable std::mutex m_flipLock;
    bool m_bVsyncTuning = false;
    bool m_bMultiscreenApplied = false; // flip mutex
    int64_t m_nLastVsyncDiff = 0;       // flip mutex
    DPLL m_oVsyncLoop;                  // flip mutex
    int32_t m_nLastFreqCorrection = 0;  // flip mutex
    int64_t m_nReportBase = 0, m_nNextReportBase = 0; // flip mutex
    std::atomic<bool> m_bSkipOneFrame{false};
    void* m_pfnCreateImage = nullptr;
    void* m_pfnDestroyImage = nullptr;
    void* m_pfnImageTargetTexture2D = nullptr;
    bool m_bCreated = false; // create was called: teardown may call DRM, GBM and EGL
};

// The DRM events in a buffer read from the card: each complete flip-complete event goes to the
// handler (sequence, tv_sec, tv_usec, crtc_id); the walk stops at an event whose length is below
// the header or runs past the bytes. Returns the bytes walked.
size_t walkDrmEvents(const uint8_t* data, size_t size,
                     const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)>& flipComplete);

// ppm as the 16.16 value of the PLL code, rounded half away from zero.
int32_t ppmToFixed(double ppm);

} // namespace svg
