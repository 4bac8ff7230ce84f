// SVGRender: the player's renderer. It holds the documents' runtime root and turns the document
// the playback controller chose into frames: one renderBuffer per frame, paced against the
// display clock, painted into the swap chain's buffers, with pacing statistics, screenshots,
// the device-control automaton, the shared-variable server and the progress file. It is the
// render lock of its runtime root. Player thread, except postUIEvent, postSysEvent,
// addAuxCommand and the clock controls (setPauseMode's clock part, setWallClock, moveTo,
// refresh), which take their own mutexes and may come from any thread.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svgrender/FrameDuration.h"
#include "device/svgrender/RenderControl.h"
#include "device/svgrender/SVGRenderConfig.h"
#include "utils/GLibPtr.h"
#include "utils/ProcessTimer.h"
#include "utils/URI.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ContentProbe;
class DisplayClock;
class FrameBuffer2;
class ResourceFactory;
namespace comport {
class Automaton;
}
namespace SharedVar {
class Server;
}
namespace svg {
class Container;
class Document;
class DisplayInfo;
class FontDB;
class TopLevel;
class WebStorageServer;
} // namespace svg

class SVGRender : public RenderControl, public svg::RenderLock {
public:
    // Hands read-back pixels on for encoding: the task (one reference taken over), codec,
    // quality, surface type, size, bits per component, ITU-T H.273 transfer and primaries, the
    // pixels (taken over), row bytes and the callback. compressScreenshotAsync unless a test
    // sets another.
    using ScreenshotEncoder =
        std::function<void(GTask*, int codec, int quality, int type, int width, int height, int bitsPerComponent,
                           int transfer, int primaries, std::unique_ptr<void, svg::AlignedFree>&& pixels,
                           uint64_t rowBytes, const ScreenshotCallback& callback)>;
    // Makes the device-control automaton of startRendering (the argument: USB I/O allowed).
    using AutomatonFactory = std::function<std::unique_ptr<comport::Automaton>(bool allowUSB)>;

    // One pending screenshot: answered by a coming frame.
    struct ScreenshotRequest {
        ScreenshotCallback callback;
        GLibPtr<GTask> task;
        int codec = 0;
        int quality = 0;
    };

    // The frame statistics over the periods of 1, 10 and 60 seconds.
    struct Stats {
        std::array<int64_t, 3> periodStart{};
        std::array<unsigned, 3> frames{};
        std::array<float, 3> renderSum{};
        std::array<float, 3> drawSum{};
        std::array<float, 3> cpuSum{};
        std::array<float, 3> queueSum{};
        std::array<unsigned, 3> repeats{};
        float peak = 0.0f;
        float minQueue = 10000.0f;
        void reset() { *this = Stats(); }
    };

    // resourceFactory may be null (the renderer then makes and owns one). Opens the progress
    // file and makes or takes the shared-variable server.
    SVGRender(svg::FontDB* fontDB, const SVGRenderConfig& config, ResourceFactory* resourceFactory);
    ~SVGRender() override;
    SVGRender(const SVGRender&) = delete;
    SVGRender& operator=(const SVGRender&) = delete;

    // --- construction, configuration and start ---
    void setConfig(const SVGRenderConfig& config, bool variableFrameRate) override;
    int startRendering(bool safeMode) override;

    // --- frame loop and root render pass ---
    bool renderBuffer(bool& reload) override;
    bool render(const svg::ClockValue& t, svg::PaintCtx* ctx, bool& reload);
    // Whether the open document must be opened again: its accessor reported a change, and a
    // replacement fetched beside it (never waiting) is whole and holds other bytes. A failed or
    // unfinished fetch, or the same bytes, keep what shows. Player thread, model lock held.
    bool documentChanged();

    // --- pacing and statistics ---
    void setDisplayStep(const FrameDuration& step) override;
    // Adds one frame's render-plus-flush time (ms) to the measuring window of updateStepFactor.
    void recordFrameTime(float ms);
    void updateStepFactor();
    void stats(svg::ticks t, float renderMs, float drawMs, float cpuMs, float stepMs, float queueMs,
               unsigned stepFactor);
    bool flushAll(svg::ticks documentTime, int64_t* drawUs = nullptr) override;
    void postSysEvent() override;

    // --- screenshots ---
    void requestScreenshot(const ScreenshotCallback& callback, GLibPtr<GTask> task, int codec,
                           int quality) override;

    // --- opening documents ---
    int openURI(const URI& uri, SVGPlayer* player) override;
    int close() override;
    void releaseScripts() override;
    int reload(bool force) override;
    bool isDocumentFinished() override;
    const svg::ClockValue& updateDuration(bool applyOrigin);
    svg::ClockValue getDuration();
    void resetTimeToDisplay();
    bool mustReopen(unsigned width, unsigned height);
    bool applySizes();

