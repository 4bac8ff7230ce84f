/*
 * Plays a document on a player thread, or on the caller's thread when unthreaded. Each renderLoop
 * call is one session: it starts display and renderer, opens the source, draws frames while
 * serving input, queued requests, schedule switches and watched sources, and returns true to be
 * called again for a restart. Other threads steer it through the play mode under m_mutex, with
 * m_cond waking both a paused loop and a waiting startPlay, and through a request queue under its
 * own mutex. The play state goes through 1 starting, 2 playing, 3 restarting, 4 stopping and 5
 * ended.
 */
#include "device/svgrender/SVGPlayer.h"

#include "device/svglib/media/AsyncAudioPlayer.h"

#include "device/resac/calendar/ICalCalendar.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/RenderControl.h"
#include "device/svgrender/InputEventSource.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChain.h"
#include "device/svgrender/internal/ContentProbe.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/web/WebKit.h"
#include "utils/XMLUtils.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <exception>

// Used by the constructor when the caller passes no renderer or input source. Without a renderer
// from either side it throws, whereas a missing input source just means play without input.
std::unique_ptr<RenderControl> (*SVGPlayer::ms_pfnNewRender)(svg::FontDB*, const SVGRenderConfig&,
                                                         ResourceFactory*) = nullptr;
std::unique_ptr<InputEventSource> (*SVGPlayer::ms_pfnNewInputSource)() = nullptr;
int64_t (*SVGPlayer::ms_pfnScheduleClock)() = nullptr;

// Whole seconds, the unit of m_iNextScheduleSwitch, so a hook in ms_pfnScheduleClock has to return
// seconds too. The division drops the fraction: 12.9 s reads as 12.
int64_t SVGPlayer::scheduleNow()
{
    return ms_pfnScheduleClock ? ms_pfnScheduleClock() : svg::UTCClockValue::now().count() / 1000000000;
}
uint32_t SVGPlayer::ms_iNbInit = 0;
svg::MultiOutputMode SVGPlayer::ms_eMultiOutputMode = svg::MultiOutputSingle;

// ---- requests ----

SVGPlayer::Action::~Action() = default;
void SVGPlayer::Action::apply(SVGPlayer&) {}
void SVGPlayer::Action::cancel() {}
bool SVGPlayer::Action::shouldRestart() { return false; }

void SVGPlayer::ReloadConf::apply(SVGPlayer& player)
{
    bool ok = player.reloadConf();
    if (callback)
        callback(ok);
}

// May run with m_actionMutex held (from the destructor, for one), so the callback must not post a
// new request.
void SVGPlayer::ReloadConf::cancel()
{
    if (callback)
        callback(false);
}

// ---- engine start-up ----

void SVGPlayer::init(bool flag)
{
    // Counted, so that several users may each call init: the first call does the work, and only
    // its flag takes effect.
    if (ms_iNbInit++ != 0)
        return;
    XMLUtils::init();
    svg::init(flag);
    ical::init();
    QOVCONFIG::init();
}

void SVGPlayer::fini()
{
    // Only the call that brings the count from 1 to 0 tears down. A call without a prior init is
    // ignored, which keeps the unsigned count from wrapping.
    if (ms_iNbInit == 0 || --ms_iNbInit != 0)
        return;
    ical::fini();
    svg::fini();
    XMLUtils::fini();
}

// ---- life cycle ----

SVGPlayer::SVGPlayer(svg::FontDB* fonts, SVGDisplay* display, SVGPlayerConfig& config, ResourceFactory* factory,
                     std::unique_ptr<RenderControl> render, std::unique_ptr<InputEventSource> input)
    : QOVThread("SVGPlayer"), m_pFactory(factory), m_pDisplay(display), m_oConfig(nullptr, factory, false)
{
    if (!updateMonoToReal())
        QOVLOG_ERROR(pAppLogger, "Could not compute mono time to real time offset");
    // Without a caller's factory one is built and owned here; m_oConfig was made with the null
    // pointer and has to be given the new one.
    if (!m_pFactory) {
        ResourceFactoryConfig fc;
        fc.init(config.configResource);
        m_pOwnedFactory = std::make_unique<ResourceFactory>(&fc, "");
        m_pFactory = m_pOwnedFactory.get();
        m_bOwnsFactory = true;
        m_oConfig.factory = m_pFactory;
    }
    m_pRender = render ? std::move(render)
                       : (ms_pfnNewRender ? ms_pfnNewRender(fonts, config.render, m_pFactory) : nullptr);
    if (!m_pRender)
        throw std::runtime_error("no renderer for the playback controller");
    m_pRender->setCaptureDevices(config.videoCaptureDevices, config.audioCaptureDevices);
    configure(config, ConfigureReconfigure);
    if (m_bOwnsFactory)
        m_oConfig.factory = m_pFactory;
    m_pInput = input ? std::move(input) : (ms_pfnNewInputSource ? ms_pfnNewInputSource() : nullptr);
    if (m_pInput && !m_pInput->open(!m_oConfig.render.allowEvents))
        QOVLOG_ERROR(pAppLogger, "failed opening event manager");
}

