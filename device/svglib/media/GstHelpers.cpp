#include "device/svglib/media/GstHelpers.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/FFMPEGTables.h"
#include "device/svglib/media/internal/GstModule.h"
#include "utils/ClassCallback.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace {

using svg::gst;

const qovlog::LoggerPtr& gstLogger()
{
    static const qovlog::LoggerPtr s = qovlog::getLogger(svg::loggerName(svg::MEDIA_GSTREAMER));
    return s;
}

using SetURI = gboolean (*)(GstURIHandler*, const gchar*, GError**);
SetURI gs_pfnSetURI = nullptr; // the HTTP source's own, kept by qov_gst_init

// GStreamer's own threads (an RTSP server's, a pipeline's that outlived its owner) may still log
// while the process exits, after log4cxx's static levels and loggers are gone. The hooks go
// through this gate: at exit (a handler registered once a line has reached log4cxx, so it runs
// before the statics log4cxx made by then are destroyed) it closes, and the exit waits for the
// calls already past it.
struct HookGate {
    std::atomic<bool> closed{false};
    std::atomic<int> inside{0};
};

HookGate& hookGate()
{
    static HookGate* s = new HookGate; // never destroyed: streaming threads call in until the very end
    return *s;
}

void closeHookGate()
{
    HookGate& g = hookGate();
    g.closed.store(true);
    // Bounded: a thread blocked inside log4cxx on a lock the exiting thread holds must not hang
    // the exit.
    for (int i = 0; i < 400 && g.inside.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class HookCall {
public:
    HookCall() : m_gate(hookGate())
    {
        m_gate.inside.fetch_add(1);
        m_bOpen = !m_gate.closed.load();
    }
    ~HookCall() { m_gate.inside.fetch_sub(1); }
    HookCall(const HookCall&) = delete;
    HookCall& operator=(const HookCall&) = delete;
    bool open() const { return m_bOpen; }

private:
    HookGate& m_gate;
    bool m_bOpen = false;
};

// After a line has been logged: log4cxx is open, and its levels (made when it opens) and the
// hooks' logger exist, so a handler registered now runs before their destructors.
void closeHookGateAtExit()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { std::atexit(closeHookGate); });
}

// Every HTTP source logs the URIs it is given (without their user information), then goes on
// as it would have.
gboolean set_uri(GstURIHandler* handler, const gchar* uri, GError** error)
{
    HookCall call;
    if (call.open()) {
        try {
            if (qovlog::isEnabled(gstLogger(), qovlog::Level::Debug)) {
                qovlog::safeForcedLog(gstLogger(), qovlog::Level::Debug,
                                      "Opening uri: " + qovWithoutUserInfo(uri ? uri : ""), __FILE__, __func__,
                                      __LINE__);
                closeHookGateAtExit();
            }
        } catch (const std::exception&) {
        }
    }
    return gs_pfnSetURI ? gs_pfnSetURI(handler, uri, error) : FALSE;
}

qovlog::Level levelOf(GstDebugLevel level)
{
    switch (level) {
    case GST_LEVEL_ERROR: return qovlog::Level::Error;
    case GST_LEVEL_WARNING: return qovlog::Level::Warn;
    case GST_LEVEL_INFO: return qovlog::Level::Info;
    case GST_LEVEL_DEBUG: return qovlog::Level::Debug;
    default: return qovlog::Level::Trace;
    }
}

// GStreamer's log function: any streaming thread, reads the logger only.
void qov_debug_log(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar* function, gint,
                   GObject* object, GstDebugMessage* message, gpointer)
{
    HookCall call;
    if (!call.open())
        return;
    try {
        const char* text = gst().gst_debug_message_get(message);
        // A wait the player cancelled (a source given up stops its connect that way) is no
        // fault, however GStreamer rates its report: GIO's words for a cancelled operation.
        const bool cancelled = text && std::strstr(text, "Operation was cancelled");
        const qovlog::Level l = cancelled ? std::min(levelOf(level), qovlog::Level::Info) : levelOf(level);
        if (!qovlog::isEnabled(gstLogger(), l))
            return;
        const char* cat = gst().gst_debug_category_get_name(category);
        std::string line;
        if (object && gst().g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(object),
                                                       gst().gst_object_get_type())) {
            // The name field as it is: GStreamer logs with the object's lock held, so asking for
            // the name (which takes that lock) would deadlock.
            const char* name = GST_OBJECT_NAME(reinterpret_cast<GstObject*>(object));
            line = strfmt("%s in %s with %s: %s", cat ? cat : "", function ? function : "", name ? name : "",
                          text ? text : "");
        } else {
            line = strfmt("%s in %s: %s", cat ? cat : "", function ? function : "", text ? text : "");
        }
        qovlog::safeForcedLog(gstLogger(), l, qovWithoutUserInfo(line), __FILE__, __func__, __LINE__);
        closeHookGateAtExit();
    } catch (...) {
        // Logging never throws into GStreamer.
    }
}

std::atomic<bool> gs_bStarted{false}; // gst_init has returned

