// Source selection, reconfiguration, configuration reload and safe mode of the controller.
#include "device/svgrender/SVGPlayer.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/RenderControl.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChain.h"
#include "device/svgrender/internal/ContentProbe.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/AsyncAudioPlayer.h"
#include "device/svglib/style/ColorSpec.h"
#include "utils/AppPaths.h"

#include <exception>
#include <new>

namespace {

// A marker rather than a document: openSource() compares each source with this text and loads the
// schedule file in its place.
const char* const kInterfaceSource = "qov://interface/index.svg";

// Scope guard for the watch counter: raised while the list is walked or changed.
class WatchScope {
public:
    // The lock is taken in the initialiser list, before the counter is raised. On the way out the
    // destructor body lowers the counter first and the lock member is released after it, so the
    // counter changes only under the mutex.
    WatchScope(std::mutex& m, int32_t& counter) : m_lock(m), m_counter(counter) { ++m_counter; }
    ~WatchScope() { --m_counter; }

private:
    std::lock_guard<std::mutex> m_lock;
    int32_t& m_counter;
};

} // namespace

// Starts a background fetch of a source that is not being played and keeps its resource in the
// watch list. It locks m_watchMutex itself, so it must not be called while a WatchScope is open on
// the same thread.
void SVGPlayer::watch(const URI& uri)
{
    try {
        WatchScope scope(m_watchMutex, m_iWatchCounter);
        ResAcPtr res = m_pFactory->newResAc(uri, URI(), -1, ResourceOptions());
        m_watchList.push_back(res);
        res->get(ResAc::GET_BACKGROUND);
        res->close();
    } catch (const std::exception&) {
        // The source is then simply not watched.
    }
}

// Tries the sources in the order of their keys and stops at the first that opens. The result
// refers to m_oOpened, which the next call overwrites, and is empty if nothing opened or the
// render lock was not obtained.
const URI& SVGPlayer::openSource(const SVGPlayerConfig& configIn, bool fallback)
{
    static const URI kEmpty;
    if (!m_pRender->mlock())
        return kEmpty;
    // The configuration may be the own copy, which a source's open may change (HDR parameters).
    const SVGPlayerConfig config = configIn;
    // Stays false until a source, or the fallback, has been dealt with; both ways out below set it
    // again before unlocking.
    m_pRender->sourceReady = false;
    {
        // The inner block ends the scope early, because watch() and tryOpenFile() lock the same
        // non-recursive mutex further down.
        WatchScope scope(m_watchMutex, m_iWatchCounter);
        m_watchList.clear();
    }
    m_pSourceProbe.reset();
    // A background audio player per source, on the display's sound output; with audio power
    // saving it falls silent while the runtime root's audio is off.
    dropAsyncAudioPlayer();
    {
        svg::TopLevel* root = m_pRender->runtimeRoot();
        // The flag is passed only if audio power saving is on and there is a runtime root. With
        // null the new player has no flag to follow.
        const std::atomic<bool>* enable = config.render.audioPowerSave && root ? root->audioEnabledFlag() : nullptr;
        m_pAsyncAudioPlayer = std::make_unique<svg::AsyncAudioPlayer>(
            m_pFactory, m_pDisplay ? m_pDisplay->audioContext.get() : nullptr, enable);
        if (root)
            root->setAsyncAudioPlayer(m_pAsyncAudioPlayer.get());
    }
    m_pRender->setConfig(config.render, m_pDisplay ? m_pDisplay->variableFPS() : false);
    if (m_oConfig.safeMode)
        QOVLOG_WARN(pAppLogger, "Safe mode enabled");
    const URI* won = nullptr;
    // The map is ordered, so the lowest key is tried first. Empty entries are passed over and do
    // not count as failures.
    for (const auto& [key, uri] : config.sources) {
        if (uri.isEmpty())
            continue;
        // The schedule's path is looked up on each call, so a schedule file that appears later is
        // found at the next opening.
        if (uri.toString() == kInterfaceSource) {
            std::string path = findScheduleFile();
            if (m_oConfig.safeMode) {
                QOVLOG_INFO(pAppLogger, "Safe mode: schedule is not loaded, but watched");
                if (!path.empty())
                    watch(URI::fromString(path));
                // Safe mode goes on through the whole list without opening anything, since
                // tryOpenFile() refuses too. What is shown in the end is the fallback.
                continue;
            }
            if (!path.empty() && openScheduleFile(path)) {
                won = &uri;
                break;
            }
            // A schedule that is absent or does not open is not an error; the next source gets its
            // turn.
            continue;
        }
        if (tryOpenFile(uri)) {
            won = &uri;
            break;
        }
    }
    if (won) {
        // For a schedule this records the marker URI, not the path of the file, so it compares
        // equal to the configured source in configure().
        m_oOpened = *won;
        playBackgroundPlaylist();
        m_pRender->sourceReady = true;
        m_pRender->munlock();
        return m_oOpened;
    }
    // The logo from the share directory comes first. If none is configured or it does not open,
    // the built-in document is used, which needs no file.
    if (fallback) {
        bool logo = false;
        if (!config.logoDir.empty())
            logo = m_pRender->openURI(URI::fromFileName(qovShareDir() + config.logoDir + "/logo.svg"), this) >= 0;
        if (!logo)
            m_pRender->openURI(URI::fromData(SVGPlayerConfig::ms_strNoLogo, "image/svg+xml"), this);
    }
    // The flag also goes up when no source opened, as the search is over either way. The empty
    // return value tells the caller the difference.
    m_pRender->sourceReady = true;
    m_pRender->munlock();
    m_oOpened = URI();
    return m_oOpened;
}