// stopPlay comes first so that the thread no longer uses what goes below, and the renderer goes
// before the owned factory it was made with.
SVGPlayer::~SVGPlayer()
{
    stopPlay();
    m_pSourceProbe.reset(); // its accessor goes before the factory
    dropAsyncAudioPlayer();
    m_pRender.reset();
    m_pOwnedFactory.reset();
    m_pInput.reset();
    m_clockTimer.reset();
    // Requests that never reached a running thread are answered as cancelled, so that every
    // caller (a D-Bus invocation among them) hears back exactly once.
    {
        std::lock_guard<std::mutex> g(m_actionMutex);
        for (auto& a : m_actions)
            a->cancel();
        m_actions.clear();
    }
    m_watchList.clear();
}

int32_t SVGPlayer::playState()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_iPlayState;
}

size_t SVGPlayer::watchCount()
{
    std::lock_guard<std::mutex> g(m_watchMutex);
    return m_watchList.size();
}

// Returns whether play got going. Threaded, it blocks until the state is 2 (true) or 4 or 5
// (false). Unthreaded, the whole play runs on the calling thread before it returns, except that
// PlayPaused returns at once without drawing.
bool SVGPlayer::startPlay(PlayMode mode, bool threaded, const std::function<void()>& whileWaiting)
{
    stopPlay();
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_pInput && m_pDisplay)
            m_pInput->setDisplaySize(m_pDisplay->width, m_pDisplay->height);
        m_ePlayMode = mode;
        m_iPlayState = 1;
    }
    if (!threaded) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_bThreadLess = true;
        }
        if (mode == PlayPaused)
            return true;
        run();
        return playState() == 5;
    }
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_bThreadLess = false;
    }
    try {
        start();
    } catch (const std::exception& e) {
        QOVLOG_ERROR(pAppLogger, "Can't start player thread: %s", e.what());
        std::lock_guard<std::mutex> g(m_mutex);
        m_bThreadLess = true;
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // 1 and 3 are both still on the way to playing, so a restart during start-up keeps the caller
    // waiting.
    auto started = [this] { return m_iPlayState != 1 && m_iPlayState != 3; };
    while (!m_cond.wait_for(lock, std::chrono::milliseconds(kStartWaitSliceMs), started)) {
        // Called with m_mutex free, so it may use methods that take the lock; the state is tested
        // again after it.
        if (whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
    return m_iPlayState == 2;
}

// m_bThreadLess also stands for "no thread to stop", so it is set again after the join and a
// second call returns at once.
bool SVGPlayer::stopPlay()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_bThreadLess)
            return true;
    }
    // A script that runs without end holds the player thread until the watchdog's 15 s: it is
    // ended first (at its next check-in), so that the join below does not wait for it.
    if (svg::TopLevel* root = m_pRender ? m_pRender->runtimeRoot() : nullptr)
        root->stopScripts();
    // The join needs m_mutex free, since the player thread takes it to publish its states on the
    // way out. Exceptions are swallowed because the destructor comes through here.
    try {
        stop();
    } catch (...) {
    }
    std::lock_guard<std::mutex> g(m_mutex);
    m_bThreadLess = true;
    return true;
}

void SVGPlayer::play(PlayMode mode)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (mode == PlayPaused)
        return;
    // The paused loop cannot leave its wait until m_mutex is free, so it reads the mode stored
    // below although the notify comes first.
    if (m_ePlayMode == PlayPaused && !m_bThreadLess)
        m_cond.notify_all();
    m_ePlayMode = mode;
}

