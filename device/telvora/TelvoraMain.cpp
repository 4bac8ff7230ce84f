#include "device/telvora/TelvoraMain.h"
#include "device/telvora/internal/CommandLineText.h"

#include "device/svglib/gpu/i915_common.h"

#include "device/resac/cloud/CloudConfig.h"
#include "device/resac/ResAcFile.h"
#include "device/resac/ResourceFactory.h"
#include "device/sharedvar/SharedVarDBusAPI.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/paint/CairoImageConverter.h"
#include "device/svglib/webstorage/SVGDBusAPI.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/web/webrender/WebKitWebRender.h"
#include "device/svgrender/Branding.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/SVGConfig.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/StreamingOutput.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svgrender/RenderControl.h"
#include "device/svgrender/SVGRender.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/telvora/AWSFeedCredentials.h"
#include "device/telvora/MediaCheck.h"
#include "device/telvora/PlayOptions.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/GstHelpers.h"
#include "device/telvora/Previewer.h"
#include "device/telvora/TelvoraDBusAPI.h"
#include "device/telvora/internal/CloudSettings.h"
#include "device/telvora/internal/DisplaySeam.h"
#include "device/telvora/internal/InputSeam.h"
#include "device/telvora/internal/SignalWatch.h"
#include "modeset/DeviceIdentifiers.h"
#include "utils/APRPool.h"
#include "utils/AppPaths.h"
#include "utils/CryptProtect.h"
#include "utils/FatalSigHandler.h"
#include "utils/PidFile.h"
#include "utils/QOVSerial.h"
#include "utils/UserSwitch.h"
#include "utils/qovlogConsole.h"

#include <apr_file_info.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mcheck.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

SVGDisplay* (*g_pfnNewDisplay)(const DisplayRequest& request) = newPlayerDisplay;

namespace {

bool gs_bStopping = false;

// The stock pictures of the runtime root: made, emptied and freed through its hooks; and the
// renderer the playback controller plays through (unless a test gave it another).
void installEngineHooks()
{
    if (!SVGPlayer::ms_pfnNewRender)
        SVGPlayer::ms_pfnNewRender = newSVGRender;
    svg::TopLevel::ms_pfnNewPixbufFactory = [] { return new svg::PixbufFactory(); };
    svg::TopLevel::ms_pfnClearPixbufFactory = [](svg::PixbufFactory* f) { f->clear(); };
    svg::TopLevel::ms_pfnDeletePixbufFactory = [](svg::PixbufFactory* f) { delete f; };
    svg::Pixbuf::ms_pfnMediaAlert = svg::mediaAlert;
    svg::WebKit::ms_pfnCreateWebKitChromium = svg::createWebKitChromium;
    svg::WebKit::ms_pfnCreateWebKitWebRender = svg::createWebKitWebRender;
}

// The debug log of the configuration's debug loggers.
void startDebugLog(const SVGPlayerConfig& config)
{
    if (config.debugLoggers.empty())
        return;
    std::vector<qovlog::LoggerPtr> loggers;
    for (const SVGPlayerConfig::Logger& l : config.debugLoggers)
        if (l.logger)
            loggers.push_back(l.logger);
    std::string why;
    if (!qovlog::attachDebugLog(loggers, why)) {
        QOVLOG_ERROR(SVGConfig::ms_pLogger, "Could not create debug log: %s", why.c_str());
        return;
    }
    for (const SVGPlayerConfig::Logger& l : config.debugLoggers)
        if (l.logger && l.level)
            qovlog::setLevel(l.logger, l.level);
}

void deleteDBusAPI(void* p)
{
    delete static_cast<DBusAPI*>(p);
}

std::vector<DBusAPI*> apiObjects()
{
    return {static_cast<DBusAPI*>(g_pDBusTelvoraAPI.get()), static_cast<DBusAPI*>(g_pDBusSVGAPI.get()),
            static_cast<DBusAPI*>(g_pDBusSharedVarAPI.get()), static_cast<DBusAPI*>(g_pDBusWebRTCAPI.get())};
}

// What exists of the start-up so far, released in reverse order by the teardown.
struct Startup {
    PlayOptions options;
    std::unique_ptr<FatalSigHandler> crash;
    GSourceRef sigInt, sigTerm, sigHup, sigUsr1;
    std::unique_ptr<SignalWatch> otherSignals; // the signals the player gives no meaning
    bool contextPushed = false;
    std::unique_ptr<APRPool> pool;
    URI workDir, configURI, streamingURI, livePreviewURI;
    std::string commandLine;
    bool engineInit = false;
    std::unique_ptr<Branding> branding;
    std::shared_ptr<ResAc> configResource;
    ResourceFactoryConfig resourceConfig, safeResourceConfig;
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<SVGPlayerConfig> config;
    std::unique_ptr<CairoImageConverter> converter;
    FT_Library ft = nullptr;
    std::unique_ptr<svg::FontDB> fonts;
    std::unique_ptr<SVGDisplay> display;
    std::unique_ptr<StreamingOutput> streaming;
    bool iotConnected = false;
    guint ownerId = 0;