// The root holds a plain pointer to the player, so it is detached before the player is destroyed.
// Calling this without a player does nothing.
void SVGPlayer::dropAsyncAudioPlayer()
{
    if (!m_pAsyncAudioPlayer)
        return;
    if (svg::TopLevel* root = m_pRender ? m_pRender->runtimeRoot() : nullptr)
        root->setAsyncAudioPlayer(nullptr);
    m_pAsyncAudioPlayer.reset();
}

// Looks for a playlist beside a document at the top of its origin: /index.svg?a=1 leads to
// /index.m3u8 on the same origin, without the query. A document such as /menu/index.svg gets none.
void SVGPlayer::playBackgroundPlaylist()
{
    if (!m_pAsyncAudioPlayer || m_pRender->openedWrappedMedia())
        return;
    const URI document = m_pRender->currentDocumentURI();
    if (document.isEmpty() || document.getPath() != URI::Path::fromEscapedURIPath("/index.svg"))
        return;
    try {
        URI playlist = document;
        playlist.setPath(URI::Path::fromEscapedURIPath("/index.m3u8"));
        playlist.setQuery(std::string());
        playlist.setFragment(std::string());
        ResAcPtr res = m_pFactory->newResAc(playlist, URI(), -1, ResourceOptions());
        // Many documents may have no such playlist, so a failed lookup is kept out of the log.
        res->setLogErrors(false);
        // The playlist is fetched here first to see whether it exists; the player is set up only
        // if that succeeds.
        if (!res->get(ResAc::GET_DEFAULT))
            return;
        m_pAsyncAudioPlayer->setRepeat(true);
        m_pAsyncAudioPlayer->setShuffle(false);
        m_pAsyncAudioPlayer->setPlaylistM3U(playlist, URI(), -1);
        m_pAsyncAudioPlayer->play(svg::UTCClockValue(int64_t(0)));
    } catch (const std::exception&) {
        // No background playlist: the document plays without one.
    }
}

// True means the document is now open. False tells openSource() to go on to the next source,
// whether the cause was safe mode, a failed open or a lack of memory.
bool SVGPlayer::tryOpenFile(const URI& uri)
{
    if (m_oConfig.safeMode) {
        QOVLOG_INFO(pAppLogger, "Safe mode: '%s' is not loaded, but watched", uri.toUserString().c_str());
        watch(uri);
        return false;
    }
    // Starts as a failure, so that a bad_alloc caught below takes the same path as a negative
    // result.
    int opened = -1;
    try {
        opened = m_pRender->openURI(uri, this);
    } catch (const std::bad_alloc&) {
        // A document that needs more memory than there is fails as that source.
        QOVLOG_ERROR(pAppLogger, "Couln't open '%s': it needs more memory than there is", uri.toUserString().c_str());
    }
    if (opened >= 0)
        return true;
    QOVLOG_WARN(pAppLogger, "Couln't open '%s', trying next source", uri.toUserString().c_str());
    // The resource of the failed attempt goes into the watch list too, but only for the primary
    // configuration.
    if (m_oConfig.render.primaryConfig && m_pRender->lastResAc) {
        WatchScope scope(m_watchMutex, m_iWatchCounter);
        m_watchList.push_back(m_pRender->lastResAc);
    }
    return false;
}

