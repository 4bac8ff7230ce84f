/*
 * Drives a screen through DRM and EGL, with the display object serving as its own swap chain. The
 * constructor opens the card and takes the boot images; startDisplay makes the device, audio
 * context and chains; stopDisplay ends the chains, and releaseDisplay then drops the device. A
 * frame takes a slot in getBuffer, is swapped and locked in queueBuffer and shown by flip.
 * m_uInUse counts the slots under m_inUseLock; one comes back when a locked buffer is released or
 * an unlocked frame destroyed. A udev watch turns changes of this card into Hotplug actions for
 * the player.
 */
#include "device/svgrender/SVGDisplayEGL.h"

#include "device/svglib/gpu/GLPaintCtx2.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/SwapChainDeferredGL.h"
#include "device/svgrender/internal/LibinputApi.h"
#include "modeset/ModeFile.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <regex>

using namespace std::chrono_literals;

namespace {

const qovlog::LoggerPtr& displayLog()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::OpenGL));
    return s_log;
}

// Function-local, so the path exists on first use whatever the order in which static objects are
// built. The constructor reads it through takeBootImages, so another directory must be set before
// the display is made.
std::string& bootImageDirectory()
{
    static std::string dir = "/var/run/panelwright";
    return dir;
}

std::string& modeFilePath()
{
    static std::string path = modeset::MODE_SETTINGS_PATH;
    return path;
}

// An unsigned 32-bit decimal number, all digits, no overflow.
bool parseU32(const std::string& text, uint32_t& value)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    // from_chars reports 4294967296 as out of range, and for "12a" it stops at the letter, leaving
    // p short of end. In the second case value already holds 12, so callers must not use it after
    // a false.
    const auto [p, ec] = std::from_chars(text.data(), end, value, 10);
    return ec == std::errc() && p == end;
}

gboolean onUdevEvent(GIOChannel* channel, GIOCondition condition, gpointer data)
{
    // GLib removes a watch whose callback returns FALSE, so the handler must return true for
    // hot-plug detection to go on.
    return static_cast<SVGDisplayEGL*>(data)->handleUdevMonDrmEvent(channel, unsigned(condition)) ? TRUE : FALSE;
}

} // namespace

// Read only in the constructor: clearing it later does not remove a watch that is already
// installed.
bool SVGDisplayEGL::ms_bEnableHotPlug = true;

FrameBufferEGL::FrameBufferEGL(std::unique_ptr<svg::PaintCtx>&& ctx, std::function<void()> giveBack)
    : FrameBuffer2(std::move(ctx)), m_giveBack(std::move(giveBack))
{
}

FrameBufferEGL::~FrameBufferEGL()
{
    // A locked buffer gives the slot back through its release hook; without one the frame does.
    const bool locked = bool(buffer);
    // The state was noted before this reset; testing the pointer afterwards would find it empty
    // and give the same slot back twice.
    buffer.reset();
    if (!locked && m_giveBack)
        m_giveBack();
}

void SVGDisplayEGL::setBootImageDirectory(const std::string& dir)
{
    bootImageDirectory() = dir;
}

void SVGDisplayEGL::setModeFilePath(const std::string& path)
{
    // Affects displays constructed afterwards, since the mode file is loaded once, in the
    // constructor.
    modeFilePath() = path;
}

SVGDisplayEGL::SVGDisplayEGL(uint32_t adapterNumber, const std::string& output, const std::string& audio,
                             const std::string& canvas, uint32_t nbbuffer, uint32_t nbDeferredBuffers, bool hotplug)
    : SVGDisplay(adapterNumber), SwapChainSoft(nbbuffer, std::chrono::microseconds(0)), m_strOutput(output),
      m_strAudio(audio), m_strCanvas(canvas), m_uDeferred(nbDeferredBuffers)
{
    debug = qovlog::isEnabled(displayLog(), qovlog::Level::Debug);
    modeset::init(this);
    m_strCardName = "card" + std::to_string(adapterNumber);
    if (ms_bEnableHotPlug && hotplug)
        setupHotPlug();
    try {
        m_oModeRequests = modeset::loadModeFile(modeFilePath(), *this);
    } catch (const std::exception&) {
        // A mode file that cannot be loaded is not fatal: the device is then created without mode
        // requests.
        m_oModeRequests.clear();
    }
    try {
        auto drm = std::make_shared<modeset::DrmDevice>(int(adapterNumber), this);
        drm->open(std::chrono::seconds(1), false);
        drm->setMaster();
        // Assigned only after open and setMaster have both succeeded, so a non-null m_pDrm means
        // the card was opened as master. Otherwise the object still exists, but startDisplay
        // returns false.
        m_pDrm = std::move(drm);
    } catch (const std::exception& e) {
        QOVLOG_ERROR(displayLog(), "Failed to open DRM as master: %s", e.what());
    }
    if (m_pDrm)
        takeBootImages();
}

