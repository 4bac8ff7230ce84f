// The renderer's construction and destruction, configuration, start and stop, the small controls
// (geometry, pause, clocks, user input, network faces, capture devices, render log) and the
// overlay and auxiliary-command entry points.
#include "device/svgrender/SVGRender.h"
#include "device/svgrender/internal/ContentProbe.h"

#include "device/comportfsm/HdmiCec.h"
#include "device/comportfsm/PosixAutomaton.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/sharedvar/SharedVarDBusAPI.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/MultiScreen.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/webstorage/SVGDBusAPI.h"
#include "device/svglib/webstorage/WebStorageServer.h"
#include "device/svgrender/DisplayClock.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/SwapChain.h"
#include "utils/QOVSerial.h"
#include "utils/StringUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The logger is fetched on first use, not during static initialisation, so it does not depend on
// the order in which other statics are built.
const qovlog::LoggerPtr& comLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::ComPortFsm));
    return s_log;
}

// The configuration's maxLatency in nanoseconds (an indefinite or unresolved value counts as
// one second).
int64_t latencyNs(const svg::ClockValue& v)
{
    return v.isResolved() ? v.ticks.count() : 1000000000;
}

// Parity and flow control are converted by their number alone, so the values in the configuration
// must match the automaton's enumerations. The port number set here is replaced in
// startRendering() by the key of the port map.
comport::Automaton::SerialPortConfig serialPortConfig(const SVGRenderConfig::ComFsmConfig& c)
{
    comport::Automaton::SerialPortConfig p;
    p.m_iPortNumber = c.portNumber;
    p.m_iBaudRate = c.baudRate;
    p.m_eParity = static_cast<comport::Automaton::Parity>(c.parity);
    p.m_iByteSize = c.byteSize;
    p.m_iStopBits = c.stopBits;
    p.m_eFlowControl = static_cast<comport::Automaton::FlowControl>(c.flowControl);
    p.m_strDev = c.dev;
    return p;
}

} // namespace

// Lets callers work with the RenderControl interface without knowing the class behind it. With a
// null resourceFactory the renderer creates and owns one.
std::unique_ptr<RenderControl> newSVGRender(svg::FontDB* fontDB, const SVGRenderConfig& config,
                                            ResourceFactory* resourceFactory)
{
    return std::make_unique<SVGRender>(fontDB, config, resourceFactory);
}

// ---- construction and destruction ----