void SVGPlayer::pause()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_bThreadLess)
        m_ePlayMode = PlayPaused;
}

// The mode stays PlayPaused, so the woken loop refreshes the renderer, makes one more pass and
// waits again.
void SVGPlayer::refresh()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_bThreadLess && m_ePlayMode == PlayPaused)
        m_cond.notify_all();
}

// Leaves a threaded player paused: while playing, the mode is switched and renderLoop picks that
// up; while paused, the loop is woken to draw the new position. Without a thread the renderer is
// not moved.
void SVGPlayer::moveTo(int64_t nanoseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bThreadLess) {
        m_cond.notify_all();
        return;
    }
    m_pRender->moveTo(std::chrono::nanoseconds(nanoseconds));
    PlayMode was = m_ePlayMode;
    lock.unlock();
    if (was != PlayPaused) {
        lock.lock();
        if (!m_bThreadLess)
            m_ePlayMode = PlayPaused;
    } else {
        lock.lock();
        m_cond.notify_all();
    }
}

// startPlayInt calls this with m_mutex held, so it must not take that lock. The renderer gets a
// negative size as 0, the input source gets it as given.
void SVGPlayer::updateDim(int width, int height, int x, int y, AspectRatio ratio, const SVGPlayerConfig& config)
{
    m_pRender->setDim(static_cast<unsigned>(std::max(0, width)), static_cast<unsigned>(std::max(0, height)), x, y, ratio,
                      config.overScanMargin, config.screenOrientation, config.dimExtra1, config.dimExtra2);
    if (!m_pInput)
        return;
    m_pInput->setDisplaySize(width, height);
    const auto& k = config.touchCalibration;
    m_pInput->setAbsTransform(InputAbsoluteTransform{k[0], k[1], k[2], k[3], k[4], k[5]});
    // Each row is a 2x2 matrix for relative motion: rotate180 is -1, 0, 0, -1, which turns a step
    // of (3, 2) into (-3, -2). A name not in the table, an empty one included, gets the default
    // transform.
    static const struct {
        const char* name;
        int a, b, c, d;
    } kOrientations[] = {{"rotateRight", 0, 1, -1, 0}, {"rotate180", -1, 0, 0, -1}, {"rotateLeft", 0, -1, 1, 0},
                         {"flipVert", 1, 0, 0, -1},    {"flipHor", -1, 0, 0, 1}};
    for (const auto& o : kOrientations)
        if (config.screenOrientation == o.name) {
            m_pInput->setRelTransform(InputRelativeTransform{o.a, o.b, o.c, o.d});
            return;
        }
    m_pInput->setRelTransform(InputRelativeTransform{});
}

void SVGPlayer::enableNetworkAPI(bool on, int port, const std::string& a, const std::string& b)
{
    m_pRender->enableNetworkAPI(on, port, a, b, false);
}

void SVGPlayer::readRenderLog(std::vector<svg::RenderLogEntry>& out)
{
    m_pRender->readRenderLog(out);
    if (m_pDisplay)
        m_pDisplay->readRenderLog(out);
    if (m_pFactory)
        m_pFactory->readRenderLog(out);
}

svg::ticks SVGPlayer::displayTime() { return m_pRender->displayTime(); }

// ---- requests ----

void SVGPlayer::postAction(std::unique_ptr<Action> action)
{
    // A null request is dropped. Queuing does not wake a paused loop, so a request posted then is
    // applied on the pass after the next wake-up.
    if (!action)
        return;
    std::lock_guard<std::mutex> g(m_actionMutex);
    m_actions.push_back(std::move(action));
}

// Hands out the oldest request, or null when there is none. Ownership goes with it, so the caller
// applies or cancels it with the mutex free.
std::unique_ptr<SVGPlayer::Action> SVGPlayer::getAction()
{
    std::lock_guard<std::mutex> g(m_actionMutex);
    if (m_actions.empty())
        return nullptr;
    std::unique_ptr<Action> a = std::move(m_actions.front());
    m_actions.erase(m_actions.begin());
    return a;
}