SVGDisplayEGL::~SVGDisplayEGL()
{
    // The presenting thread and the deferred chain go before the device they draw with.
    if (m_pDeferred)
        m_pDeferred->terminate();
    if (m_pDeferred && m_pDevice)
        m_pDevice->makeCurrent(true);
    m_pDeferred.reset();
    try {
        stop();
    } catch (...) {
    }
    // Queued frames call giveSlotBack on this object as they die, so they go after the chain has
    // stopped and while the mutex and the device still exist.
    queue.clear();
    m_pDrm.reset();
    if (m_uWatchId) {
        // Destroying the source detaches it from the main context, so the callback gets no further
        // calls with this pointer. The unref below drops the separate reference held since
        // g_io_create_watch.
        g_source_destroy(m_pSource);
        m_uWatchId = 0;
    }
    if (m_pSource)
        g_source_unref(m_pSource);
    if (m_pChannel)
        g_io_channel_unref(m_pChannel);
    if (m_pMonitor)
        m_pUdev->udevMonitorUnref(m_pMonitor);
    // The device's teardown shows the boot images again: it goes while they exist, and the
    // video factory lets go of it first.
    m_oVideoFactory.uninit();
    audioContext.reset();
    m_pDevice.reset();
    modeset::fini();
    m_pInactiveImage.reset();
    m_pActiveImage.reset();
}

void SVGDisplayEGL::setupHotPlug()
{
    QOVLOG_DEBUG(displayLog(), "setting up DRM monitor for %s", m_strCardName.c_str());
    m_pUdev = libinputApi();
    udev* context = m_pUdev && m_pUdev->udevNew ? m_pUdev->udevNew() : nullptr;
    // Hot-plug detection stays off here; the monitor, channel and source remain null, which is
    // what the destructor tests.
    if (!context)
        return;
    bool ok = false;
    if (m_pUdev->udevMonitorNewFromNetlink)
        m_pMonitor = m_pUdev->udevMonitorNewFromNetlink(context, "udev");
    // The filter is installed before receiving is enabled, so that events of other subsystems are
    // not queued on the monitor.
    if (m_pMonitor && m_pUdev->udevMonitorFilterAddMatchSubsystemDevtype(m_pMonitor, "drm", "drm_minor") >= 0 &&
        m_pUdev->udevMonitorEnableReceiving(m_pMonitor) >= 0) {
        const int fd = m_pUdev->udevMonitorGetFd(m_pMonitor);
        if (fd >= 0) {
            m_pChannel = g_io_channel_unix_new(fd);
            // The descriptor belongs to the udev monitor, which closes it; the channel must not
            // close it a second time.
            g_io_channel_set_close_on_unref(m_pChannel, FALSE);
            m_pSource = g_io_create_watch(m_pChannel, G_IO_IN);
            // A channel watch calls its callback with the channel, the condition and the data,
            // which is not the GSourceFunc signature, hence the cast through a plain function
            // pointer.
            g_source_set_callback(m_pSource, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onUdevEvent)), this, nullptr);
            m_uWatchId = g_source_attach(m_pSource, g_refMainContext.get());
            ok = m_uWatchId != 0;
        }
    }
    // Undoes whatever part was set up, in reverse order. The pointers are nulled because the
    // destructor would otherwise release them again.
    if (!ok) {
        if (m_pSource) {
            g_source_destroy(m_pSource);
            g_source_unref(m_pSource);
            m_pSource = nullptr;
        }
        if (m_pChannel) {
            g_io_channel_unref(m_pChannel);
            m_pChannel = nullptr;
        }
        if (m_pMonitor) {
            m_pUdev->udevMonitorUnref(m_pMonitor);
            m_pMonitor = nullptr;
        }
        m_uWatchId = 0;
        QOVLOG_ERROR(displayLog(), "failed to create udev monitor for DRM cards, display connect / disconnect will not be "
                            "detected");
    }
    m_pUdev->udevUnref(context);
}