SVGRender::SVGRender(svg::FontDB* fontDB, const SVGRenderConfig& config, ResourceFactory* resourceFactory)
    : m_config(config), m_pFontDB(fontDB), m_pClock(DisplayClock::system())
{
    m_tMaxRenderingDelay = latencyNs(m_config.maxLatency);
    m_tMaxMixingDelay = latencyNs(m_config.maxLatency);
    m_uStepFactor = m_config.minStepFactor;
    m_uCpuCount = availableProcessors();
    m_frameTimes.assign(m_uCheckPeriod, 0.0f);

    // The flag records who owns the factory. The destructor deletes only one created here; a
    // factory passed in must outlive the renderer.
    if (!resourceFactory) {
        m_pResourceFactory = new ResourceFactory(nullptr, "");
        m_bOwnResourceFactory = true;
    } else {
        m_pResourceFactory = resourceFactory;
    }

    m_pTopLevel = new svg::TopLevel(this);
    // RenderLock finds the top level through this static pointer, so it is set right after
    // creation. It is a single pointer for the whole process: creating a second renderer replaces
    // it.
    svg::RenderLock::m_pTopLevel = m_pTopLevel;
    m_pTopLevel->setLogEnabled(m_config.logEnabled);
    m_pTopLevel->setHTMLEngine(m_config.htmlEngine);
    m_pTopLevel->setHTMLSurfaceSharing(m_config.htmlSurfaceSharing);
    m_pTopLevel->setFontDB(fontDB);
    m_pTopLevel->setCaptureDevices({}, {});

    m_stats.reset();

    // Any earlier content is cut off at the start, and the descriptor is not inherited by programs
    // the process starts. A failed open leaves a negative value, which the destructor skips.
    if (!m_config.progressFile.empty())
        m_nProgressFd = ::open(m_config.progressFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    // A server from the configuration is used as it is and stays its owner's. A server created
    // here gets its credentials first and is then started with force set, because a comparison of
    // settings might find no difference and leave it stopped.
    if (m_config.sharedVarServer) {
        m_pSharedVarServer = m_config.sharedVarServer;
    } else {
        m_pSharedVarServer = new SharedVar::Server();
        m_bOwnSharedVarServer = true;
        m_pSharedVarServer->setCredentials(resourceFactory);
        enableNetworkAPI(m_config.remoteClientsEnabled, m_config.sharedVarPort, m_config.sharedVarPSK,
                         m_config.sharedVarDefaultServer, true);
    }
    // The storage socket: other processes of the device read and change the playing document's
    // local store through it (the documents hand it their store as they open).
    // The D-Bus faces announce to and subscribe through this renderer's server.
    if (m_config.svgDBusAPI)
        static_cast<svg::DBusAPI*>(m_config.svgDBusAPI)->setSharedVarServer(m_pSharedVarServer);
    if (m_config.sharedVarDBusAPI)
        static_cast<SharedVar::DBusAPI*>(m_config.sharedVarDBusAPI)->setServer(m_pSharedVarServer);
    // Without a path there is no storage server at all. It is given the shared variable server
    // before it starts, so that it does not serve anyone without it.
    if (!m_config.rpcSocketPath.empty()) {
        m_pWebStorageServer = new svg::WebStorageServer();
        m_pWebStorageServer->setSharedVarServer(m_pSharedVarServer);
        m_pWebStorageServer->start(m_config.rpcSocketPath);
    }

    // Encoding goes through a replaceable member. This default leads to compressScreenshotAsync(),
    // which takes over the task reference and the pixels.
    m_screenshotEncoder = [](GTask* task, int codec, int quality, int type, int width, int height, int bpc,
                             int transfer, int primaries, std::unique_ptr<void, svg::AlignedFree>&& pixels,
                             uint64_t rowBytes, const ScreenshotCallback& callback) {
        compressScreenshotAsync(task, codec, quality, static_cast<svg::SurfaceType>(type), width, height, bpc,
                                transfer, primaries, std::move(pixels), rowBytes, callback);
    };
    // Only the recipe is stored here. startRendering() calls it for every start, so each run gets
    // a new automaton.
    m_automatonFactory = [](bool allowUSB) -> std::unique_ptr<comport::Automaton> {
        return std::make_unique<comport::PosixAutomaton>(allowUSB);
    };
}

// The order of destruction follows use: overlays and documents go first, then the resource factory
// and servers they rely on, and unanswered screenshot requests get their reply at the end.
SVGRender::~SVGRender()
{
    // An exception leaving a destructor would end the process, so failures while closing are
    // dropped and the rest of the clean-up still runs.
    try {
        close();
    } catch (...) {
    }
    m_pProbe.reset();
    // The exchange clears the member before the object is deleted, so code that runs during the
    // deletion finds null and not a pointer to a dying object.
    delete std::exchange(m_pSafemodeOverlay, nullptr);
    delete std::exchange(m_pInfoOverlay, nullptr);
    delete std::exchange(m_pAlertOverlay, nullptr);
    try {
        // The documents are deleted under the render lock if it can be had, and also without it,
        // so that they are released in either case.
        if (mlock()) {
            delete std::exchange(m_pTopLevel, nullptr);
            svg::RenderLock::m_pTopLevel = nullptr;
            munlock();
        } else {
            delete std::exchange(m_pTopLevel, nullptr);
        }
    } catch (...) {
    }
    if (m_bOwnResourceFactory)
        delete std::exchange(m_pResourceFactory, nullptr);
    if (m_nProgressFd >= 0)
        ::close(m_nProgressFd);
    delete std::exchange(m_pWebStorageServer, nullptr); // after the documents, which used its store
    // The D-Bus faces let go of this renderer's server (and close its D-Bus clients) before it goes.
    if (m_config.svgDBusAPI)
        static_cast<svg::DBusAPI*>(m_config.svgDBusAPI)->releaseSharedVarServer(m_pSharedVarServer);
    if (m_config.sharedVarDBusAPI)
        static_cast<SharedVar::DBusAPI*>(m_config.sharedVarDBusAPI)->releaseServer(m_pSharedVarServer);
    // The own server goes only now, after the storage server is deleted and the D-Bus faces have
    // let go, as all of them hold a pointer to it.
    if (m_bOwnSharedVarServer)
        delete std::exchange(m_pSharedVarServer, nullptr);
    // A request nobody will serve any more is answered, so that its requester hears back.
    answerDroppedScreenshots();
    m_pPendingBuffer.reset();
}

// ---- configuration and start ----

void SVGRender::setConfig(const SVGRenderConfig& config, bool variableFrameRate)
{
    // The comparison needs the old settings, so it has to precede the assignment below. Without an
    // automaton there is nothing to reconfigure.
    const bool ioChanged = m_pAutomaton && !(config.io == m_config.io);
    m_config = config;
    // The factor is only ever raised here: with a new minimum of 4, a current 2 becomes 4 while a
    // current 6 stays.
    if (m_uStepFactor < m_config.minStepFactor)
        m_uStepFactor = m_config.minStepFactor;
    // Applied to the stored copy after the assignment, so the setting stays off on a display with
    // a fixed rate even if the configuration asks for it.
    if (!variableFrameRate)
        m_config.updateFPS = false;
    // Without force the server restarts only if a setting that matters has changed, so an ordinary
    // reconfiguration leaves its connections alone.
    enableNetworkAPI(m_config.remoteClientsEnabled, m_config.sharedVarPort, m_config.sharedVarPSK,
                     m_config.sharedVarDefaultServer, false);
    svg::gs_bCaptureStreaming.store(m_config.captureStream);
    if (ioChanged)
        configurePowerSave();
}

// Builds a new automaton, opens the configured serial ports and starts the I/O thread. Failures
// are logged and the result is 0 in every case, so callers cannot learn from it whether the ports
// work.
int SVGRender::startRendering(bool safeMode)
{
    // A running automaton is shut down first, so that it no longer holds the serial ports the new
    // one is about to open. In safe mode this is all that happens.
    if (m_pAutomaton) {
        m_pAutomaton->shutdown();
        m_pAutomaton.reset();
    }
    if (safeMode)
        return 0;

    // The automaton gets its server, devices, logger and ports before start() is called, so its
    // thread begins with a complete setup.
    m_pAutomaton = m_automatonFactory(m_config.allowUSBIOAPI);
    if (m_pSharedVarServer)
        m_pAutomaton->setSharedVarServer(m_pSharedVarServer);
    m_pAutomaton->setOutputDevices(m_outputDevices);
    // An automaton without HDMI-CEC returns null here, which is an ordinary case.
    if (comport::HdmiCec* cec = m_pAutomaton->hdmiCec())
        cec->setDisplayInfoPath(m_config.displayInfoFile);
    m_pAutomaton->setLogger(comLogger());
    m_pAutomaton->setIOLog(m_config.io.logIO);

    QOVLOG_INFO(comLogger(), "Checking COM ports: %d ready to start", static_cast<int>(m_config.serialPorts.size()));
    for (const auto& [number, port] : m_config.serialPorts) {
        std::string protocol;
        // A port without a reference is still opened, with an empty protocol text.
        if (!port.href.isEmpty()) {
            try {
                ResourceOptions options;
                URI base(URI::Origin("config", "", 0));
                std::shared_ptr<ResAc> res = m_pResourceFactory->newResAc(port.href, base, -1, options);
                (void)res->get(ResAc::GET_DEFAULT);
                char piece[1024];
                // Reads until a call returns zero bytes. Each piece is appended with its length,
                // so a zero byte in the data does not cut it short. A text of 2500 bytes may come
                // as 1024, 1024 and 452.
                for (;;) {
                    size_t n = res->read(piece, sizeof piece, false);
                    if (n == 0)
                        break;
                    protocol.append(piece, n);
                }
                res->close();
            } catch (const std::exception& e) {
                // A protocol read only in part would drive the device with half a machine: the
                // port is left out.
                QOVLOG_WARN(comLogger(), "Cannot get COM%d configuration file '%s': %s", number,
                            port.href.toUserString().c_str(), e.what());
                continue;
            }
        }
        comport::Automaton::SerialPortConfig sp = serialPortConfig(port);
        // The key of the map decides the port number, whatever the entry itself says, so the
        // messages and the opened port agree.
        sp.m_iPortNumber = number;
        std::string error;
        // A port that fails affects only itself; the loop goes on with the others.
        if (m_pAutomaton->openSerialPort(sp, protocol, error)) {
            m_pAutomaton->setLogLevel(number, static_cast<comport::FSM::LogLevel>(0));
            QOVLOG_INFO(comLogger(), "COM%d automaton started (target=\"%s\")", number,
                        m_pAutomaton->getProtocolTarget(number).c_str());
        } else {
            QOVLOG_WARN(comLogger(), "Cannot start COM%d automaton: %s", number, error.c_str());
        }
    }
    // Placed after the ports are open and before the thread starts.
    configurePowerSave();
    if (m_pAutomaton->start()) {
        QOVLOG_INFO(comLogger(), "I/O thread started");
        // The list of input devices is fetched only from an automaton that is running; after a
        // failed start the documents keep the list they had.
        m_pTopLevel->setHIDList(m_pAutomaton->enumerateHIDDevices());
    } else {
        QOVLOG_ERROR(comLogger(), "I/O thread failed to start");
    }
    {
        // Setting the next frame time to the current one makes a frame due at once, in the same
        // way as refresh().
        std::lock_guard<std::mutex> g(m_timeMutex);
        m_tNextFrameTime = m_tFrameTime;
    }
    m_cpuTimer.start(true);
    return 0;
}

// May be called repeatedly or without a start, as a missing automaton is skipped. A later
// startRendering() creates a new one.
int SVGRender::stopRendering()
{
    m_pSwapChain = nullptr;
    if (m_pAutomaton) {
        m_pAutomaton->shutdown();
        m_pAutomaton.reset();
    }
    return 0;
}

// ---- geometry ----

void SVGRender::setDim(unsigned width, unsigned height, int x, int y, AspectRatio aspect, int margin,
                       const std::string& orientation, unsigned contentWidth, unsigned contentHeight)
{
    svg::Container* root = m_pTopLevel ? m_pTopLevel->topContainer() : nullptr;
    // A wrapper document exists only to show a media file, so it has to follow the output size.
    // For 1920 by 1080 the root's viewBox becomes 0 0 1920 1080 and the media element gets width
    // 1920 and height 1080. The test needs the old size and so comes before the members are set.
    if (m_bWrapper && (width != m_uWidth || height != m_uHeight) && root &&
        root->type() == svg::Container::TYPE_DOCUMENT && root->hasRootElement()) {
        svg::Element* e = root->getRootElement();
        // The check of the kind is what makes the static cast below valid.
        if (e && e->kind() == svg::SVG_SVG) {
            auto* svgRoot = static_cast<svg::SVG*>(e);
            const svg::ClockValue now = root->currentTime();
            // The base value is reset only if the text was accepted. Clearing the inherit mark
            // makes the explicit value count and not that of a parent.
            if (svgRoot->m_viewBox.setSpecifiedValue(strfmt("0 0 %u %u", width, height).c_str())) {
                svgRoot->m_viewBox.m_bSpecifiedInherit = false;
                svgRoot->m_viewBox.resetToBaseValue(now);
            }
            svg::XMLNode* first = svgRoot->firstChild();
            // The first child may be missing, may be no element or may be of another kind. In each
            // case media is null and only the viewBox is changed.
            auto* media = first && first->isElement()
                              ? dynamic_cast<svg::MultiMedia*>(static_cast<svg::XMLElement*>(first))
                              : nullptr;
            if (media) {
                if (media->m_width.setSpecifiedValue(strfmt("%u", width).c_str())) {
                    media->m_width.m_bSpecifiedInherit = false;
                    media->m_width.resetToBaseValue(now);
                }
                if (media->m_height.setSpecifiedValue(strfmt("%u", height).c_str())) {
                    media->m_height.m_bSpecifiedInherit = false;
                    media->m_height.resetToBaseValue(now);
                }
            }
        }
    }
    m_uWidth = width;
    m_uHeight = height;
    m_nOffsetX = x;
    m_nOffsetY = y;
    m_eAspectRatio = aspect;
    // A negative margin means keep the present one, just as an empty orientation does below.
    if (margin >= 0)
        m_nOverscanMargin = margin;
    m_uContentWidth = contentWidth;
    m_uContentHeight = contentHeight;
    if (!orientation.empty())
        m_eOrientation = svg::orientationFromName(orientation);
    // Comes last, so that it works from the complete new geometry.
    applySizes();
}

// Changes just the two members. Unlike setDim(), it neither adapts a wrapper document nor calls
// applySizes().
void SVGRender::setAutoSize()
{
    m_uWidth = m_uAutoWidth;
    m_uHeight = m_uAutoHeight;
}

// ---- pause and clocks ----

void SVGRender::setPauseMode(bool pause)
{
    const bool was = m_bPaused;
    m_bPaused = pause;
    // Only the change from paused to running sets the clocks again. The frame time is taken afresh
    // from the display clock, so the time spent in the pause is skipped and not caught up frame by
    // frame.
    if (was && !pause) {
        std::lock_guard<std::mutex> g(m_timeMutex);
        const int64_t now = m_pClock->now();
        m_tFrameTime = m_config.hurryUp ? m_frameDuration.floor(now + m_tMaxRenderingDelay, 1000000000, 1, 0)
                                        : m_frameDuration.ceil(now, 1000000000, 1, 0);
        // Zero marks a wall clock that is not set; utcTime() then falls back to the frame time.
        m_tWallClock = m_tFrameTime > 0 ? m_tFrameTime + m_tWallClockOffset : 0;
        m_tNextFrameTime = m_tFrameTime;
    }
    // The flag is shared by the whole process and is written only on a real change.
    if (was != pause)
        svg::gs_bPaused.store(pause);
}

// Stores the distance between the given time and the display clock. With t = 5000 and now = 2000
// the offset is 3000, so a resume at frame time 2500 gives a wall clock of 5500. A t of zero or
// less removes the offset.
void SVGRender::setWallClock(const svg::UTCClockValue& t)
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    const int64_t now = m_pClock->now();
    m_tWallClockOffset = (t.count() > 0 && now > 0) ? t.count() - now : 0;
    m_bRestartPending = true;
    m_tWallClock = t.count();
    m_tDocumentTime += 1;
    m_tNextFrameTime = m_tFrameTime > 0 ? m_tFrameTime + 1 : 0;
}