    // Teardown from the deletion of the playback controller on (steps 6 to 12); returns status.
    int finish(int status)
    {
        streaming.reset();
        g_pPlayer.reset();
        g_pDBusWebRTCAPI.reset();
        g_pDBusSharedVarAPI.reset();
        g_pDBusSVGAPI.reset();
        g_pDBusTelvoraAPI.reset();
        display.reset();
        // An open still on a worker reads through the factory's accessors.
        svg::stopMediaOpens();
        factory.reset();
        converter.reset();
        config.reset();
        if (engineInit)
            SVGPlayer::fini();
        fonts.reset();
        if (ft)
            FT_Done_FreeType(ft);
        ft = nullptr;
        return finishLogging(status);
    }

    int finishLogging(int status)
    {
        qovlog::fini();
        for (GSourceRef* s : {&sigInt, &sigTerm, &sigHup, &sigUsr1}) {
            if (*s)
                g_source_destroy(s->get());
            s->reset();
        }
        otherSignals.reset();
        g_refMainLoop.reset();
        if (contextPushed)
            g_main_context_pop_thread_default(g_refMainContext.get());
        releaseContext(g_refMainContext);
        configResource.reset();
        branding.reset();
        pool.reset();
        return status;
    }

    // A fatal start-up failure before the configuration exists.
    int fail(const char* text)
    {
        QOVLOG_FATAL(pAppLogger, "%s", text);
        return finish(1);
    }
};

} // namespace

gboolean terminate(gpointer)
{
    if (gs_bStopping)
        return TRUE;
    gs_bStopping = true;
    QOVLOG_WARN(pAppLogger, "SIGINT or SIGTERM received. Stopping player");
    if (g_refMainLoop && g_main_loop_is_running(g_refMainLoop.get()))
        g_main_loop_quit(g_refMainLoop.get());
    qovlog::reset();
    return TRUE;
}

gboolean reload(gpointer)
{
    if (g_pPlayer)
        g_pPlayer->postAction(std::make_unique<SVGPlayer::ReloadConf>());
    return TRUE;
}

gboolean reopenLogs(gpointer)
{
    qovlog::reset();
    return TRUE;
}

void glibToQovLogForwarder(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer)
{
    if (!message) {
        g_return_if_fail_warning(nullptr, "glibToQovLogForwarder", "szMessage");
        return;
    }
    qovlog::Level level = qovlog::Level::Info;
    switch (flags & ~(G_LOG_FLAG_RECURSION | G_LOG_FLAG_FATAL)) {
    case G_LOG_LEVEL_ERROR: level = qovlog::Level::Fatal; break;
    case G_LOG_LEVEL_CRITICAL: level = qovlog::Level::Error; break;
    case G_LOG_LEVEL_WARNING: level = qovlog::Level::Warn; break;
    case G_LOG_LEVEL_INFO: level = qovlog::Level::Debug; break;
    case G_LOG_LEVEL_DEBUG: level = qovlog::Level::Trace; break;
    default: level = qovlog::Level::Info; break;
    }
    if (!qovlog::isEnabled(pAppLogger, level))
        return;
    std::string text = domain && *domain ? strfmt("%s: %s", domain, message) : std::string(message);
    qovlog::safeForcedLog(pAppLogger, level, text, __FILE__, __func__, __LINE__);
}