std::unique_ptr<modeset::FrameBuffer> SVGDisplayEGL::bootImage(const char* name)
{
    // The file names the framebuffer the player takes over: only a regular file that nobody but
    // its owner can change is believed, and it is never followed through a link.
    const std::string path = bootImageDirectory() + "/" + name;
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st = {};
        // The check uses the open descriptor rather than the path, so the file examined is the
        // file read. Mode 0644 passes because 0644 & 0022 is 0; 0664 leaves 0020 and is refused.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            char chunk[256];
            ssize_t n;
            // Bounds the text for an oversized file: an append happens only below 4096 bytes and
            // adds at most 256, so the text stays under 4352.
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && text.size() < 4096)
                text.append(chunk, size_t(n));
        } else {
            QOVLOG_WARN(displayLog(), "Ignoring %s: not a regular file that only its owner can write", path.c_str());
        }
        ::close(fd);
    } else if (errno == ELOOP) {
        QOVLOG_WARN(displayLog(), "Ignoring %s: a symbolic link", path.c_str());
    }
    try {
        return m_pDrm->getImage(text);
    } catch (const std::exception&) {
        // A blank image replaces one that getImage rejects. If making it throws as well, the
        // exception passes to takeBootImages.
        return m_pDrm->makeEmptyImage(640, 480);
    }
}

void SVGDisplayEGL::takeBootImages()
{
    try {
        m_pActiveImage = bootImage("fbid_active");
        // If this one throws, the active image taken before it is kept.
        m_pInactiveImage = bootImage("fbid_inactive");
    } catch (const std::exception&) {
        // No empty image either: the device restores nothing at teardown.
    }
}

bool SVGDisplayEGL::configure(unsigned, unsigned, bool hwVideo, uint64_t layout, double vol, svg::RenderingMode mode,
                              const svg::DisplayInfo& info, bool&)
{
    // The requested size is ignored, because startDisplay takes the region from the device. The
    // values stored here reach the device, the video factory and the audio context only when
    // startDisplay next creates or sets them up.
    hwVideoDecode = hwVideo;
    audioLayout = layout;
    volume = vol;
    renderingMode = mode;
    displayInfo = std::make_shared<svg::DisplayInfo>(info);
    QOVLOG_INFO(ms_pLoggerRender, "Rendering mode: %s", displayInfo->getDescription(mode).c_str());
    return true;
}

void SVGDisplayEGL::configureContentOutputs(const std::map<uint32_t, svg::ContentOutput>& outputs)
{
    m_oContentOutputs = outputs;
}

bool SVGDisplayEGL::parseCanvas(const std::string& text, uint32_t& w, uint32_t& h)
{
    std::smatch m;
    uint32_t a = 0, b = 0;
    // Both numbers go through locals, so w and h keep their values when the text does not match or
    // a number exceeds 32 bits. setCanvas relies on this for its fallback.
    if (!std::regex_match(text, m, canvasPattern()) || !parseU32(m[1].str(), a) || !parseU32(m[2].str(), b))
        return false;
    w = a;
    h = b;
    return true;
}

void SVGDisplayEGL::setCanvas()
{
    // The fallback uses the right and bottom edges, not the region's size, so the canvas also
    // covers the space before an offset region: one from x 1920 to 3840 gives a width of 3840. The
    // region must therefore be set first.
    width = uint32_t(region.x1);
    height = uint32_t(region.y1);
    parseCanvas(m_strCanvas, width, height);
    QOVLOG_INFO(displayLog(), "Canvas: %ux%u", width, height);
}