// The target is counted from the start of the current loop, not from the present position: with a
// loop start of 10 s and d = 3 s the document goes to 13 s.
void SVGRender::moveTo(std::chrono::nanoseconds d)
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    m_tDocumentTime = m_tLoopStart + d.count();
    m_tNextFrameTime = m_tFrameTime;
}

// Asks for a new frame without moving the document's time.
void SVGRender::refresh()
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    m_tNextFrameTime = m_tFrameTime;
}

svg::ticks SVGRender::documentTime()
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    return svg::ticks(m_tDocumentTime);
}

// Gives the wall clock if one is set and the frame time otherwise, so without a wall clock the
// value is not a calendar time.
svg::UTCClockValue SVGRender::utcTime()
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    return svg::UTCClockValue(m_tWallClock > 0 ? m_tWallClock : m_tFrameTime);
}

svg::ticks SVGRender::displayTime()
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    return svg::ticks(m_tFrameTime);
}

// Copies all the values under one lock, so they belong together. Separate calls of the single
// getters could mix values from two frames.
SVGRender::Clocks SVGRender::clocks()
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    return Clocks{m_tFrameTime,   m_tNextFrameTime, m_tWallClock,    m_tWallClockOffset,
                  m_tDocumentTime, m_tLoopStart,    m_tLastRendered, m_bRestartPending};
}

