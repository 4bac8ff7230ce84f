// SVGPlayer: the playback controller. Owns the renderer and the input source, keeps its own copy
// of the configuration, chooses and opens what plays (configured sources, a JSON schedule, the
// fallback document) and runs the render loop on its own thread, applying queued requests.
// postAction, play, pause, refresh and moveTo may come from any thread; the rest runs on the
// player thread (the constructor on the creating thread).
#pragma once

#include "device/svglib/smil/UTCClockValue.h"

#include "device/resac/logs/RenderLogEntry.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/QOVThread.h"
#include "utils/URI.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ContentProbe;
class InputEventSource;
class JSON;
class ResAc;
class ResourceFactory;
class SVGDisplay;
class RenderControl;
namespace svg {
class FontDB;
struct AlignedFree;
} // namespace svg

// g_qwMonotonicToRealTimeOffsetNs (UTCClockValue.h) is written by updateMonoToReal only.

namespace svg {
class AsyncAudioPlayer;
} // namespace svg

class SVGPlayer : public QOVThread {
public:
    class Action {
    public:
        virtual ~Action();
        virtual void apply(SVGPlayer& player);
        virtual void cancel();
        virtual bool shouldRestart();
    };

    class ReloadConf : public Action {
    public:
        explicit ReloadConf(std::function<void(bool)> done = {}) : callback(std::move(done)) {}
        void apply(SVGPlayer& player) override;
        void cancel() override;
        std::function<void(bool)> callback;
    };

    class RequestSnapshot : public Action {
    public:
        // success, width, height, the written file name
        using Callback = std::function<void(bool, int, int, const std::string&)>;
        explicit RequestSnapshot(const std::string& fileName);
        ~RequestSnapshot() override;
        void apply(SVGPlayer& player) override;
        void cancel() override;
        Callback callback;
        GTask* task = nullptr;
        std::string fileName;
    };

    class Hotplug : public Action {
    public:
        bool shouldRestart() override { return true; }
    };

    enum ConfigureOp : int32_t { ConfigureReopened = 0, ConfigureReconfigure = 1 };

    // One occurrence of a schedule event.
    struct ScheduledItem {
        std::string uri;
        int64_t begin = 0; // epoch seconds (UTC)
        int64_t end = -1;  // exclusive; -1 unbounded
        bool powerOff = false;
    };

    // Hooks of the renderer subsystem: how the controller makes its renderer and input source
    // when the constructor is given none.
    static std::unique_ptr<RenderControl> (*ms_pfnNewRender)(svg::FontDB* fonts, const SVGRenderConfig& config,
                                                         ResourceFactory* factory);
    static std::unique_ptr<InputEventSource> (*ms_pfnNewInputSource)();
    // The wall clock schedules are evaluated on, in UTC epoch seconds; null: the system clock.
    static int64_t (*ms_pfnScheduleClock)();
    // The schedule clock's time now.
    static int64_t scheduleNow();

    // Reference-counted engine start-up and shut-down (XML helpers, engine, calendar helpers,
    // configuration names). Main thread.
    static void init(bool flag);
    static void fini();
    static uint32_t ms_iNbInit;
    // The display's multi-output mode, copied after each start of the display.
    static svg::MultiOutputMode ms_eMultiOutputMode;

    // factory may be null (the controller then makes and owns one); render and input may be
    // null (made through the hooks). Copies `config` into its own copy.
    SVGPlayer(svg::FontDB* fonts, SVGDisplay* display, SVGPlayerConfig& config, ResourceFactory* factory,
              std::unique_ptr<RenderControl> render = nullptr, std::unique_ptr<InputEventSource> input = nullptr);
    ~SVGPlayer() override;

    // Threaded: waits until the thread has opened its first source (a bounded wait for content
    // that is not there yet included), calling whileWaiting (when given) every
    // kStartWaitSliceMs meanwhile, so that the caller can still hear a stop request.
    bool startPlay(PlayMode mode, bool threaded, const std::function<void()>& whileWaiting = nullptr);
    static constexpr int kStartWaitSliceMs = 100;
    bool stopPlay(); // never throws

    void play(PlayMode mode);
    void pause();
    void refresh();
    void moveTo(int64_t nanoseconds);
    void updateDim(int width, int height, int x, int y, AspectRatio ratio, const SVGPlayerConfig& config);
    // Forwards to the renderer with false as the fifth value.
    void enableNetworkAPI(bool on, int port, const std::string& a, const std::string& b);
    // Moves the pending render-log entries of the renderer, the display and the factory into out.
    void readRenderLog(std::vector<svg::RenderLogEntry>& out);
    svg::ticks displayTime();

    // Takes ownership. Does not wake a paused loop.
    void postAction(std::unique_ptr<Action> action);
    std::unique_ptr<Action> getAction();
    bool cancelPendingRestartActions();
    bool isRestartActionPending();
    gboolean hotplugTimeout();
    // A colour description the renderer met while opening; posts a restart when the output must
    // change between SDR and wide gamut.
    void updateStaticHDRParams(const svg::DisplayInfo& info, bool wideGamut);

    static bool updateMonoToReal();
    gboolean monoTimeout();

    // One frame's look at the watched sources: the first accessor that reports a change, or null.
    std::shared_ptr<ResAc> pollWatched();
    // One frame's look at a watched source that came back: true once it has been fetched whole
    // beside what shows (the sources are then chosen again). The fetch starts when a watched
    // accessor reports a change, or on the retry period while sources are watched; a fetch that
    // fails or has not finished leaves what shows on screen. Player thread.
    bool watchedSourceReady();