bool SVGDisplayEGL::startDisplay()
{
    if (!m_pDrm)
        return false;
    if (m_bNeedsReinit) {
        try {
            m_pDrm->reinit(true);
            // Cleared only after success, so a failed reinit is tried again at the next start.
            m_bNeedsReinit = false;
        } catch (const std::exception& e) {
            QOVLOG_ERROR(displayLog(), "Failed to reinit DRM: %s", e.what());
            return false;
        }
    }
    const auto info = displayInfo ? displayInfo : std::make_shared<svg::DisplayInfo>();
    // The factory serves the device it was set up for: off it before that device goes.
    m_oVideoFactory.uninit();
    m_pDevice = std::make_unique<svg::EGLDevice>(renderingMode, info);
    std::string error;
    if (!m_pDevice->create(adapter, m_strOutput, m_pDrm, m_oModeRequests, m_oContentOutputs, m_pActiveImage.get(),
                           m_pInactiveImage.get(), error)) {
        QOVLOG_ERROR(displayLog(), "OpenGL not available: %s", error.c_str());
        m_pDevice.reset();
        return false;
    }
    QOVLOG_INFO(displayLog(), "Using EGL renderer on display %u with %u buffers and %u deferred buffers", adapter, nbBuffers,
                m_uDeferred);
    const svg::EGLDevice::Box box = m_pDevice->surfaceBox();
    region = svg::Region{box.left, box.top, box.right, box.bottom};
    multiOutputMode = m_pDevice->getMultiOutputMode();
    QOVLOG_INFO(displayLog(), "Region: (%d, %d), (%d, %d)", region.x0, region.y0, region.x1, region.y1);
    QOVLOG_INFO(displayLog(), "Frame size: %ux%u", unsigned(region.width()), unsigned(region.height()));
    QOVLOG_INFO(displayLog(), "Multi-output mode: %s", svg::multiOutputModeName(multiOutputMode));
    setCanvas();
    uint32_t num = 0, den = 1;
    m_pDevice->frameDur(num, den);
    frameDuration = FrameDuration(num, den);
    // One frame period in whole microseconds: 1001/60000 s gives 1001000000 / 60000 = 16683. The
    // product is formed in 64 bits because a num above 4294 would overflow 32, and a zero den
    // gives no latency.
    latency = std::chrono::microseconds(den ? int64_t(uint64_t(num) * 1000000 / den) : 0);
    QOVLOG_INFO(displayLog(), "Frame duration: %f s (num: %u, den: %u)", den ? double(num) / den : 0.0, num, den);
    QOVLOG_INFO(displayLog(), "Port is %s", m_pDevice->isPortOn() ? "on" : "off");
    if (hwVideoDecode)
        m_oVideoFactory.init(m_pDevice.get());
    audioContext = std::make_unique<svg::PulseAudioContext>(audioLayout, "svg", m_strAudio, volume);
    start();
    if (m_uDeferred != 0) {
        // An EGL context can be current in only one thread at a time, so this thread gives it up
        // before the deferred chain starts to draw.
        m_pDevice->makeCurrent(false);
        m_pDeferred.reset();
        m_pDeferred = std::make_unique<SwapChainDeferredGL>(m_uDeferred, static_cast<SwapChainSoft*>(this),
                                                            m_pDevice.get(), frameDuration, region);
        m_pDeferred->setAudioContext(audioContext.get());
        m_pDeferred->start();
    }
    return true;
}

bool SVGDisplayEGL::stopDisplay()
{
    if (m_pDeferred)
        m_pDeferred->terminate();
    // With the deferred chain terminated, this thread takes the context back before the chain's
    // objects are destroyed.
    if (m_pDevice)
        m_pDevice->makeCurrent(true);
    m_pDeferred.reset();
    stop();
    std::deque<std::unique_ptr<FrameBuffer2>> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The frames are moved out under the lock but destroyed after it: their destructors run
        // giveSlotBack, which takes m_inUseLock and wakes waiters, and that should not happen with
        // m_mutex held.
        left.swap(queue);
    }
    left.clear();
    return true;
}

void SVGDisplayEGL::releaseDisplay()
{
    // Call stopDisplay first: the deferred chain holds plain pointers to the device and the audio
    // context destroyed here.
    m_oVideoFactory.uninit();
    m_pDevice.reset();
    audioContext.reset();
    SVGDisplay::releaseDisplay();
    m_bNeedsReinit = true;
}