// The caller restarts once if this returns true, however many requests were removed. cancel runs
// under m_actionMutex here and must not touch the queue.
bool SVGPlayer::cancelPendingRestartActions()
{
    std::lock_guard<std::mutex> g(m_actionMutex);
    bool removed = false;
    for (auto it = m_actions.begin(); it != m_actions.end();) {
        if ((*it)->shouldRestart()) {
            (*it)->cancel();
            it = m_actions.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

bool SVGPlayer::isRestartActionPending()
{
    std::lock_guard<std::mutex> g(m_actionMutex);
    for (const auto& a : m_actions)
        if (a->shouldRestart())
            return true;
    return false;
}

// FALSE removes the GLib source, so each timer posts a single request.
gboolean SVGPlayer::hotplugTimeout()
{
    postAction(std::make_unique<Hotplug>());
    return FALSE;
}

// Settings that would not change cost no restart. With wideGamut nothing happens if the colour
// space is non-zero and info is equal, so a 1 stays 1; without it, a colour space of 0 stays
// whatever info says.
void SVGPlayer::updateStaticHDRParams(const svg::DisplayInfo& info, bool wideGamut)
{
    if (wideGamut) {
        if (m_oConfig.colorSpace != 0 && !(m_oConfig.displayInfo != info))
            return;
        QOVLOG_INFO(pAppLogger, "HDR parameters change require restart.");
        m_oConfig.colorSpace = 2;
        m_oConfig.wideGamut = true;
    } else {
        if (m_oConfig.colorSpace == 0)
            return;
        QOVLOG_INFO(pAppLogger, "Reverting to SDR content requires restart.");
        m_oConfig.colorSpace = 0;
        m_oConfig.wideGamut = false;
    }
    m_oConfig.displayInfo = info;
    // The settings are stored before this, because the next startPlayInt reads them from
    // m_oConfig. A restart already queued will pick them up, so no second one is needed.
    if (!isRestartActionPending())
        postAction(std::make_unique<Hotplug>());
}

// ---- clock ----

bool SVGPlayer::updateMonoToReal()
{
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    int64_t t1 = 0, r = 0, t2 = 0;
    // The real clock is read between two monotonic reads and matched to their midpoint: reads of
    // 1000 and 1080 around 5000 give 5000 - 1040 = 3960. A gap over 100000 ns makes the midpoint
    // too vague and is tried again; after 11 tries the last sample is used as it is.
    for (int attempt = 0; attempt < 11; ++attempt) {
        timespec a{}, b{}, c{};
        if (clock_gettime(CLOCK_MONOTONIC, &a) != 0 || clock_gettime(CLOCK_REALTIME, &b) != 0 ||
            clock_gettime(CLOCK_MONOTONIC, &c) != 0)
            return false;
        t1 = ns(a);
        r = ns(b);
        t2 = ns(c);
        if (t2 - t1 <= 100000)
            break;
    }
    int64_t offset = r - (t1 + t2) / 2;
    // A difference of up to 1 ms either way is ignored, so sampling jitter does not move the
    // offset others read, while a clock that was set or has drifted further does.
    int64_t old = g_qwMonotonicToRealTimeOffsetNs.load();
    if (offset - old >= -1000000 && offset - old <= 1000000)
        return true;
    QOVLOG_INFO(pAppLogger, "Monotonic to real time clock offset = %+ldns", static_cast<long>(offset));
    g_qwMonotonicToRealTimeOffsetNs.store(offset);
    return true;
}

// TRUE keeps the timer going; a failed reading leaves the old offset in place until the next
// second's try.
gboolean SVGPlayer::monoTimeout()
{
    updateMonoToReal();
    return TRUE;
}

// ---- the thread ----

void SVGPlayer::run()
{
    // The timer fires only through a main loop; without one the offset stays as the constructor
    // measured it.
    if (g_refMainLoop)
        m_clockTimer = timeout_add_seconds(
            1, class_callback<SVGPlayer, decltype(&SVGPlayer::monoTimeout), &SVGPlayer::monoTimeout>::last, this);
    while (renderLoop()) {
    }
    // The script context belongs to this thread: the runtime goes before the thread does.
    m_pRender->releaseScripts();
    while (std::unique_ptr<Action> a = getAction())
        a->cancel();
    if (m_clockTimer) {
        // The callback was given this player, so the timer must not outlive the run.
        g_source_destroy(m_clockTimer.get());
        m_clockTimer.reset();
    }
    if (g_refMainLoop && g_main_loop_is_running(g_refMainLoop.get()))
        g_main_loop_quit(g_refMainLoop.get());
}

// Returns whether the display started. The source is opened and rendering started even if it did
// not; renderLoop then takes everything down through stopPlayInt, the same way as after a good
// start.
bool SVGPlayer::startPlayInt()
{
    configure(m_oConfig, ConfigureReconfigure);
    svg::ColorSpec::setRenderingMode(static_cast<svg::RenderingMode>(m_oConfig.colorSpace),
                                     m_oConfig.displayInfo.hdrMode, m_oConfig.displayInfo.diffuseWhite);
    bool ok = m_pDisplay && m_pDisplay->startDisplay();
    if (ok) {
        std::lock_guard<std::mutex> g(m_mutex);
        SwapChain* chain = m_pDisplay->getSwapChain();
        ms_eMultiOutputMode = m_pDisplay->multiOutputMode;
        updateDim(static_cast<int>(m_pDisplay->width), static_cast<int>(m_pDisplay->height), m_pDisplay->region.x0,
                  m_pDisplay->region.y0, m_pDisplay->aspectRatio, m_oConfig);
        m_pRender->setSwapChain(chain);
        if (chain) {
            m_pRender->setDisplayStep(chain->frameDuration);
            // frames × num × 1000000 / den × 1000 ns; an unset period (den 0) is no latency.
            auto latency = [chain](int64_t frames) -> int64_t {
                const FrameDuration& d = chain->frameDuration;
                if (d.den == 0)
                    return 0;
                return frames * int64_t(d.num) * 1000000 / int64_t(d.den) * 1000;
            };
            // With 3 buffers and a period of 1/60 this is 3 * 1000000 / 60 * 1000 = 50000000 ns,
            // or 50 ms. min lowers a delay to the chain's depth but does not raise it.
            m_pRender->m_tMaxRenderingDelay = std::min(m_pRender->m_tMaxRenderingDelay, latency(chain->nbBuffers));
            m_pRender->m_tMaxMixingDelay = std::min(m_pRender->m_tMaxMixingDelay, latency(chain->nbPresentBuffers));
        }
    }
    m_oCurrentSource = openSource(m_oConfig, true);
    if (m_pDisplay)
        m_pRender->setOutputDevices(m_pDisplay->getOutputDevices());
    m_pRender->startRendering(m_oConfig.safeMode);
    if (ok) {
        std::lock_guard<std::mutex> g(m_mutex);
        // Set last, as this lets startPlay return true: by now the source is open and rendering
        // has started.
        m_iPlayState = 2;
        m_cond.notify_all();
    }
    return ok;
}

// State 3 keeps a caller in startPlay waiting through a restart, while 4 releases it with false.
// On a restart the state is left at 3, for startPlayInt to make it 2 or restartOrEnd to make it 5.
void SVGPlayer::stopPlayInt(bool restart)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_iPlayState = restart ? 3 : 4;
        m_cond.notify_all();
    }
    if (m_pDisplay)
        m_pDisplay->stopDisplay();
    m_pRender->stopRendering();
    // The background player plays on the display's sound output, which the release below
    // deletes: it goes first (its thread, and the voice of the entry it holds, used it after).
    dropAsyncAudioPlayer();
    m_pRender->close();
    m_pRender->clearImageCache();
    if (m_pDisplay)
        m_pDisplay->releaseDisplay();
    if (!restart) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_iPlayState = 5;
        m_cond.notify_all();
    }
}