bool startGStreamer()
{
    if (!svg::gstModule())
        return false;
    gst().gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    (gst().gst_debug_remove_log_function)(nullptr); // parenthesised: GStreamer wraps both in macros
    (gst().gst_debug_add_log_function)(&qov_debug_log, nullptr, nullptr);
    int argc = 2;
    char arg0[] = "";
    char arg1[] = "--gst-disable-registry-fork";
    char* args[] = {arg0, arg1, nullptr};
    char** argv = args;
    gst().gst_init(&argc, &argv);
    gs_bStarted = true;
    // FFmpeg's log routed before this start: GStreamer's FFmpeg plugin is loaded now and the log
    // routed again after it (the routing, on another thread meanwhile, loads it itself once it
    // sees the start).
    if (QOVModule::isLoaded(svg::kFFMPEGModuleName))
        if (const svg::FFMPEGModule* av = svg::ffmpegModule())
            svg::routeFFMPEGLogIfStarted(*av);
    GstElement* dummy = gst().gst_element_factory_make("souphttpsrc", "dummy");
    if (!dummy) {
        QOVLOG_WARN(gstLogger(), "Could not find the souphttpsrc element");
        return true;
    }
    gst().gst_object_ref_sink(dummy);
    auto* klass = reinterpret_cast<GTypeInstance*>(dummy)->g_class;
    auto* iface = static_cast<GstURIHandlerInterface*>(gst().g_type_interface_peek(klass, gst().gst_uri_handler_get_type()));
    if (iface && iface->set_uri != &set_uri) {
        gs_pfnSetURI = iface->set_uri;
        iface->set_uri = &set_uri;
    }
    gst().gst_object_unref(dummy);
    return true;
}

// Once per process, whoever asks first (the player's start-up, or the first pipeline).
bool ensureGStreamer()
{
    static std::once_flag s_once;
    static bool s_ok = false;
    std::call_once(s_once, [] { s_ok = startGStreamer(); });
    return s_ok;
}

} // namespace

bool qov_gst_init()
{
    return ensureGStreamer();
}

void loadGStreamerFFMPEGPlugin()
{
    if (!gs_bStarted)
        return;
    if (GstPlugin* plugin = gst().gst_plugin_load_by_name("libav"))
        gst().gst_object_unref(plugin);
}

std::string qovWithoutUserInfo(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t scheme = text.find("://", i);
        if (scheme == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        const size_t authority = scheme + 3;
        out.append(text, i, authority - i);
        // The authority ends at the path, query, fragment or a blank; user information before
        // its last '@'.
        size_t end = authority;
        while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
               static_cast<unsigned char>(text[end]) > 0x20 && text[end] != '"' && text[end] != '\'' &&
               text[end] != '>' && text[end] != ')')
            ++end;
        const size_t at = text.rfind('@', end == authority ? authority : end - 1);
        i = at != std::string::npos && at >= authority && at < end ? at + 1 : authority;
    }
    return out;
}

padlink_error::padlink_error(int32_t code) : std::runtime_error(get_text(code)), m_iCode(code) {}

const char* padlink_error::get_text(int32_t code)
{
    switch (code) {
    case -1: return "pads have no common grandparent";
    case -2: return "pad was already linked";
    case -3: return "pads have wrong direction";
    case -4: return "pads do not have common format";
    case -5: return "pads cannot cooperate in scheduling";
    case -6: return "pad link refused";
    default: return "???";
    }
}

GStreamerPipeline::GStreamerPipeline(const std::string& name, const qovlog::LoggerPtr& logger, bool watch)
    : m_strName(name), m_pLogger(logger)
{
    if (!ensureGStreamer())
        throw std::runtime_error("GStreamer is not available");
    m_pPipeline = gst().gst_pipeline_new(name.c_str());
    if (!m_pPipeline)
        throw std::runtime_error("can't create pipeline " + name);
    gst().gst_object_ref_sink(m_pPipeline);
    m_pBus = gst().gst_element_get_bus(m_pPipeline);
    if (!m_pBus) {
        gst().gst_object_unref(m_pPipeline);
        throw std::runtime_error("pipeline " + name + " has no bus");
    }
    gst().gst_object_ref_sink(m_pBus);
    if (!watch)
        return;
    gst().gst_bus_add_signal_watch(m_pBus);
    m_bWatched = true;
    auto connect = [&](const char* signal, GCallback callback) {
        return gst().g_signal_connect_data(m_pBus, signal, callback, this, nullptr, GConnectFlags(0));
    };
    using Self = GStreamerPipeline;
    m_uErrorId = connect("message::error",
                         G_CALLBACK((&class_callback<Self, decltype(&Self::onBusError), &Self::onBusError>::last)));
    m_uEosId = connect("message::eos",
                       G_CALLBACK((&class_callback<Self, decltype(&Self::onEndOfStream), &Self::onEndOfStream>::last)));
    m_uStateId = connect(
        "message::state-changed",
        G_CALLBACK((&class_callback<Self, decltype(&Self::onStateChanged), &Self::onStateChanged>::last)));
    m_uAppId = connect("message::application",
                       G_CALLBACK((&class_callback<Self, decltype(&Self::dispatchAppMsg), &Self::dispatchAppMsg>::last)));
}