// Returns -1 if the render lock or the display refuses, 1 if something changed and 0 otherwise.
// Sources are compared and opened first, then the display is set up, and m_oConfig is replaced
// only if the display accepted.
int SVGPlayer::configure(const SVGPlayerConfig& configIn, ConfigureOp op)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A private copy: the given configuration may be the own copy, which this overwrites.
    const SVGPlayerConfig config = configIn;
    // Documents of the configured sources' origins may use the device's own resources from
    // their scripts; no other setting adds origins.
    if (!config.sources.empty()) {
        std::vector<URI::Origin> origins;
        for (const auto& source : config.sources)
            origins.push_back(source.second.getOrigin());
        svg::TopLevel::setTrustedOrigins(origins);
    }
    int32_t state = m_iPlayState;
    // openSource() takes the render lock again while it is held here, so the lock has to nest;
    // each mlock() needs its own munlock().
    if (!m_pRender->mlock())
        return -1;
    // Documents opened below are parsed in the new configuration's colour mode (colours are
    // stored as that mode draws them); a configuration that is not applied puts the old one back.
    svg::ColorSpec::setRenderingMode(static_cast<svg::RenderingMode>(config.colorSpace), config.displayInfo.hdrMode,
                                     config.displayInfo.diffuseWhite);
    if (state == 2 && !config.sources.empty()) {
        // The sizes are compared before the loop. With equal sizes the second iterator cannot run
        // past its end, and unequal ones keep the loop from starting.
        bool same = op == ConfigureReconfigure && config.sources.size() == m_oConfig.sources.size();
        for (auto a = config.sources.begin(), b = m_oConfig.sources.cbegin(); same && a != config.sources.end();
             ++a, ++b)
            same = a->first == b->first && a->second == b->second;
        // With several sources, an unchanged list is not enough: the first one must also be
        // playing. If the list is A, B and B is running because A failed, the list is tried again
        // from A.
        if (same && config.sources.size() > 1)
            same = config.sources.begin()->second == m_oCurrentSource;
        if (!same) {
            m_oCurrentSource = openSource(config, true);
            // Remembered for the end of the display setup, where the HTML engine is passed on only
            // for a reopened source.
            op = ConfigureReopened;
        }
    }
    m_pRender->munlock();

    int result = 0;
    int x = 0, y = 0;
    // The configured size is only a starting point: with a display, it is replaced below by what
    // the display reports.
    int width = static_cast<int>(config.width), height = static_cast<int>(config.height);
    AspectRatio ratio = AspectOther;
    if (m_pDisplay) {
        bool changed = false;
        const auto mode = static_cast<svg::RenderingMode>(config.colorSpace);
        // Keeps the arguments of the latest attempt, stored before the call and so also for one
        // that fails. The volume is a percentage: 50 becomes 0.5.
        m_lastDisplayArgs = {static_cast<int>(config.width),
                             static_cast<int>(config.height),
                             config.render.outputEnabled,
                             config.render.audioLayout,
                             config.render.volume * 0.01,
                             mode,
                             config.displayInfo,
                             true};
        if (m_pDisplay->configure(config.width, config.height, config.render.outputEnabled, config.render.audioLayout,
                                  config.render.volume * 0.01, mode, config.displayInfo, changed)) {
            m_pDisplay->configureContentOutputs(config.contentOutputs);
            result = changed ? 1 : 0;
        } else {
            result = -1;
        }
        // Size, offset and aspect ratio are read back from the display, since they may differ from
        // the request. This also happens after a failed attempt, so the renderer follows the
        // display as it stands.
        x = m_pDisplay->region.x0;
        y = m_pDisplay->region.y0;
        width = static_cast<int>(m_pDisplay->width);
        height = static_cast<int>(m_pDisplay->height);
        ratio = m_pDisplay->aspectRatio;
        m_pRender->setSwapChain(m_pDisplay->getSwapChain());
    }
    updateDim(width, height, x, y, ratio, config);
    if (op == ConfigureReopened)
        m_pRender->setHTMLEngine(config.render.htmlEngine, config.render.htmlSurfaceSharing);
    svg::ClockValue dur = config.dur;
    // A duration defined by the media cannot serve as a fixed length here, so it is stored as
    // zero.
    if (dur.kind == svg::ClockValue::Media)
        dur = svg::ClockValue(svg::ticks(0));
    if (result != -1) {
        bool keepSources = config.sources.empty();
        std::map<int32_t, URI> kept;
        // The copy has to be taken before m_oConfig is overwritten. A configuration without
        // sources thus changes the settings and leaves the running list in place.
        if (keepSources)
            kept = m_oConfig.sources;
        // A changed audio level counts as a change even if the display reported none, and so leads
        // to the restart below.
        if (m_oConfig.render.audioLevel != config.render.audioLevel)
            result = 1;
        m_oConfig = config;
        if (keepSources)
            m_oConfig.sources = std::move(kept);
        // The values in force replace the requested ones, so later readers of m_oConfig see the
        // real size.
        m_oConfig.width = static_cast<uint32_t>(width);
        m_oConfig.height = static_cast<uint32_t>(height);
        m_oConfig.aspectRatio = ratio;
        m_oConfig.dur = dur;
        if (state == 2 && result == 1) {
            QOVLOG_DEBUG(pAppLogger, "Config changed: restarting");
            // Opens from m_oConfig and not from the argument, as only the former holds the kept
            // sources when the argument came without any.
            m_oCurrentSource = openSource(m_oConfig, true);
        }
    }
    if (result == -1)
        svg::ColorSpec::setRenderingMode(static_cast<svg::RenderingMode>(m_oConfig.colorSpace),
                                         m_oConfig.displayInfo.hdrMode, m_oConfig.displayInfo.diffuseWhite);
    // A paused player thread may be waiting on the condition and would otherwise not notice the
    // new configuration. Threadless operation has nobody to wake.
    if (m_ePlayMode == PlayPaused && !m_bThreadLess)
        m_cond.notify_all();
    return result;
}