// Sets four of the values that clocks() returns, in one step. The wall clock, its offset and the
// restart mark stay as they were.
void SVGRender::setClocks(int64_t frameTime, int64_t nextFrameTime, int64_t documentTime, int64_t loopStart)
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    m_tFrameTime = frameTime;
    m_tNextFrameTime = nextFrameTime;
    m_tDocumentTime = documentTime;
    m_tLoopStart = loopStart;
}

// ---- user input ----

void SVGRender::postUIEvent(const std::shared_ptr<svg::EventTrigger>& trigger)
{
    // Events are dropped without a message if the configuration forbids them, so a caller cannot
    // tell a dropped event from a queued one.
    if (!m_config.allowEvents || !trigger)
        return;
    std::lock_guard<std::mutex> g(m_eventMutex);
    // The number is given out and the event appended under the same lock, so the order in the
    // queue matches the sequence numbers even with several posting threads.
    ++m_nEventSequence;
    trigger->setSequence(static_cast<int64_t>(m_nEventSequence));
    m_uiEvents.append(trigger);
}

// The count holds only for the moment of the call, as other threads may post right after the lock
// is released.
size_t SVGRender::pendingUIEvents()
{
    std::lock_guard<std::mutex> g(m_eventMutex);
    return static_cast<size_t>(m_uiEvents.size());
}

