// The engine's thin layer over GStreamer: qov_gst_init (GStreamer's log into the GStreamer
// logger, the HTTP source's URIs logged without their user information), GStreamerPipeline (a
// named pipeline whose bus messages become virtual calls and named handlers, and a state change
// that waits with a time-out) and padlink_error. GStreamer itself is reached through the module
// "media-gstreamer"; this header names its types only as incomplete structures, and states and
// results as their integer values (GstState, GstStateChangeReturn, GstPadLinkReturn).
// Threads: the bus handlers run on the thread that runs the main context that was the thread
// default when the pipeline was made; the handler map has no lock.
#pragma once

#include "utils/qovlog.h"

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

typedef struct _GstBus GstBus;
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstObject GstObject;

// GStreamer's one-time start-up with the system's logging (warnings and above); the player's
// main function calls it. Opens the module; false when GStreamer cannot be used.
bool qov_gst_init();

// GStreamer's FFmpeg plugin takes FFmpeg's log callback the first time it loads, which a
// pipeline may do at any moment (a type find, a decoder): FFmpeg's lines would then go to
// GStreamer's log, past the media log's limiter. Loads it now when GStreamer has started, so
// that the caller can route FFmpeg's log after it (routeFFMPEGLog). Any thread; never starts
// GStreamer; a missing plugin is nothing.
void loadGStreamerFFMPEGPlugin();

// A pad link that failed, with GStreamer's code (GstPadLinkReturn).
class padlink_error : public std::runtime_error {
public:
    explicit padlink_error(int32_t code);
    static const char* get_text(int32_t code);
    int32_t code() const { return m_iCode; }

private:
    int32_t m_iCode;
};

class GStreamerPipeline {
public:
    // Makes the pipeline `name` and takes its bus; with `watch` the bus's error, end-of-stream,
    // state-change and application messages reach the handlers below. Throws
    // std::runtime_error when GStreamer cannot be used.
    GStreamerPipeline(const std::string& name, const qovlog::LoggerPtr& logger, bool watch);
    virtual ~GStreamerPipeline();
    GStreamerPipeline(const GStreamerPipeline&) = delete;
    GStreamerPipeline& operator=(const GStreamerPipeline&) = delete;

    // Default handlers, overridden by the pipelines built on this one (states as GstState).
    virtual void stateChanged(int32_t oldState, int32_t newState, int32_t pending);
    virtual void endOfStream();
    virtual void errorMsg(GstObject* source, const char* text, const char* debug);
    // The bus signals' entry points.
    virtual void onBusError(GstBus* bus, GstMessage* message);
    virtual void onEndOfStream(GstBus* bus, GstMessage* message);

    // Sets the state (GstState); waits at most `timeoutMs` for an asynchronous change. Returns
    // the GstStateChangeReturn; throws std::runtime_error "can't change pipeline state".
    int32_t setState(int32_t state, int64_t timeoutMs);
    // State changes of the pipeline itself (not of its children) to stateChanged.
    void onStateChanged(GstBus* bus, GstMessage* message);
    // Application messages to the handlers whose name the message structure has.
    void onAppMsg(GstBus* bus, GstMessage* message);
    // One handler per structure name; a second one replaces the first.
    void addAppMsgHandler(const std::string& name, std::function<void(GstMessage*)> handler);
    void removeAppMsgHandler(const std::string& name);
    // Disconnects the bus signals; never throws, may be called again.
    void unwatch() noexcept;
    // For a bus sync handler, on the thread that posts `message`: GStreamer hands a message to
    // the bus watch through a lock-free queue that the thread sanitizer does not see, so in its
    // builds the message is marked as published here and as taken by the handlers above.
    // Nothing in other builds.
    static void messagePosted(GstMessage* message);

    const std::string& name() const { return m_strName; }
    GstElement* pipeline() const { return m_pPipeline; }
    GstBus* bus() const { return m_pBus; }

protected:
    const qovlog::LoggerPtr& logger() const { return m_pLogger; }

private:
    void dispatchAppMsg(GstBus* bus, GstMessage* message);

    std::string m_strName;
    GstElement* m_pPipeline = nullptr;
    GstBus* m_pBus = nullptr;
    qovlog::LoggerPtr m_pLogger;
    std::map<std::string, std::function<void(GstMessage*)>> m_mapAppHandlers;
    unsigned long m_uErrorId = 0, m_uEosId = 0, m_uStateId = 0, m_uAppId = 0;
    bool m_bWatched = false;
};

// `text` with the user information of every URI in it removed ("http://user:secret@host/" →
// "http://host/"): GStreamer's lines and the HTTP source's URIs are logged through it.
std::string qovWithoutUserInfo(const std::string& text);