// Unthreaded play restarts unconditionally, a thread only while it has not been asked to stop.
// Otherwise the restart becomes the end, and the 5 that stopPlayInt(true) did not set is set here.
bool SVGPlayer::restartOrEnd()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_bThreadLess)
        return true;
    if (m_eState == Running)
        return true;
    m_iPlayState = 5;
    m_cond.notify_all();
    return false;
}

namespace {
// Whole content, without waiting for a download in progress.
constexpr ResAc::GetType kWatchGet = static_cast<ResAc::GetType>(2);
// A watched source that failed is fetched again at least this often (the shortest wait of the
// cache's error schedule, which decides whether a fetch goes to the server), whatever its
// accessor says.
constexpr auto kSourceRetry = std::chrono::seconds(10);
} // namespace

// Returns the first watched source that changed, or null; a second one further down is found on a
// later call. An exception ends the scan, so the sources after the one that threw are not asked in
// this frame either.
std::shared_ptr<ResAc> SVGPlayer::pollWatched()
{
    std::lock_guard<std::mutex> g(m_watchMutex);
    ++m_iWatchCounter;
    std::shared_ptr<ResAc> changed;
    svg::UTCClockValue t = m_pRender->utcTime();
    try {
        for (const auto& res : m_watchList) {
            res->setResourceTime(t);
            // Asked on the player thread every frame: a source whose download still runs (a
            // server that trickles) counts as unchanged until it is whole, rather than holding
            // the frame until then (what the default get type waits for).
            if (res->hasChanged(kWatchGet, 0)) {
                changed = res;
                break;
            }
        }
    } catch (const std::exception&) {
        // A source that cannot be asked counts as unchanged this frame.
    }
    --m_iWatchCounter;
    return changed;
}