void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer)
{
    QOVLOG_DEBUG(pAppLogger, "Acquired DBus connection: %s", name);
    // The previous server (a bus acquired again) is released here; exportAll makes the new one.
    if (g_pObjectManagerServer)
        g_dbus_object_manager_server_set_connection(
            static_cast<GDBusObjectManagerServer*>(g_pObjectManagerServer.get()), nullptr);
    g_pObjectManagerServer.reset();
    GDBusObjectManagerServer* server = nullptr;
    DBusAPI::exportAll(connection, &server, apiObjects());
    g_pObjectManagerServer.reset(server, [](void* p) { g_object_unref(p); });
}

void on_name_acquired(GDBusConnection*, const gchar* name, gpointer)
{
    QOVLOG_DEBUG(pAppLogger, "Acquired DBus name: %s", name);
}

void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer)
{
    if (!connection)
        QOVLOG_WARN(pAppLogger, "Could not connect to dbus.");
    else
        QOVLOG_WARN(pAppLogger, "Lost dbus name: %s", name);
}

int telvora_main(int argc, char** argv)
{
    installEngineHooks();
    installInputSource();
    if (argc >= 2 && std::strcmp(argv[1], "-preview") == 0)
        return preview_main(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "-mediacheck") == 0)
        return mediacheck_main(argc - 2, argv + 2);

    Startup s;
    s.options = parsePlayOptions(argc, argv);
    const PlayOptions& o = s.options;
    if (o.usageWanted) {
        printUsage(stdout);
        // The usage text alone does not say what was wrong with the start line: an ignored word
        // (a misspelt option whose values then stand alone, values left off) is named here as
        // it would be in the log had the player started.
        const std::string ignored = ignoredLinesText(o);
        std::fwrite(ignored.data(), 1, ignored.size(), stderr);
        // A malformed value is a failed start: whoever started the player (a service manager, a
        // script) must see it in the status, not a clean exit.
        if (o.malformed.empty()) {
            std::fflush(stderr);
            return 0;
        }
        const std::string why = malformedText(o);
        std::fwrite(why.data(), 1, why.size(), stderr);
        std::fflush(stderr);
        return 1;
    }
    if (o.memoryTrace)
        mtrace();
    if (o.stageGiven)
        gs_strCloudStage = o.stage;

    // 1-2: crash log and console logging.
    s.crash = std::make_unique<FatalSigHandler>("log/telvora-crash.log", "telvora", kReleaseBanner, true);
    if (o.raiseSignals)
        FatalSigHandler::ms_bDoExit = false;
    qovlog::configureBasic(false, false);
    // 3: daemon.
    if (o.daemon) {
        if (daemon(1, 0) != 0) {
            QOVLOG_FATAL(pAppLogger, "failed daemonizing: %s", std::strerror(errno));
            return s.finishLogging(1);
        }
        QOVLOG_INFO(pAppLogger, "successfully daemonized");
    }
    // 4: paths; the device key lives in the initial directory.
    if (!qovInitPaths("telvora", o.initialDir)) {
        QOVLOG_FATAL(pAppLogger, "failed initalizing application paths");
        return s.finishLogging(1);
    }
    setCryptKeyFile(qovInitialDir() + "crypt.key");
    // 5: main context, loop and signals.
    g_refMainContext.reset(g_main_context_new());
    g_main_context_push_thread_default(g_refMainContext.get());
    s.contextPushed = true;
    g_refMainLoop.reset(g_main_loop_new(g_refMainContext.get(), TRUE));
    s.sigInt = unix_signal_add(SIGINT, terminate, nullptr);
    s.sigTerm = unix_signal_add(SIGTERM, terminate, nullptr);
    s.sigHup = unix_signal_add(SIGHUP, reload, nullptr);
    s.sigUsr1 = unix_signal_add(SIGUSR1, reopenLogs, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // Any other signal whose default action would end the player without a word is named.
    s.otherSignals = std::make_unique<SignalWatch>(
        g_refMainContext.get(), [](const std::string& line) { QOVLOG_WARN(pAppLogger, "%s", line.c_str()); });
    g_log_set_default_handler(glibToQovLogForwarder, nullptr);
    // 6: PID file.
    if (o.daemon) {
        if (getuid() != 0) {
            QOVLOG_FATAL(pAppLogger, "telvora must be started by root to daemonize");
            return s.finishLogging(1);
        }
        if (!qovPidFileCreate(qovPidFile("telvora"), pAppLogger)) {
            QOVLOG_FATAL(pAppLogger, "failed creating pid file");
            return s.finishLogging(1);
        }
    }
    // 7: user switch keeping only the right to bind privileged ports. The display PLLs' registers
    // need root to map: they are mapped here, once, and only the mapping is kept.
    if (getuid() == 0)
        svg::i915_map_before_user_switch();
    if (getuid() == 0 && !o.noSwitch && !qov::switchUserKeepingBindService(pAppLogger, "telvora")) {
        QOVLOG_FATAL(pAppLogger, "failed switching user");
        return s.finishLogging(1);
    }
    // 8-9: full logging (warnings and errors also on standard error, where whoever started the player looks),
    // identity, network interface.
    qovlog::setWarningsToStandardError(true);
    qovlog::configureDefault();
    // Ignored arguments are named once logging reaches its files (a misspelt option, a value
    // left off at the end), so that the log says why the option had no effect.
    for (const PlayOptions::Ignored& ignored : o.ignored)
        QOVLOG_WARN(pAppLogger, "%s", ignoredText(ignored).c_str());
    if (!QOVSerial::load())
        QOVLOG_WARN(pAppLogger, "an error occurred loading device serial number and identifiers");
    if (!o.netIface.empty()) {
        QOVSerial::setActiveNetIface(o.netIface);
    } else {
        QOVLOG_WARN(pAppLogger, "no active network interface name specified, default to main network interface");
        if (QOVSerial::ms_bHasMainNetIface) {
            QOVSerial::setActiveNetIface(QOVSerial::ms_strMainNetIface);
        } else {
            QOVLOG_WARN(pAppLogger, "no main network interface, assuming eth0 as active network interface");
            QOVSerial::setActiveNetIface("eth0");
        }
    }
    // 10-11: working directory and configuration names.
    s.pool = std::make_unique<APRPool>("main_pool");
    char* cwd = nullptr;
    if (apr_filepath_get(&cwd, APR_FILEPATH_NATIVE, s.pool->pool()) == APR_SUCCESS && cwd) {
        s.workDir = URI::fromFileName(cwd);
        URI::Path p = s.workDir.getPath();
        p.setDirectory(true);
        s.workDir.setPath(p);
    }
    auto fileURI = [&](const std::string& given, const char* fallback) {
        URI u = URI::fromFileName(given.empty() ? fallback : given);
        u.resolve(s.workDir);
        return u;
    };
    s.configURI = fileURI(o.configFile, "/etc/telvora/qovconfig.xml");
    s.streamingURI = fileURI(o.streamingFile, "/etc/telvora/streaming.xml");
    s.livePreviewURI = fileURI(o.livePreviewFile, "/etc/telvora/live-preview.xml");
    // Logged at start-up (log files and standard error): a URL's password never shows.
    s.commandLine = telvora::commandLineForLog(argc, argv);
    // 12: fontconfig.
    FcConfigEnableHome(FcFalse);
    if (!FcConfigSetRescanInterval(FcConfigGetCurrent(), 0)) {
        QOVLOG_FATAL(pAppLogger, "failed loading fontconfig defaults and setting rescan interval");
        return s.finishLogging(1);
    }
    // 13: engine, GStreamer's start-up (its log into ours) and branding; -v ends here.
    SVGPlayer::init(true);
    qov_gst_init();
    // Play mode opens the script engine's module here, before its threads start, so the seams
    // it fills are never written while a document plays (a preview opens it on its first script).
    svg::openScriptEngine();
    s.engineInit = true;
    s.branding = std::make_unique<Branding>();
    if (o.versionWanted) {
        std::printf("%s version '%s'\n\n", s.branding->playerName.c_str(), kReleaseBanner);
        std::fflush(stdout);
        return s.finish(0);
    }
    // FFmpeg's module opens with the first media element a document holds, before that
    // document's clock starts: mapping its libraries when the medium itself opens takes longer
    // than the mixer's lead, and its first sound would be cut. A show without media maps none.
    svg::MultiMedia::ms_bOpenFFMPEGWhenParsed = true;
    // The deployment's cloud keys and token servers, before the factory makes its cloud table.
    CloudSettings cloud;
    readCloudSettings(kCloudSettingsFile, cloud);
    CloudConfig::ms_mApiKeys = cloud.apiKeys;
    // 14-16: resource and player configuration.
    try {
        ResAcConfig plain;
        s.configResource = std::make_shared<ResAcFile>(nullptr, s.configURI, URI::Empty, -1, plain);
        s.resourceConfig.init(s.configResource);
        const ResourceFactoryConfig* chosen = &s.resourceConfig;
        if (o.safeMode) {
            s.safeResourceConfig.virtualHosts = s.resourceConfig.virtualHosts;
            s.safeResourceConfig.credentialsFile = s.resourceConfig.credentialsFile;
            s.safeResourceConfig.proxyFile = s.resourceConfig.proxyFile;
            s.safeResourceConfig.configURI = s.resourceConfig.configURI;
            chosen = &s.safeResourceConfig;
        }
        s.factory = std::make_unique<ResourceFactory>(chosen, getVersion());
        s.factory->setAuthorizedServers(cloud.authorizedServers);
        s.config = std::make_unique<SVGPlayerConfig>(s.configResource, s.factory.get(), true);
        auto beforeLoad = [o](SVGPlayerConfig& c) {
            c.safeMode = o.safeMode;
            c.render.primaryConfig = true;
            c.render.background = "black";
            c.render.allowEvents = false;
            c.render.allowUSBIOAPI = false;
        };
        beforeLoad(*s.config);
        s.config->setInput(s.configURI, s.streamingURI, s.livePreviewURI);
        s.config->loadConfig();
        s.config->render.rpcSocketPath = "/var/run/telvora/rpc/socket";
    } catch (const std::exception& e) {
        QOVLOG_FATAL(pAppLogger, "failed to load the configuration file: %s", e.what());
        return s.finish(1);
    }
    auto afterLoad = [o](SVGPlayerConfig& c) {
        c.render.rpcSocketPath = "/var/run/telvora/rpc/socket";
        if (!o.durationText.empty())
            (void)c.dur.parse(o.durationText, false, false);
        if (o.minStepFactor >= 0)
            c.render.minStepFactor = static_cast<uint32_t>(o.minStepFactor);
        if (o.width > 0 && o.height > 0) {
            c.width = static_cast<uint32_t>(o.width);
            c.height = static_cast<uint32_t>(o.height);
        }
        if (o.noUpdate) {
            c.render.updateFPS = false;
            c.render.hurryUp = false;
        }
        if (o.fast) {
            c.speed = PlayFast;
            c.render.updateFPS = false;
        }
        if (!o.contentSource.empty())
            c.sources.emplace(100, fromWorkingDirectory(URI::fromString(o.contentSource)));
    };
    afterLoad(*s.config);
    // 17: debug log.
    startDebugLog(*s.config);
    // 18: image converter.
    if (!o.safeMode) {
        bool large = read_morvanel_identifier("QOV_HW_TYPE") == "ambrel";
        s.converter = large ? std::make_unique<CairoImageConverter>(16384, 35389440)
                            : std::make_unique<CairoImageConverter>(4096, 8847360);
        s.factory->setFormatConverter(s.converter.get());
    }
    // 19-21: start line, fonts.
    QOVLOG_WARN(pAppLogger, "%s version '%s' started with : '%s' ", s.branding->playerName.c_str(), kReleaseBanner,
                s.commandLine.c_str());
    if (FT_Error e = FT_Init_FreeType(&s.ft)) {
        QOVLOG_FATAL(pAppLogger, "fonts could not be initialized (return code %i), exiting", static_cast<int>(e));
        exit(1);
    }
    s.fonts = std::make_unique<svg::FontDB>(s.ft);
    // 22: display output.
    if (o.displayType != 1 && g_pfnNewDisplay) {
        DisplayRequest request{o.displayType, s.config.get(), o.frameBuffers, s.configResource, o.hotPlug};
        s.display.reset(g_pfnNewDisplay(request));
        if (s.display && !s.display->available) {
            QOVLOG_ERROR(pAppLogger, "Error while building display, display not available");
            s.display.reset();
        }
    }
    if (!s.display) {
        QOVLOG_FATAL(pAppLogger, "Display not available, cannot play");
        exit(1);
    }
    // 23-24: D-Bus API objects and the IoT client.
    g_pDBusTelvoraAPI.reset(makeTelvoraDBusAPI().release(), deleteDBusAPI);
    {
        // The web-storage and shared-variable faces; the renderers reach them through the
        // configuration (stores as documents open, the server when a renderer is made).
        svg::DBusAPI* storage = svg::DBusAPI::make().release();
        SharedVar::DBusAPI* vars = SharedVar::DBusAPI::make().release();
        g_pDBusSVGAPI.reset(static_cast<::DBusAPI*>(storage), deleteDBusAPI);
        g_pDBusSharedVarAPI.reset(static_cast<::DBusAPI*>(vars), deleteDBusAPI);
        s.config->render.svgDBusAPI = storage;
        s.config->render.sharedVarDBusAPI = vars;
    }
    if (!s.config->streaming.webrtc.empty()) {
        // The WebRTC calls over D-Bus; the first WebRTC server binds its sessions to it.
        if (::DBusAPI* webrtc = StreamingOutput::makeWebRTCDBusAPI()) {
            g_pDBusWebRTCAPI.reset(static_cast<void*>(webrtc), deleteDBusAPI);
            s.config->streaming.webrtc.front().api = webrtc;
        }
    }
    s.iotConnected = connectIoT(s.factory.get());
    if (!s.iotConnected)
        QOVLOG_ERROR(pAppLogger, "No connection to IoT daemon");
    // 25: playback controller.
    bool started = false;
    try {
        g_pPlayer = std::make_unique<SVGPlayer>(s.fonts.get(), s.display.get(), *s.config, s.factory.get());
        s.display->player = g_pPlayer.get();
        g_pPlayer->setConfigPreparation(
            [o](SVGPlayerConfig& c) {
                c.safeMode = o.safeMode;
                c.render.primaryConfig = true;
                c.render.background = "black";
                c.render.allowEvents = false;
                c.render.allowUSBIOAPI = false;
            },
            afterLoad);
        // The first source opens before the main loop runs, and a download may hold it for the
        // whole availability wait: the signals are heard meanwhile, and a stop gives it up.
        started = g_pPlayer->startPlay(s.config->speed, true, [&s] {
            while (g_main_context_iteration(g_refMainContext.get(), FALSE)) {
            }
            if (gs_bStopping)
                s.factory->beginClose();
        });
    } catch (const std::exception& e) {
        QOVLOG_ERROR(pAppLogger, "Cannot make the playback controller: %s", e.what());
    }
    if (!started) {
        // A player that cannot start is a start-up failure like the others.
        QOVLOG_FATAL(pAppLogger, "Player failed to start.");
        disconnectIoT(s.factory.get());
        return s.finish(1);
    }
    // 26-28: bus name (no one may take it over), main loop.
    s.ownerId = g_bus_own_name(G_BUS_TYPE_SYSTEM, kTelvoraBusName, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus_acquired,
                               on_name_acquired, on_name_lost, nullptr, nullptr);
    // 27: the streaming outputs, fed by the display.
    s.streaming = std::make_unique<StreamingOutput>(s.config->streaming);
    s.streaming->start(s.display.get());
    // A stop heard while the player started: the loop has nothing left to wait for.
    if (!gs_bStopping)
        g_main_loop_run(g_refMainLoop.get());

    // Teardown 1: the streaming outputs end before the bus name goes.
    s.streaming->stop();
    s.streaming.reset();
    // Teardown 2-5.
    if (s.ownerId)
        g_bus_unown_name(s.ownerId);
    g_pObjectManagerServer.reset();
    disconnectIoT(s.factory.get());
    // A player thread held by a download (a document that trickles, a body that never ends)
    // gives it up now: the stop must not wait for a server.
    s.factory->beginClose();
    g_pPlayer->stopPlay();
    return s.finish(0);
}