    // --- controls ---
    void setDim(unsigned width, unsigned height, int x, int y, AspectRatio aspect, int margin,
                const std::string& orientation, unsigned contentWidth, unsigned contentHeight) override;
    void setAutoSize();
    int stopRendering() override;
    void setPauseMode(bool pause) override;
    void setWallClock(const svg::UTCClockValue& t);
    void moveTo(std::chrono::nanoseconds d) override;
    void refresh() override;
    void postUIEvent(const std::shared_ptr<svg::EventTrigger>& trigger) override;
    void enableNetworkAPI(bool enable, int port, const std::string& psk, const std::string& defaultServer,
                          bool force) override;
    void setCaptureDevices(const std::vector<svg::VideoCaptureDevice>& video,
                           const std::vector<svg::AudioCaptureDevice>& audio) override;
    void readRenderLog(std::vector<svg::RenderLogEntry>& out) override;

    // --- overlays, power schedule, auxiliary commands (SVGRenderOverlay.cpp, SVGRenderPower.cpp) ---
    void startAlertOverlay(svg::UTCClockValue time, const URI& overlay) override;
    void stopAlertOverlay() override;
    void startSafemodeOverlay() override;
    void startOverlay(const svg::UTCClockValue& time);
    void renderOverlay(const svg::UTCClockValue& time, svg::PaintCtx* ctx);
    void renderSafemodeOverlay(const svg::ClockValue& time, svg::PaintCtx* ctx);
    void renderAlertOverlay(const svg::UTCClockValue& time, svg::PaintCtx* ctx);
    void configurePowerSave();
    void addAuxCommand(const svg::ClockValue& time, const std::string& name, const std::string& command,
                       const std::vector<std::string>& args) override;
    // The audio level a frame is painted with: none while paused, none while the display is
    // off when audio follows the display's power, else the configured level.
    static float frameAudioLevel(bool paused, float configured, bool displayOn, bool audioPowerSave);
    // "<", ">", "&", "'" and '"' replaced by their entities; every other byte copied.
    static std::string escapeXML(const std::string& text);
    // The information panel's device data. Every value is escaped when the panel is written, so
    // configured and device texts cannot add markup to it.
    struct InfoPanel {
        std::string firmware, ipv4, ipv6, mac, serial, hostName, screenId;
        bool linkUp = true;
        bool ethernet = false;
    };
    // The device data now: identity, host name, the active interface's link state (SIOCGIFFLAGS;
    // up when it cannot be read) and addresses.
    InfoPanel collectInfoPanel() const;
    // The generated overlay documents (exact texts, tested byte for byte).
    static std::string infoPanelText(const InfoPanel& panel);
    static std::string alertOverlayText(const std::string& href, double width, double height);
    static std::string safemodeOverlayText();
    // The active interface's (or, when none is defined, the first interface's) addresses:
    // IPv4 joined by ";", IPv6 as "[address]" without zone joined by ";", the MAC text.
    static void getActiveIp(std::string& ipv4, std::string& ipv6, std::string& mac, bool& ethernet);
    svg::Document* infoOverlay() const { return m_pInfoOverlay; }
    int64_t infoOverlayStart() const { return m_tInfoOverlayStart; }
    svg::Document* alertOverlay() const { return m_pAlertOverlay; }
    svg::Document* safemodeOverlay() const { return m_pSafemodeOverlay; }

    // --- what the controller reaches through RenderControl ---
    bool mlock() override { return svg::RenderLock::mlock(); }
    void munlock() override { svg::RenderLock::munlock(); }
    void setSwapChain(SwapChain* chain) override { m_pSwapChain = chain; }
    void setOutputDevices(const std::vector<svg::OutputDevice*>& devices) override { m_outputDevices = devices; }
    void setHTMLEngine(int32_t engine, bool surfaceSharing) override;
    std::map<uint32_t, svg::ContentOutput> multiOutputConfig() override;
    void clearImageCache() override;
    svg::TopLevel* runtimeRoot() override { return m_pTopLevel; }
    URI currentDocumentURI() override { return m_uri; }
    bool openedWrappedMedia() override { return !m_strWrapperText.empty(); }
    svg::ticks documentTime() override;
    svg::UTCClockValue utcTime() override;
    svg::ticks displayTime() override;

    // --- seams (before the first frame) ---
    // The clock the frame loop reads and sleeps on (the system clock unless a test sets one; it
    // must outlive the renderer).
    void setClock(DisplayClock* clock) { m_pClock = clock; }
    void setScreenshotEncoder(ScreenshotEncoder encoder) { m_screenshotEncoder = std::move(encoder); }
    void setAutomatonFactory(AutomatonFactory factory) { m_automatonFactory = std::move(factory); }