SwapChain* SVGDisplayEGL::getSwapChain()
{
    // The answer changes with startDisplay and stopDisplay, and the deferred chain is destroyed on
    // stop, so callers must ask again after each of them.
    if (m_pDeferred)
        return m_pDeferred.get();
    return static_cast<SwapChainSoft*>(this);
}

std::vector<svg::OutputDevice*> SVGDisplayEGL::getOutputDevices()
{
    if (m_pDevice)
        return {m_pDevice.get()};
    return {};
}

bool SVGDisplayEGL::makeCurrent(bool current)
{
    return m_pDevice && m_pDevice->makeCurrent(current);
}

void SVGDisplayEGL::logMessageAtLevel(flog::LogLevel level, const std::string& message)
{
    // The message is passed as an argument to "%s", so percent signs in it are not read as format
    // directives.
    switch (level) {
    case flog::Debug: QOVLOG_DEBUG(displayLog(), "%s", message.c_str()); break;
    case flog::Warning: QOVLOG_WARN(displayLog(), "%s", message.c_str()); break;
    case flog::Error: QOVLOG_ERROR(displayLog(), "%s", message.c_str()); break;
    case flog::Fatal: QOVLOG_FATAL(displayLog(), "%s", message.c_str()); break;
    default: QOVLOG_INFO(displayLog(), "%s", message.c_str()); break;
    }
}

// Presenting.

uint32_t SVGDisplayEGL::inUseCount() const
{
    std::lock_guard<std::mutex> lock(m_inUseLock);
    return m_uInUse;
}

void SVGDisplayEGL::giveSlotBack()
{
    {
        std::lock_guard<std::mutex> lock(m_inUseLock);
        // The count is unsigned: decrementing it at zero would wrap to a huge value and make
        // getBuffer wait for good.
        if (m_uInUse > 0)
            --m_uInUse;
    }
    m_inUseCond.notify_all();
}

void SVGDisplayEGL::afterBufferReleased(svg::EGLDevice::Buffer*)
{
    giveSlotBack();
}

std::unique_ptr<FrameBuffer2> SVGDisplayEGL::getBuffer()
{
    {
        std::unique_lock<std::mutex> lock(m_inUseLock);
        // Waits for a slot or for the end of the chain. With nbBuffers at 3, a fourth caller
        // sleeps until giveSlotBack lowers the count to 2.
        while (isAlive() && m_uInUse >= nbBuffers)
            m_inUseCond.wait(lock);
        if (!isAlive())
            return nullptr;
        ++m_uInUse;
    }
    auto ctx = std::make_unique<svg::GLPaintCtx2>(m_pDevice.get(), svg::SurfaceARGB, region.width(), region.height(),
                                                  0, 0, true);
    ctx->setAudioContext(audioContext.get());
    // The callback captures this object, so a frame must not outlive the display.
    return std::make_unique<FrameBufferEGL>(std::move(ctx), [this] { giveSlotBack(); });
}

bool SVGDisplayEGL::queueBuffer(std::unique_ptr<FrameBuffer2>&& frame)
{
    auto* egl = dynamic_cast<FrameBufferEGL*>(frame.get());
    QOVLOG_TRACE(displayLog(), "[%p] releasing writer", static_cast<void*>(frame.get()));
    // The writer goes before the swap, so that nothing is still drawing into the picture being
    // swapped.
    frame->paintCtx.reset();
    if (egl && m_pDevice) {
        m_pDevice->swapBuffers();
        // A front buffer can be locked only after a swap. When no buffer comes back the frame is
        // queued all the same, and its destructor returns the slot.
        egl->buffer = m_pDevice->lockBuffer();
        if (egl->buffer) {
            egl->buffer->releaseCallback = [this](svg::EGLDevice::Buffer* b) { afterBufferReleased(b); };
            QOVLOG_TRACE(displayLog(), "[%p] locked %p", static_cast<void*>(frame.get()),
                         static_cast<void*>(egl->buffer->bo));
        }
    }
    return SwapChainSoft::queueBuffer(std::move(frame));
}