// Tells whether a changed or failed source has now been fetched whole. The probe carries the fetch
// across frames: while there is one, the list is not polled and each call only asks how far it is,
// so drawing goes on.
bool SVGPlayer::watchedSourceReady()
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_pSourceProbe) {
        std::shared_ptr<ResAc> changed = pollWatched();
        // The wait counts from the start of the last probe: after one begun at 100 s, a failed
        // source is tried again from 110 s on. A reported change does not wait.
        if (!changed && now - m_tSourceProbe >= kSourceRetry) {
            // Only a source that failed: a watched file that opened (a schedule's index) is
            // opened again when it changes, not on a period.
            std::lock_guard<std::mutex> g(m_watchMutex);
            for (const auto& res : m_watchList)
                if (res->hasError()) {
                    changed = res;
                    break;
                }
        }
        if (!changed)
            return false;
        m_tSourceProbe = now;
        const URI uri = changed->effectiveURI();
        m_pSourceProbe =
            std::make_unique<ContentProbe>(m_pFactory, uri, ContentProbe::documentOptions(uri), m_pRender->utcTime());
    }
    switch (m_pSourceProbe->poll()) {
    case ContentProbe::Fetching:
        return false;
    case ContentProbe::Failed:
        m_pSourceProbe.reset();
        return false;
    case ContentProbe::Whole:
        break;
    }
    QOVLOG_WARN(pAppLogger, "Content %s has changed, leaving safe mode", m_pSourceProbe->uri().toUserString().c_str());
    m_pSourceProbe.reset();
    return true;
}