// ---- network faces of the shared variables ----

void SVGRender::enableNetworkAPI(bool enable, int port, const std::string& psk, const std::string& defaultServer,
                                 bool force)
{
    // The plain face needs a port and the secure faces need a key, and both need the switch.
    // Enabled with port 0 and a key, only the secure faces open.
    const bool tcp = enable && port > 0;
    const bool secure = enable && !psk.empty();
    // A port set without the switch opens nothing: said once, so that the setting is not
    // taken for a working one.
    if (!enable && port > 0 && port != m_nClosedPortWarned) {
        QOVLOG_WARN(SVGDisplay::ms_pLoggerRender,
                    "Shared variables: sharedVarPort %d stays closed: remoteClientsEnabled='true' on the "
                    "interactivity element opens it",
                    port);
        // The warning is remembered by port number: changing the closed port from 5000 to 6000
        // warns again, while repeating 5000 does not.
        m_nClosedPortWarned = port;
    }
    if (!m_pSharedVarServer)
        return;
    // A copy of the running settings, which is also the basis of the new ones, so fields not
    // mentioned below keep their values.
    SharedVar::Server::Config current = m_pSharedVarServer->config();
    // A new key must reach the secure faces: a running server keeps the key it started with.
    const bool reconfigure = force || current.tcpEnabled != tcp || current.coapTlsEnabled != secure ||
                             (tcp && current.tcpPort != port) || current.defaultServer != defaultServer ||
                             (secure && current.pskKey != psk);
    // A port counts as changed only while the plain face is on, and a key only while the secure
    // faces are. Editing either one while it is unused therefore does not interrupt the server.
    if (!reconfigure)
        return;
    // The settings take effect through a stop and a new start, which interrupts every face of the
    // server, including those whose settings stayed the same.
    m_pSharedVarServer->stop();
    SharedVar::Server::Config next = current;
    // Both secure faces follow the key together. The two CoAP faces without encryption are
    // switched off whatever the arguments say.
    next.tcpEnabled = tcp;
    next.coapUdpEnabled = false;
    next.coapDtlsEnabled = secure;
    next.coapTcpEnabled = false;
    next.coapTlsEnabled = secure;
    if (tcp)
        next.tcpPort = port;
    next.pskKey = psk;
    next.defaultServer = defaultServer;
    m_pSharedVarServer->start(next);
    // Records what is really open and not what was asked for: enabled with neither port nor key
    // gives false.
    m_config.remoteClientsEnabled = tcp || secure;
    m_config.sharedVarPort = port;
    m_config.sharedVarPSK = psk;
    m_config.sharedVarDefaultServer = defaultServer;
}