void SVGDisplayEGL::discardBuffer(std::unique_ptr<FrameBuffer2>&& frame)
{
    auto* egl = dynamic_cast<FrameBufferEGL*>(frame.get());
    // Only logs: the frame is not moved from, so the caller's pointer still owns it, and its
    // destruction returns the slot.
    QOVLOG_TRACE(displayLog(), "[%p] discarding %p", static_cast<void*>(frame.get()),
                 static_cast<void*>(egl && egl->buffer ? egl->buffer->bo : nullptr));
}

unsigned SVGDisplayEGL::freeCount() const
{
    std::lock_guard<std::mutex> lock(m_inUseLock);
    // Comparing first keeps the unsigned subtraction from wrapping: 3 buffers with 2 in use give
    // 1, and with 3 in use give 0.
    return m_uInUse < nbBuffers ? nbBuffers - m_uInUse : 0;
}

bool SVGDisplayEGL::flip(std::unique_ptr<FrameBuffer2>&& frame)
{
    auto* egl = dynamic_cast<FrameBufferEGL*>(frame.get());
    const std::shared_ptr<svg::EGLDevice::Buffer> buffer = egl ? egl->buffer : nullptr;
    QOVLOG_TRACE(displayLog(), "[%p] showing %p ", static_cast<void*>(frame.get()),
                 static_cast<void*>(buffer ? buffer->bo : nullptr));
    const int64_t start = frame->presentTime;
    // A frame without a present time gets 0 for both ends; one at 1000 with duration 40 ends at
    // 1040.
    const int64_t end = start > 0 ? start + frame->duration : 0;
    bool ok = true;
    try {
        m_pDevice->pageFlip(buffer, svg::UTCClockValue(start), svg::UTCClockValue(end));
    } catch (const std::exception& e) {
        QOVLOG_ERROR(displayLog(), "%s", e.what());
        // The exception becomes a false result, yet the capture step below still runs for this
        // frame.
        ok = false;
    }
    {
        // Held across the push, so stopCaptureVideoOut cannot return while the sink is still being
        // used.
        std::lock_guard<std::recursive_mutex> lock(displayMutex);
        if (captureSink) {
            std::unique_ptr<svg::RawFrame> shown = std::make_unique<GBMFrameMemory>(
                uint32_t(region.width()), uint32_t(region.height()), start, end, buffer);
            captureSink->push(shown);
        }
    }
    return ok;
}

void SVGDisplayEGL::run()
{
    SwapChainSoft::run();
    // Ended by a refused flip: the chain is no longer alive, and getBuffer must not wait on.
    stopNoWait();
    { std::lock_guard<std::mutex> lock(m_inUseLock); }
    // The empty lock just above closes a gap: a getBuffer that saw the chain alive under
    // m_inUseLock has begun waiting by the time that lock is obtained, so this wake-up reaches it.
    m_inUseCond.notify_all();
}

bool SVGDisplayEGL::handleUdevMonDrmEvent(GIOChannel*, unsigned)
{
    // The event is taken off the monitor even if it is then ignored; left unread, it would keep
    // the descriptor readable and fire the watch again.
    udev_device* device = m_pUdev->udevMonitorReceiveDevice(m_pMonitor);
    if (!device) {
        QOVLOG_INFO(displayLog(), "DRM monitor received spurious event");
        return true;
    }
    const char* action = m_pUdev->udevDeviceGetAction(device);
    if (!action) {
        QOVLOG_INFO(displayLog(), "DRM monitor received event without action");
    } else if (std::strcmp(action, "change") != 0) {
        QOVLOG_DEBUG(displayLog(), "ignoring DRM monitor action '%s'", action);
    } else {
        const char* sysname = m_pUdev->udevDeviceGetSysname(device);
        if (!sysname) {
            QOVLOG_INFO(displayLog(), "DRM monitor received event for device without sysname");
        } else if (m_strCardName != sysname) {
            // For adapter 1 the name to match is "card1"; changes of other cards are skipped.
            QOVLOG_DEBUG(displayLog(), "ignoring DRM monitor change for unrelated device '%s'", sysname);
        } else if (player) {
            // The change is only posted here, leaving the display's reconfiguration to the player;
            // without a player the event is dropped.
            player->postAction(std::make_unique<SVGPlayer::Hotplug>());
        }
    }
    // Every branch above falls through to here, so the device reference is released whether or not
    // the event was used.
    m_pUdev->udevDeviceUnref(device);
    return true;
}