    // --- read access (tests, the information overlay) ---
    svg::TopLevel* topLevel() const { return m_pTopLevel; }
    const SVGRenderConfig& config() const { return m_config; }
    const URI& currentURI() const { return m_uri; }
    bool isWrapper() const { return m_bWrapper; }
    const svg::Matrix& outputTransform() const { return m_transform; }
    float viewportWidth() const { return m_fViewportWidth; }
    float viewportHeight() const { return m_fViewportHeight; }
    unsigned outputWidth() const { return m_uWidth; }
    unsigned outputHeight() const { return m_uHeight; }
    unsigned autoWidth() const { return m_uAutoWidth; }
    unsigned autoHeight() const { return m_uAutoHeight; }
    int overscanMargin() const { return m_nOverscanMargin; }
    svg::ScreenOrientation orientation() const { return m_eOrientation; }
    unsigned stepFactor() const { return m_uStepFactor; }
    unsigned checkPeriod() const { return m_uCheckPeriod; }
    unsigned stepDownCount() const { return m_uStepDownCount; }
    unsigned stepDownThreshold() const { return m_uStepDownThreshold; }
    bool hasFocus() const { return m_bHasFocus; }
    bool paused() const { return m_bPaused; }
    int progressFd() const { return m_nProgressFd; }
    comport::Automaton* automaton() const { return m_pAutomaton.get(); }
    SharedVar::Server* sharedVarServer() const { return m_pSharedVarServer; }
    svg::WebStorageServer* webStorageServer() const { return m_pWebStorageServer; }
    ResourceFactory* resourceFactory() const { return m_pResourceFactory; }
    const Stats& statistics() const { return m_stats; }
    size_t pendingScreenshots();
    size_t pendingUIEvents();
    bool hasPendingBuffer() const { return m_pPendingBuffer != nullptr; }
    // The frame clock: display times of this frame and of the next one, the wall clock, the
    // document clock and the start of the current repetition (under the time mutex).
    struct Clocks {
        int64_t frameTime, nextFrameTime, wallClock, wallClockOffset, documentTime, loopStart, lastRendered;
        bool restartPending;
    };
    Clocks clocks();
    // Tests set the frame clock directly.
    void setClocks(int64_t frameTime, int64_t nextFrameTime, int64_t documentTime, int64_t loopStart);

    // The wrapper documents (exact texts, tested byte for byte): the media class of a content
    // type ("video", "image", "audio", "page" or "" for a document opened as it is), and the
    // document for a class.
    static const char* contentClass(const std::string& contentType);
    static std::string wrapperDocument(const char* contentClass, const std::string& uriText,
                                       const std::string& contentType, unsigned width, unsigned height);
    // The generated document of the last wrapped open (empty when the last open was direct).
    const std::string& wrapperText() const { return m_strWrapperText; }
    // The cache age of a directly opened document: a second for the device's own hosts.
    static int64_t cacheMaxAgeNs(const URI& uri);
    // The document shown when a hyperlink target cannot be opened.
    static std::string fileNotFoundDocument(const std::string& href, unsigned width, unsigned height);
    // A luminance attribute of the HDR description: true with the value for a positive whole
    // number, optionally followed by "lm"; false (value untouched) otherwise.
    static bool parseLuminance(const std::string& text, float& value);
    // The HDR description a document declares through its root's hdr element (standard dynamic
    // range without one); `declared` tells which.
    static svg::DisplayInfo hdrDescription(svg::Container* root, bool& declared);

private:
    // Frame-loop pieces.
    int64_t framePeriodProductNs(uint32_t count) const;
    void lowerLatencies();
    void restoreLatencies();
    void writeProgress(const char* word, bool frameLoop);
    // The clock's now; first moves the frame clocks and the wall clock by a step of the system
    // clock since the last frame (DisplayClock::kClockStepNs or more), and logs it. Player thread.
    int64_t nowFollowingClockStep();
    bool serveScreenshot(FrameBuffer2* buffer);
    void answerDroppedScreenshots();
    svg::ticks stepDuration(int64_t frameTime) const;
    // Loads an overlay document into slot (a new document on the top level): false, with the
    // slot emptied, when the content cannot be fetched (when check is set) or opened.
    bool loadOverlay(svg::Document*& slot, const URI& target, const char* align, bool check);
    void paintOverlay(svg::Document* doc, const svg::ClockValue& t, svg::PaintCtx* ctx);