// Returns true to be called again for a restart and false when play is over; each way out passes
// through stopPlayInt.
bool SVGPlayer::renderLoop()
{
    if (!startPlayInt()) {
        stopPlayInt(false);
        return false;
    }
    PlayMode lastMode;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        lastMode = m_ePlayMode;
        if (lastMode == PlayFast)
            m_pRender->m_bFastMode = true;
        m_pRender->setPauseMode(lastMode == PlayPaused);
        // In real-time play a page's browser never holds the frame loop.
        svg::WebKit::ms_bPlayerWaits = lastMode == PlayFast || !m_oConfig.render.hurryUp;
        // Nor does a video too heavy to decode: its late pictures are dropped instead.
        svg::ListVideoDecoder::ms_bRenderWaits = lastMode == PlayFast || !m_oConfig.render.hurryUp;
    }
    if (m_oConfig.safeMode)
        m_pRender->startSafemodeOverlay();
    if (!m_oConfig.overlay.isEmpty())
        m_pRender->startAlertOverlay(svg::UTCClockValue::now(), m_oConfig.overlay);
    // A restart asked for while starting is carried out at once.
    auto restart = [this] {
        m_pRender->flushAll(svg::ticks(0));
        m_pRender->stopAlertOverlay();
        stopPlayInt(true);
        return restartOrEnd();
    };
    auto end = [this] {
        m_pRender->flushAll(svg::ticks(0));
        m_pRender->stopAlertOverlay();
        stopPlayInt(false);
        return false;
    };
    if (cancelPendingRestartActions())
        return restart();

    bool reloaded = false;
    bool resume = false;
    int inputCounter = 0;
    bool first = true;
    // Document time played by the source before it was last reopened: the play time (-dur)
    // counts across reopens of the same source, since each open starts its document at 0
    // (content that keeps changing would otherwise play forever). A schedule switch to another
    // source starts it over.
    int64_t playedBefore = 0;
    // The play time (-dur) is over: the time played, or, with 0, the document finished.
    auto playTimeOver = [&] {
        // An unresolved duration never ends play. With 60 s, and earlier opens that played 25 s
        // and 20 s, playedBefore is 45 s and play ends once the current document reaches 15 s.
        if (!m_oConfig.dur.isResolved())
            return false;
        const svg::ticks d = m_oConfig.dur.ticks;
        return (d.count() == 0 && m_pRender->isDocumentFinished()) ||
               (d.count() > 0 && svg::ticks(playedBefore) + m_pRender->documentTime() >= d);
    };
    auto stopAtPlayTime = [&] {
        QOVLOG_INFO(pAppLogger, "End fo playing time. Stopping");
        m_pRender->flushAll(svg::ticks(0));
        // nanosleep writes back the time left, so a signal does not shorten this one-second pause.
        timespec left{1, 0};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        return end();
    };
    auto reopen = [&] {
        // Read before openSource, after which documentTime belongs to the new document.
        playedBefore += m_pRender->documentTime().count();
        m_oCurrentSource = openSource(m_oConfig, true);
    };
    for (;;) {
        // 1. input
        if (m_pInput) {
            m_pInput->pushEvents(m_pRender.get());
            // reloaded still holds the previous pass's value here, since it is cleared only after
            // the requests of step 7.
            if (reloaded && !first && m_pInput->hasKeyboard()) {
                QOVLOG_DEBUG(gs_pEventLogger, "Posting focus in after document reload");
                m_pRender->postUIEvent(svg::EventTrigger::focusIn(svg::UTCClockValue::now()));
            }
            if (++inputCounter >= 100) {
                m_pInput->rescan();
                inputCounter = 0;
            }
        }
        // 2. frame
        SwapChain* chain = m_pDisplay ? m_pDisplay->getSwapChain() : nullptr;
        bool alive = chain && chain->isAlive();
        bool needReload = false;
        if (alive)
            alive = m_pRender->renderBuffer(needReload);
        // 3.
        if (resume)
            m_pRender->setPauseMode(false);
        bool skipToStop = false;
        // 4. reload
        if (needReload) {
            // A document played until it finishes ends there rather than starting again.
            if (playTimeOver())
                return stopAtPlayTime();
            if (m_pRender->reload(false) < 0)
                reopen();
            reloaded = true;
            resume = false;
            // Skips the rest of the pass, the pause handling included, so the reloaded document is
            // drawn first; a stop request is still honoured below.
            skipToStop = true;
        }
        if (!skipToStop) {
            // 5. rendering error
            if (!alive) {
                QOVLOG_ERROR(pAppLogger, "Player stopping because of rendering error");
                return end();
            }
            // 6. multi-output layout, on the first pass and after a reload
            if (first || reloaded) {
                std::map<uint32_t, svg::ContentOutput> layout = m_pRender->multiOutputConfig();
                if (layout != m_oConfig.contentOutputs) {
                    QOVLOG_INFO(pAppLogger, "Multioutput configuration in content changed, reconfiguring outputs");
                    if (layout.empty())
                        QOVLOG_INFO(pAppLogger, "New configuration: none");
                    else
                        QOVLOG_INFO(pAppLogger, "New configuration:");
                    static const char* const kNames[] = {"horizontal", "rotateRight", "rotate180",
                                                         "rotateLeft", "flipVert",    "flipHor"};
                    for (const auto& [n, o] : layout)
                        QOVLOG_INFO(pAppLogger, "    HDMI%u: x=%d y=%d w=%d h=%d o=%s", n, o.left, o.top,
                                    o.right - o.left, o.bottom - o.top,
                                    o.orientation >= 0 && o.orientation < 6 ? kNames[o.orientation] : "horizontal");
                    // Stored before the restart, or the next session would find the same
                    // difference on its first pass and restart without end.
                    m_oConfig.contentOutputs = layout;
                    return restart();
                }
            }
            // 7. requests
            bool restartAsked = false;
            // The queue is emptied before restarting, so several requests cost one restart. A
            // request posted from within apply is taken in this same loop.
            while (std::unique_ptr<Action> a = getAction()) {
                a->apply(*this);
                if (!restartAsked && a->shouldRestart())
                    restartAsked = true;
            }
            if (restartAsked)
                return restart();
            // 8. schedule switch: on the first frame of the switch's second, so that screens
            // side by side change together (an event's start is active from that second on).
            reloaded = false;
            int64_t nowSec = scheduleNow();
            // -1 means that no switch is planned. The test is <= because a slow frame can pass
            // over the exact second.
            if (m_iNextScheduleSwitch != -1 && m_iNextScheduleSwitch <= nowSec) {
                m_pRender->flushAll(svg::ticks(0));
                // Another source: its play time starts over, as a new run's would.
                playedBefore = 0;
                m_oCurrentSource = openSource(m_oConfig, true);
                reloaded = alive;
            }
            // 9. watched content. Outside safe mode a source that came back is opened once it is
            // whole, so that what shows meanwhile (the built-in page) keeps being drawn.
            if (!m_oConfig.safeMode) {
                if (watchedSourceReady()) {
                    m_pRender->flushAll(svg::ticks(0));
                    reopen();
                    reloaded = true;
                }
            } else if (std::shared_ptr<ResAc> changed = pollWatched()) {
                // Safe mode goes without the probe: the source is reopened as soon as it reports a
                // change.
                if (m_oConfig.safeMode)
                    clearSafeMode();
                QOVLOG_WARN(pAppLogger, "Content %s has changed, %s", changed->getURIUserStr().c_str(),
                            m_oConfig.safeMode ? "still in safe mode" : "leaving safe mode");
                m_pRender->flushAll(svg::ticks(0));
                reopen();
                reloaded = true;
            }
            // 10. lost display
            if (!chain || !chain->isAlive()) {
                // Only a chain that died during this pass gets here, as one dead at its start
                // ended play in step 5. The display is configured again with its last arguments,
                // and play ends if that brings no live chain. If the thread was already asked to
                // stop, this is left out and step 13 ends play.
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_eState == Running || m_bThreadLess) {
                    m_pRender->flushAll(svg::ticks(0));
                    m_pRender->displayReset = true;
                    bool changed = false;
                    const DisplayArgs& d = m_lastDisplayArgs;
                    if (m_pDisplay &&
                        m_pDisplay->configure(m_pDisplay->width, m_pDisplay->height, d.output, d.audioLayout,
                                              d.volume, d.mode, d.info, changed) &&
                        changed) {
                        reopen();
                        reloaded = true;
                    }
                    chain = m_pDisplay ? m_pDisplay->getSwapChain() : nullptr;
                    if (!chain || !chain->isAlive()) {
                        QOVLOG_INFO(pAppLogger, "Player stopping because of Display");
                        // end goes through stopPlayInt, which locks m_mutex itself and would
                        // deadlock otherwise.
                        lock.unlock();
                        return end();
                    }
                }
            }
            // 11. play time
            if (playTimeOver())
                return stopAtPlayTime();
            // 12. render log
            if (m_oConfig.render.primaryConfig) {
                std::vector<svg::RenderLogEntry> scratch;
                readRenderLog(scratch);
            }
        }
        first = false;
        // 13. pause and stop
        bool threadLess;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            threadLess = m_bThreadLess;
            if (!threadLess && !skipToStop) {
                if (lastMode != PlayPaused) {
                    lastMode = m_ePlayMode;
                    // Going from play to pause does not wait yet: the next pass still draws a
                    // frame, and the wait comes at its end.
                    if (lastMode == PlayPaused) {
                        m_pRender->refresh();
                        m_pRender->setPauseMode(true);
                    }
                    resume = false;
                } else {
                    // A stop already asked for skips the wait. There is no predicate, so a
                    // spurious wake-up costs one extra pass and the mode is read again.
                    if (m_eState == Running)
                        m_cond.wait(lock);
                    lastMode = m_ePlayMode;
                    if (lastMode == PlayPaused) {
                        m_pRender->refresh();
                        resume = false;
                    } else {
                        // Pause mode is lifted in step 3 of the next pass, after its frame has
                        // been rendered.
                        resume = true;
                    }
                }
            }
        }
        if (!threadLess) {
            bool stopAsked;
            {
                std::lock_guard<std::mutex> g(m_mutex);
                stopAsked = m_eState != Running;
            }
            if (stopAsked) {
                // Step 3 will not run again, so a pause just ended is passed on to the renderer
                // here.
                if (resume)
                    m_pRender->setPauseMode(false);
                return end();
            }
        }
    }
}