// Sets the two hooks of reloadConf(). The first replaces its default preparation entirely; the
// second runs only after the file has loaded and before the result is applied. Either may be
// empty.
void SVGPlayer::setConfigPreparation(std::function<void(SVGPlayerConfig&)> beforeLoad,
                                     std::function<void(SVGPlayerConfig&)> afterLoad)
{
    m_fnBeforeLoad = std::move(beforeLoad);
    m_fnAfterLoad = std::move(afterLoad);
}

// Loads the configuration into a separate value and applies it through configure(). True means it
// was applied; after a failed load m_oConfig is unchanged.
bool SVGPlayer::reloadConf()
{
    QOVLOG_INFO(pAppLogger, "Configuration file has changed: re-configuring");
    m_pRender->flushAll(svg::ticks(0));
    ResourceFactoryConfig fc;
    fc.init(m_oConfig.configResource);
    // The factory gets its new settings before the load, because the fresh configuration below is
    // built on this factory.
    m_pFactory->setConfig(fc);
    // A fresh value, made as start-up makes it: loading into the running copy would append the
    // capture devices, loggers and streams again and leave a broken file half applied.
    SVGPlayerConfig fresh(m_oConfig.configResource, m_pFactory, m_oConfig.render.primaryConfig);
    // A hook has to set these fields itself if it wants them, since the defaults apply only
    // without one.
    if (m_fnBeforeLoad) {
        m_fnBeforeLoad(fresh);
    } else {
        fresh.render.allowEvents = false;
        fresh.render.allowUSBIOAPI = false;
        fresh.render.background = m_oConfig.render.background;
        fresh.render.rpcSocketPath = m_oConfig.render.rpcSocketPath;
    }
    // These values describe the running player, so they are carried over from it, with or without
    // a hook. They are set before the load.
    fresh.safeMode = m_oConfig.safeMode;
    fresh.logoDir = m_oConfig.logoDir;
    fresh.contentOutputs = m_oConfig.contentOutputs;
    fresh.render.svgDBusAPI = m_oConfig.render.svgDBusAPI;
    fresh.render.sharedVarDBusAPI = m_oConfig.render.sharedVarDBusAPI;
    fresh.setInput(m_oConfig.configURI, m_oConfig.streamingURI, m_oConfig.livePreviewURI);
    if (fresh.loadConfig() != 0) {
        QOVLOG_ERROR(pAppLogger, "Configuration not applied: the running configuration stays");
        return false;
    }
    if (m_fnAfterLoad)
        m_fnAfterLoad(fresh);
    int rc = configure(fresh, ConfigureReconfigure);
    // m_oConfig is the new configuration after a success and the old one after a failure, so this
    // line suits both outcomes.
    svg::ColorSpec::setRenderingMode(static_cast<svg::RenderingMode>(m_oConfig.colorSpace),
                                     m_oConfig.displayInfo.hdrMode, m_oConfig.displayInfo.diffuseWhite);
    // Within configure() the render settings reach the renderer only when a source is opened. This
    // call delivers them when the sources stayed the same.
    m_pRender->setConfig(m_oConfig.render, m_pDisplay ? m_pDisplay->variableFPS() : false);
    if (rc >= 0)
        QOVLOG_INFO(pAppLogger, "Configuration applied");
    return rc >= 0;
}

// Runs the command and waits for it, so the calling thread blocks until it ends. The flag is
// cleared only after a confirmed success; otherwise the player stays in safe mode.
void SVGPlayer::clearSafeMode()
{
    gint status = 0;
    GError* error = nullptr;
    // A successful spawn only means that the command ran. The second check requires that it also
    // ended normally with exit status zero.
    bool ok = g_spawn_command_line_sync("bootcount write 0", nullptr, nullptr, &status, &error) &&
              g_spawn_check_wait_status(status, nullptr);
    if (error)
        g_error_free(error);
    if (ok)
        m_oConfig.safeMode = false;
    else
        QOVLOG_ERROR(pAppLogger, "Failed to reset bootcount and leave safe mode");
}