    svg::TopLevel* m_pTopLevel = nullptr; // owned
    Stats m_stats;
    std::mutex m_timeMutex; // guards the frame, document and wall clocks, m_bRestartPending,
                            // m_tLastRendered, m_duration and the render log hand-over
    ResourceFactory* m_pResourceFactory = nullptr;
    std::shared_ptr<ResAc> m_pResAc;
    // The open document's bytes (empty: not known, any change reopens it), the replacement being
    // fetched beside it while it shows, and whether that replacement is whole and differs.
    std::string m_strDigest;
    std::unique_ptr<ContentProbe> m_pProbe;
    bool m_bReplacementReady = false;
    std::chrono::steady_clock::time_point m_tLastProbe{};
    svg::ClockValue m_duration{svg::ClockValue::Indefinite, svg::ticks(0)};
    int64_t m_tLoopStart = 0;
    int64_t m_tDocumentTime = 0;
    bool m_bRestartPending = false;
    int64_t m_tWallClock = 0;
    int64_t m_tLastAlive = 0;
    int64_t m_tLastIdle = 0;
    int64_t m_tWallClockOffset = 0;
    // The clock's realtimeOffset() at the last frame (player thread only); none before the first.
    static constexpr int64_t kNoRealtimeOffset = INT64_MIN;
    int64_t m_tRealtimeOffset = kNoRealtimeOffset;
    unsigned m_uAutoWidth = 640, m_uAutoHeight = 480;
    unsigned m_uWidth = 0, m_uHeight = 0;
    int m_nOffsetX = 0, m_nOffsetY = 0;
    float m_fViewportHeight = 0, m_fViewportWidth = 0;
    bool m_bWrapper = false;
    std::string m_strWrapperText;
    AspectRatio m_eAspectRatio = AspectOther;
    int m_nOverscanMargin = 3;
    unsigned m_uContentWidth = 0, m_uContentHeight = 0;
    svg::ScreenOrientation m_eOrientation = svg::ScreenOrientation(0);
    bool m_bOwnResourceFactory = false;
    int64_t m_tLastRendered = 0;
    SVGRenderConfig m_config;
    int64_t m_tLastInteraction = 0;
    URI m_uri;
    svg::Matrix m_transform;
    int64_t m_tFrameTime = 0;
    int64_t m_tNextFrameTime = 0;
    FrameDuration m_frameDuration{1, 50};
    unsigned m_uStepFactor = 1;
    unsigned m_uPrevStepFactor = 0;
    float m_fPrevAverage = 0;
    unsigned m_uStepDownCount = 0, m_uStepDownThreshold = 1;
    unsigned m_uFrameCount = 0;
    unsigned m_uCheckPeriod = 60;
    float m_fFrameTimeSum = 0;
    std::vector<float> m_frameTimes;
    std::vector<svg::OutputDevice*> m_outputDevices;
    SwapChain* m_pSwapChain = nullptr; // not owned
    int m_nProgressFd = -1;
    std::unique_ptr<comport::Automaton> m_pAutomaton;
    std::mutex m_eventMutex; // guards m_uiEvents, m_nEventSequence and m_bStartOverlay
    svg::vector<std::shared_ptr<svg::EventTrigger>> m_uiEvents;
    bool m_bStartOverlay = false;
    bool m_bHasFocus = false;
    std::vector<svg::RenderLogEntry> m_renderLog;
    SharedVar::Server* m_pSharedVarServer = nullptr;
    bool m_bOwnSharedVarServer = false;
    int m_nClosedPortWarned = 0;                          // the sharedVarPort last said to stay closed (0: none)
    svg::WebStorageServer* m_pWebStorageServer = nullptr; // owned; made when rpcSocketPath is set
    svg::Document* m_pInfoOverlay = nullptr;     // owned
    svg::Document* m_pSafemodeOverlay = nullptr; // owned
    svg::Document* m_pAlertOverlay = nullptr;    // owned
    int64_t m_tInfoOverlayStart = 0, m_tAlertOverlayStart = 0;
    bool m_bPaused = false;
    svg::FontDB* m_pFontDB = nullptr;
    std::unique_ptr<FrameBuffer2> m_pPendingBuffer;
    uint64_t m_nEventSequence = 0;
    ProcessTimer m_cpuTimer;
    unsigned m_uCpuCount = 1;
    std::mutex m_screenshotMutex; // guards m_screenshotRequests
    std::list<ScreenshotRequest> m_screenshotRequests;

    DisplayClock* m_pClock;
    ScreenshotEncoder m_screenshotEncoder;
    AutomatonFactory m_automatonFactory;
};

// The player's renderer for SVGPlayer::ms_pfnNewRender.
std::unique_ptr<RenderControl> newSVGRender(svg::FontDB* fontDB, const SVGRenderConfig& config,
                                            ResourceFactory* resourceFactory);