GStreamerPipeline::~GStreamerPipeline()
{
    unwatch();
    m_mapAppHandlers.clear();
    if (m_pBus) {
        // The signal watch holds the bus and a source on the main context: both go with it.
        if (m_bWatched)
            gst().gst_bus_remove_signal_watch(m_pBus);
        gst().gst_object_unref(m_pBus);
    }
    if (m_pPipeline)
        gst().gst_object_unref(m_pPipeline);
}

void GStreamerPipeline::unwatch() noexcept
{
    if (!m_pBus)
        return;
    for (unsigned long* id : {&m_uErrorId, &m_uEosId, &m_uStateId, &m_uAppId}) {
        if (*id != 0)
            gst().g_signal_handler_disconnect(m_pBus, *id);
        *id = 0;
    }
}

void GStreamerPipeline::stateChanged(int32_t oldState, int32_t newState, int32_t)
{
    QOVLOG_DEBUG(m_pLogger, "Pipeline %s state changed from %s to %s", m_strName.c_str(),
                 gst().gst_element_state_get_name(GstState(oldState)),
                 gst().gst_element_state_get_name(GstState(newState)));
}

void GStreamerPipeline::endOfStream()
{
    QOVLOG_DEBUG(m_pLogger, "Pipeline %s, end-of-stream reached.", m_strName.c_str());
}

void GStreamerPipeline::errorMsg(GstObject* source, const char* text, const char* debug)
{
    gchar* name = source ? gst().gst_object_get_name(source) : nullptr;
    QOVLOG_WARN(m_pLogger, "Error from %s: %s (%s)", name ? name : "", qovWithoutUserInfo(text ? text : "").c_str(),
                qovWithoutUserInfo(debug ? debug : "").c_str());
    gst().g_free(name);
}

namespace {

// What the posting thread published with `message` (GStreamerPipeline::messagePosted).
void messageTaken(GstMessage* message)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(message);
#else
    (void)message;
#endif
}

} // namespace

void GStreamerPipeline::messagePosted(GstMessage* message)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(message);
#else
    (void)message;
#endif
}

void GStreamerPipeline::onBusError(GstBus*, GstMessage* message)
{
    messageTaken(message);
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst().gst_message_parse_error(message, &error, &debug);
    try {
        errorMsg(GST_MESSAGE_SRC(message), error ? error->message : "", debug ? debug : "none");
    } catch (...) {
        // Handlers run on GLib's dispatch: nothing may leave them.
    }
    if (error)
        gst().g_error_free(error);
    gst().g_free(debug);
}

void GStreamerPipeline::onEndOfStream(GstBus*, GstMessage* message)
{
    messageTaken(message);
    try {
        endOfStream();
    } catch (...) {
    }
}

int32_t GStreamerPipeline::setState(int32_t state, int64_t timeoutMs)
{
    GstStateChangeReturn r = gst().gst_element_set_state(m_pPipeline, GstState(state));
    if (r == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("can't change pipeline state");
    if (r == GST_STATE_CHANGE_ASYNC && timeoutMs >= 1) {
        r = gst().gst_element_get_state(m_pPipeline, nullptr, nullptr, GstClockTime(timeoutMs) * 1000000u);
        if (r == GST_STATE_CHANGE_FAILURE)
            throw std::runtime_error("can't change pipeline state");
    }
    return r;
}

void GStreamerPipeline::onStateChanged(GstBus*, GstMessage* message)
{
    messageTaken(message);
    if (GST_MESSAGE_SRC(message) != reinterpret_cast<GstObject*>(m_pPipeline))
        return; // a child's change
    GstState oldState, newState, pending;
    gst().gst_message_parse_state_changed(message, &oldState, &newState, &pending);
    try {
        stateChanged(oldState, newState, pending);
    } catch (...) {
    }
}

void GStreamerPipeline::onAppMsg(GstBus*, GstMessage* message)
{
    for (auto& [name, handler] : m_mapAppHandlers)
        if (gst().gst_message_has_name(message, name.c_str()))
            handler(message); // an empty function object throws std::bad_function_call
}

void GStreamerPipeline::dispatchAppMsg(GstBus* bus, GstMessage* message)
{
    messageTaken(message);
    try {
        onAppMsg(bus, message);
    } catch (const std::exception& e) {
        // Nothing may leave GLib's dispatch (an empty handler throws).
        QOVLOG_WARN(m_pLogger, "Pipeline %s: application message handler failed: %s", m_strName.c_str(), e.what());
    }
}

void GStreamerPipeline::addAppMsgHandler(const std::string& name, std::function<void(GstMessage*)> handler)
{
    m_mapAppHandlers[name] = std::move(handler);
}

void GStreamerPipeline::removeAppMsgHandler(const std::string& name)
{
    m_mapAppHandlers.erase(name);
}