    // Source selection and reconfiguration.
    const URI& openSource(const SVGPlayerConfig& config, bool fallback);
    bool tryOpenFile(const URI& uri);
    int configure(const SVGPlayerConfig& config, ConfigureOp op);
    bool reloadConf();
    void clearSafeMode();
    // What start-up does to a fresh configuration before and after loading it (defaults that no
    // file sets, command-line overrides); reloads make their fresh value the same way.
    void setConfigPreparation(std::function<void(SVGPlayerConfig&)> beforeLoad,
                              std::function<void(SVGPlayerConfig&)> afterLoad);

    // Schedules.
    std::string findScheduleFile();
    bool openScheduleFile(const std::string& link);
    std::vector<ScheduledItem> findActive(const JSON* root);
    void checkEventDays(std::vector<ScheduledItem>& active, const ScheduledItem& item, bool allDay,
                        const std::string& startTime, double duration, int64_t day, int64_t now);
    // False when the start time cannot be read (the occurrence is then left out).
    bool fixEventDate(ScheduledItem& item, bool allDay, const std::string& startTime, double duration, int64_t day);

    // Read access for tests and the API.
    const SVGPlayerConfig& config() const { return m_oConfig; }
    SVGPlayerConfig& mutableConfig() { return m_oConfig; }
    const URI& currentSource() const { return m_oCurrentSource; }
    int32_t playState();
    int64_t nextScheduleSwitch() const { return m_iNextScheduleSwitch; }
    size_t watchCount();
    RenderControl* render() const { return m_pRender.get(); }
    // The background audio player of the opened source (made by each openSource); null before.
    svg::AsyncAudioPlayer* asyncAudioPlayer() const { return m_pAsyncAudioPlayer.get(); }
    ResourceFactory* factory() const { return m_pFactory; }
    // The folder snapshot names must resolve into: the directory of screenshotPath, else the
    // initial directory.
    std::string snapshotFolder() const;
    // The snapshot folder's rule applied to a name: the absolute, normalised name, or empty when
    // it lies outside the folder.
    std::string confineSnapshotName(const std::string& name) const;

protected:
    void run() override;

private:
    bool renderLoop();
    bool startPlayInt();
    void stopPlayInt(bool restart);
    bool restartOrEnd();
    void lowerSwitch(int64_t t);
    void watch(const URI& uri);
    // Unlinks the background audio player from the runtime root and ends it.
    void dropAsyncAudioPlayer();
    // The background playlist of a document at "/index.svg": "/index.m3u8" beside it.
    void playBackgroundPlaylist();

    int64_t m_iNextScheduleSwitch = -1;
    ResourceFactory* m_pFactory = nullptr;
    bool m_bOwnsFactory = false;
    std::unique_ptr<ResourceFactory> m_pOwnedFactory;
    std::unique_ptr<RenderControl> m_pRender;
    std::unique_ptr<svg::AsyncAudioPlayer> m_pAsyncAudioPlayer; // goes before the renderer's runtime root
    SVGDisplay* m_pDisplay;
    int32_t m_iPlayState = 0; // guarded by m_mutex
    bool m_bThreadLess = true; // guarded by m_mutex
    SVGPlayerConfig m_oConfig;
    URI m_oCurrentSource;
    URI m_oOpened; // what the last openSource returned
    std::function<void(SVGPlayerConfig&)> m_fnBeforeLoad;
    std::function<void(SVGPlayerConfig&)> m_fnAfterLoad;
    std::mutex m_watchMutex; // guards m_watchList and m_iWatchCounter
    int32_t m_iWatchCounter = 0;
    std::list<std::shared_ptr<ResAc>> m_watchList;
    std::unique_ptr<ContentProbe> m_pSourceProbe;           // player thread only
    std::chrono::steady_clock::time_point m_tSourceProbe{}; // when the last one started
    PlayMode m_ePlayMode = PlayNormal; // guarded by m_mutex
    std::mutex m_actionMutex; // guards m_actions
    std::vector<std::unique_ptr<Action>> m_actions;
    GSourceRef m_clockTimer;
    std::unique_ptr<InputEventSource> m_pInput;
    // The arguments of the last display configure, for reviving a lost swap chain.
    struct DisplayArgs {
        int width = 0, height = 0;
        bool output = true;
        uint64_t audioLayout = 3;
        double volume = 0.01;
        svg::RenderingMode mode = svg::sRGB;
        svg::DisplayInfo info;
        bool set = false;
    } m_lastDisplayArgs;
};

// Encodes captured pixels on GLib's worker pool; the completion runs on the task's main context.
void compressScreenshotAsync(GTask* task, int codec, int quality, svg::SurfaceType type, int width, int height,
                             int bitsPerComponent, int transfer, int primaries,
                             std::unique_ptr<void, svg::AlignedFree>&& pixels, uint64_t rowBytes,
                             std::function<void(std::unique_ptr<unsigned char[]>&&, unsigned long, int, int, int,
                                                const std::string&)>
                                 done);
void compress_screenshot_cb(GObject* source, GAsyncResult* result, gpointer data);

// Writes a picture to "<name>.tmp" (created exclusively, never through a link, mode 0640) and
// renames it to the name only when every byte was written and the file closed cleanly; a
// failure removes the temporary, logs and returns false, and the previous file stays.
bool writeScreenshotFile(const std::string& name, const unsigned char* data, unsigned long size);