// ---- capture devices, render log, engine settings ----

void SVGRender::setCaptureDevices(const std::vector<svg::VideoCaptureDevice>& video,
                                  const std::vector<svg::AudioCaptureDevice>& audio)
{
    m_pTopLevel->setCaptureDevices(video, audio);
}

// Hands over the collected entries, so each is delivered only once; what was in out before is
// lost. The clear is needed because a moved-from vector is valid but not guaranteed to be empty.
void SVGRender::readRenderLog(std::vector<svg::RenderLogEntry>& out)
{
    out = std::move(m_renderLog);
    m_renderLog.clear();
}

// The values go into the stored configuration and to the top level, so both agree.
// SVGPlayer::configure() calls this only after it has reopened a source.
void SVGRender::setHTMLEngine(int32_t engine, bool surfaceSharing)
{
    m_config.htmlEngine = engine;
    m_config.htmlSurfaceSharing = surfaceSharing;
    m_pTopLevel->setHTMLEngine(engine);
    m_pTopLevel->setHTMLSurfaceSharing(surfaceSharing);
}

// Asks the open document how its content is spread over several outputs. An empty map is the
// answer for no document, a root that is not svg, no multi-screen description or one that yields
// no layout.
std::map<uint32_t, svg::ContentOutput> SVGRender::multiOutputConfig()
{
    std::map<uint32_t, svg::ContentOutput> layout;
    svg::Container* root = m_pTopLevel->topContainer();
    // These checks also make the casts to Document and SVG further down valid, so they must stay
    // ahead of them.
    if (!root || root->type() != svg::Container::TYPE_DOCUMENT || !root->hasRootElement())
        return layout;
    svg::Element* e = root->getRootElement();
    if (!e || e->kind() != svg::SVG_SVG)
        return layout;
    svg::MultiScreen* screen = static_cast<svg::SVG*>(e)->checkMultiScreen();
    // A separate map takes the result, so entries filled in before a failure do not reach the
    // caller.
    std::map<uint32_t, svg::ContentOutput> found;
    if (screen && screen->getMultiOutputConfig(static_cast<svg::Document*>(root), svg::ClockValue(documentTime()),
                                               m_pTopLevel->screenId(), QOVSerial::ms_strSerialNumber, found))
        layout = std::move(found);
    return layout;
}

void SVGRender::clearImageCache()
{
    // The picture store may be absent, and then there is nothing to clear.
    if (m_pTopLevel && m_pTopLevel->stockPictures())
        m_pTopLevel->stockPictures()->clear();
}

