/*
 * Runs WebRTC calls: signalling messages come in by call id, go to that call's session, and drive
 * a webrtcbin element that sends the captured audio and video. Sessions on the same path share one
 * pipeline, in which a tee per medium feeds a queue pair for each call. The pipeline is built for
 * the first session and torn down with the last. Callbacks from GStreamer's threads reach a
 * session only through a numbered link that closing cuts first. What they want to send travels
 * over the pipeline's bus to the owner thread, which alone uses the signalling channel directly.
 */
#include "device/svgrender/webrtc/SessionManager.h"

#include "device/svgrender/webrtc/CaptureManager.h"
#include "device/svgrender/webrtc/CapturePipeline.h"
#include "device/svgrender/webrtc/FromLibrary.h"
#include "utils/StringUtils.h"

#include <gio/gio.h>
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <openssl/crypto.h>

#include <cmath>
#include <stdexcept>

namespace webrtc {

// What the callbacks of one peer connection reach. The session is cleared (under the lock) when
// the peer connection closes, so a late callback finds null and does nothing.
struct SessionManager::Link {
    // Recursive: webrtcbin may emit a candidate from inside a call made under it.
    std::recursive_mutex lock;
    // Read and written under `lock`. Closing sets it to null while the link itself may live on in
    // a callback or a pending address lookup.
    SessionManager::Session* session = nullptr;
    // The first-buffer wait of newRTCPeerConnection.
    std::mutex probeLock;
    // Signalled by probeCallback and awaited with probeLock in newRTCPeerConnection.
    std::condition_variable wake;
    // Probes installed minus probes that have fired, guarded by probeLock. Zero or less means that
    // no stream is still awaited.
    int32_t pendingProbes = 0;
};

namespace {

using Link = SessionManager::Link;

template <typename... A> void warn(const char* format, A... args)
{
    QOVLOG_WARN(gs_pWebRTCLogger, format, args...);
}

template <typename... A> void debug(const char* format, A... args)
{
    QOVLOG_DEBUG(gs_pWebRTCLogger, format, args...);
}

// GStreamer's callbacks carry a link's number, never memory of ours: they run on streaming
// threads that GStreamer (or GLib's signal and hook tables) handed the user data to under locks
// of its own, and a number needs no hand-over. Each callback finds the link here, under this
// registry's lock, which also orders everything the owner thread wrote into the link before it
// was registered. A closed peer connection's number is gone, so its late callbacks find nothing.
struct LinkRegistry {
    std::mutex lock;
    // Numbers start at 1 and are not reused, so a null pointer can stand for "no link" in
    // Session::linkId and a late callback can't reach a newer connection.
    uintptr_t last = 0;
    std::map<uintptr_t, std::shared_ptr<Link>> links;
};

LinkRegistry& registry()
{
    // Never destroyed: a late callback on a streaming thread may still look in it at exit.
    static LinkRegistry* s_registry = new LinkRegistry;
    return *s_registry;
}

// The returned pointer is just the number in pointer form and must not be dereferenced; findLink
// turns it back.
gpointer registerLink(const std::shared_ptr<Link>& link)
{
    LinkRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    uintptr_t id = ++r.last;
    r.links.emplace(id, link);
    return reinterpret_cast<gpointer>(id);
}

// Stops further lookups only. A callback that already has the link keeps it alive through its own
// shared_ptr, so the caller must still clear the session under the link's lock.
void unregisterLink(gpointer data)
{
    LinkRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.links.erase(reinterpret_cast<uintptr_t>(data));
}

// The link of a callback's number, null once its peer connection was closed.
std::shared_ptr<Link> findLink(gpointer data)
{
    // The shared_ptr is copied under the registry's lock, so the link stays valid after that lock
    // is released, even if the number is removed at once.
    LinkRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.links.find(reinterpret_cast<uintptr_t>(data));
    return it == r.links.end() ? nullptr : it->second;
}

// With an empty name GStreamer makes up a unique one. `what` becomes the text of the exception
// when the factory is unknown, as with a missing plugin.
GstElement* makeElement(const char* factory, const std::string& name, const char* what)
{
    GstElement* e = gst_element_factory_make(factory, name.empty() ? nullptr : name.c_str());
    if (!e)
        throw std::runtime_error(what);
    return e;
}

// Adding fails, for one, when the bin already has an element of that name, which is why the names
// of per-call elements carry the call id.
void addToBin(GstElement* pipeline, GstElement* e, const char* what)
{
    if (!gst_bin_add(GST_BIN(pipeline), e))
        throw std::runtime_error(what);
}

void linkPads(GstPad* src, GstPad* sink)
{
    GstPadLinkReturn r = gst_pad_link(src, sink);
    if (r != GST_PAD_LINK_OK)
        throw padlink_error(r);
}

// Removes `e` from the bin it is in, after taking it to NULL.
void takeOut(GstElement*, GstElement* e)
{
    // Works from the element's actual parent, not the first argument, which is ignored. The
    // reference taken here keeps the bin alive through the removal. An element without a parent is
    // left as it is, its state included.
    GstObject* parent = gst_object_get_parent(GST_OBJECT(e));
    if (!parent)
        return;
    // Stopped before it is removed: an element must be in NULL when its last reference goes.
    gst_element_set_state(e, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(parent), e);
    gst_object_unref(parent);
}

// Builds the message for the peer, for instance {"type": "offer", "sdp": "v=0..."}. The
// description stays the caller's.
JSON::Ptr sdpMessage(const char* type, GstWebRTCSessionDescription* desc)
{
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    JSON::Ptr msg = JSON::Object();
    msg->set("type", JSON::String(type));
    msg->set("sdp", JSON::String(text ? text : ""));
    g_free(text);
    return msg;
}

// The "sdp" member as a parsed SDP message, or null (the message is dropped).
GstSDPMessage* parseSDP(const JSON* message)
{
    const JSON* sdp = message ? message->get("sdp") : nullptr;
    // A missing or non-string member comes from the peer and is no error of ours: null makes the
    // caller ignore the message.
    if (!sdp || sdp->type != JSON::TypeString)
        return nullptr;
    GstSDPMessage* parsed = nullptr;
    if (gst_sdp_message_new_from_text(sdp->toString().c_str(), &parsed) != GST_SDP_OK) {
        if (parsed)
            gst_sdp_message_free(parsed);
        return nullptr;
    }
    return parsed;
}

// The session of a callback's link, with the link locked for as long as the guard lives.
struct LockedSession {
    explicit LockedSession(gpointer data) : link(findLink(data))
    {
        if (link)
            guard = std::unique_lock<std::recursive_mutex>(link->lock);
    }
    // Must be declared before `guard`: members are destroyed in reverse order, so the mutex is
    // unlocked before the link that contains it can be freed.
    std::shared_ptr<Link> link;
    std::unique_lock<std::recursive_mutex> guard;
    SessionManager::Session* get() const { return link ? link->session : nullptr; }
};

// A local candidate was found. The session is used with the link locked throughout, so
// closeRTCPeerConnection waits for this to end before it takes anything apart.
void onICECandidate(GstElement*, guint mline, gchar* candidate, gpointer data)
{
    LockedSession s(data);
    SessionManager::Session* session = s.get();
    if (!session || !candidate)
        return;
    JSON::Ptr msg = JSON::Object();
    msg->set("type", JSON::String("ice-candidate"));
    msg->set("sdpMLineIndex", JSON::Number(mline));
    msg->set("candidate", JSON::String(candidate));
    session->endPoint->sendRemote(session->channel, session->callId, std::move(msg));
}

// The handler is connected to changes of all of webrtcbin's properties, so it first picks out the
// four states worth a log line.
void onNotify(GstElement* bin, GParamSpec* pspec, gpointer data)
{
    const char* name = g_param_spec_get_name(pspec);
    static const char* const kProps[] = {"connection-state", "ice-connection-state", "ice-gathering-state",
                                         "signaling-state"};
    int which = -1;
    for (int i = 0; i < 4; ++i)
        if (strcmp(name, kProps[i]) == 0)
            which = i;
    if (which < 0)
        return;
    gint value = 0;
    g_object_get(bin, name, &value, nullptr);
    LockedSession s(data);
    SessionManager::Session* session = s.get();
    if (!session)
        return;
    // The order must match kProps and kLines, as one index serves all three: "ice-gathering-state"
    // gives 2, thus iceGatheringState and its line.
    int32_t* remembered[] = {&session->connectionState, &session->iceConnectionState, &session->iceGatheringState,
                             &session->signalingState};
    // A notification may come without a new value; only real changes are logged. Closing resets
    // the fields to -1, so a new connection's first state, 0, counts as a change.
    if (*remembered[which] == value)
        return;
    *remembered[which] = value;
    static const char* const kLines[] = {"PeerConnectionState changed to %s", "ICEConnectionState changed to %s",
                                         "ICEGatheringState changed to %s", "SignalingState changed to %s"};
    debug(kLines[which], SessionManager::Session::stateName(name, value));
}

// Touches no session, so it is connected without a link number and needs no lock.
void onDataMessage(GstWebRTCDataChannel*, gchar* text, gpointer)
{
    debug("got data: %s", text ? text : "");
}

// Offer or answer created: set as local description and sent to the peer.
void onDescriptionCreated(GstPromise* promise, gpointer data, const char* type)
{
    {
        // The inner block ends the lock before the promise is released below.
        LockedSession s(data);
        SessionManager::Session* session = s.get();
        // The reply belongs to the promise and is valid until the unref at the end. If the
        // description could not be made, the field named by `type` is absent, desc stays null and
        // nothing is sent.
        const GstStructure* reply = gst_promise_get_reply(promise);
        GstWebRTCSessionDescription* desc = nullptr;
        if (session && reply && gst_structure_has_field(reply, type))
            gst_structure_get(reply, type, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        if (desc) {
            // Setting the description starts candidate gathering. The link is locked across this
            // call and the send, so a candidate reported on another thread waits until the
            // description is on its way.
            g_signal_emit_by_name(session->webrtcbin.get(), "set-local-description", desc, nullptr);
            session->endPoint->sendRemote(session->channel, session->callId, sdpMessage(type, desc));
            gst_webrtc_session_description_free(desc);
        }
    }
    // This is the creator's reference, given up here because hello and offer keep no pointer to
    // the promise.
    gst_promise_unref(promise);
}

void onOfferCreated(GstPromise* promise, gpointer data)
{
    onDescriptionCreated(promise, data, "offer");
}

void onAnswerCreated(GstPromise* promise, gpointer data)
{
    onDescriptionCreated(promise, data, "answer");
}

// Tells the waiting newRTCPeerConnection that a stream has delivered its first buffer. Only the
// count is touched here, under probeLock and not the session lock.
GstPadProbeReturn probeCallback(GstPad*, GstPadProbeInfo*, gpointer data)
{
    std::shared_ptr<Link> link = findLink(data);
    if (!link)
        return GST_PAD_PROBE_OK; // closed meanwhile: the probe is being removed
    std::lock_guard<std::mutex> g(link->probeLock);
    --link->pendingProbes;
    link->wake.notify_all();
    return GST_PAD_PROBE_OK; // stays blocked until the probe is removed
}

// The ICE agent would otherwise ask the LAN's router (UPnP IGD) to open ports toward the player.
void disableUPnP(GstElement* bin)
{
    // Which agent object sits behind webrtcbin depends on the installed ICE library, so each step
    // checks that the property exists before using it. Where one is missing the function leaves
    // things as they are. Both objects are returned with a reference that must be dropped.
    GObject* ice = nullptr;
    g_object_get(bin, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                g_object_set(agent, "upnp", FALSE, nullptr);
            g_object_unref(agent);
        }
    }
    g_object_unref(ice);
}

// An mDNS candidate resolved on the main loop: one candidate per address, else the original.
struct Resolving {
    // One lookup in progress, deleted by onResolved. It holds the link itself instead of a number,
    // so the answer can lock it even if the session was closed meanwhile.
    std::shared_ptr<Link> link;
    uint32_t index;
    std::string candidate, before, after;
};

void addCandidate(SessionManager::Session* session, uint32_t index, const std::string& candidate)
{
    g_signal_emit_by_name(session->webrtcbin.get(), "add-ice-candidate", index, candidate.c_str());
}

// Takes ownership of the Resolving, which is freed on every way out. If the session was closed
// during the lookup, the link's session is null and the addresses are dropped.
void onResolved(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Resolving> r(static_cast<Resolving*>(data));
    GError* error = nullptr;
    GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
    if (error)
        g_error_free(error);
    std::lock_guard<std::recursive_mutex> g(r->link->lock);
    SessionManager::Session* session = r->link->session;
    if (session && session->webrtcbin) {
        // A failed lookup gives no addresses, so webrtcbin gets the candidate with its .local name
        // and may still try to resolve it.
        if (!addresses)
            addCandidate(session, r->index, r->candidate);
        for (GList* a = addresses; a; a = a->next) {
            gchar* text = g_inet_address_to_string(G_INET_ADDRESS(a->data));
            addCandidate(session, r->index, r->before + text + r->after);
            g_free(text);
        }
    }
    g_resolver_free_addresses(addresses);
}

} // namespace

SignalingChannel::~SignalingChannel() = default;

std::string compactJSON(const JSON& message)
{
    std::string out;
    message.stringify(out, -1);
    return out;
}

// ---- end point ----

SessionManager::EndPoint::EndPoint(SessionManager* m, const StreamingConfig::StreamParams& p) : manager(m), params(p)
{
}

SessionManager::EndPoint::~EndPoint()
{
    // The iterator moves on before the call, since removeSession erases the entry it pointed to.
    for (auto it = queues.begin(); it != queues.end();)
        removeSession((it++)->first);
    // Does nothing when removing the last session already took the pipeline down.
    destroyPipeline();
}

namespace {

// On the streaming thread that is leaving its task: webrtcbin's DTLS runs OpenSSL there (SSL_read
// on the received packets), and the thread goes back to GStreamer's pool, which may keep it past
// OpenSSL's exit-time clean-up; the thread's OpenSSL state (its random generators, its error
// queue) would then be freed by nobody. Released here; OpenSSL makes it anew if the thread calls
// it again.
GstBusSyncReply releaseLeavingThread(GstBus*, GstMessage* message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
        GstStreamStatusType type;
        gst_message_parse_stream_status(message, &type, nullptr);
        if (type == GST_STREAM_STATUS_TYPE_LEAVE)
            OPENSSL_thread_stop();
    }
    // The message is only looked at; PASS lets it go on to the bus as usual.
    return GST_BUS_PASS;
}

} // namespace

// Builds the shared part of the path's pipeline: capture chains, payloaders and a tee for each
// medium. It either completes or takes everything down and rethrows, so `pipeline` is not left
// half built.
void SessionManager::EndPoint::createPipeline(CaptureManager* capture, uint64_t callId)
{
    destroyPipeline();
    if (!capture)
        throw std::runtime_error("no capture manager");
    pipeline = capture->createCapturePipeline(strfmt("WebRTC-PIPE:%lu", (unsigned long)callId), true, false, params);
    // The stream-status messages are posted on the thread they tell of.
    gst_bus_set_sync_handler(pipeline->bus(), fromLibrary<releaseLeavingThread>, nullptr, nullptr);
    try {
        // Receives what sendRemote posts from other threads. The handler captures `this`, so
        // destroyPipeline must remove it.
        pipeline->addAppMsgHandler("ws", [this](GstMessage* m) { sendMsg(m); });
        payloader = std::make_unique<RTPPayloader>();
        payloader->init(pipeline.get(), true);
        GstElement* pipe = pipeline->pipeline();
        // One row per medium, so that audio and video take the same steps. `tee` is a reference to
        // the member: a medium without a payloader leaves it null, and addSession then skips that
        // branch.
        struct Branch {
            GLibPtr<GstPad> src;
            GLibPtr<GstElement>& tee;
            const char *name, *make, *add, *pad;
        } branches[] = {{payloader->getAudioSrcPad(), audioTee, "atee", "Can't make audio tee", "Can't add audio tee",
                         "Request sink pad of audio tee failed"},
                        {payloader->getVideoSrcPad(), videoTee, "vtee", "Can't make video tee", "Can't add video tee",
                         "Request sink pad of video tee failed"}};
        for (Branch& b : branches) {
            if (!b.src)
                continue;
            b.tee = makeElement("tee", b.name, b.make);
            addToBin(pipe, b.tee.get(), b.add);
            GLibPtr<GstPad> sink(gst_element_get_static_pad(b.tee.get(), "sink"));
            if (!sink)
                throw std::runtime_error(b.pad);
            linkPads(b.src.get(), sink.get());
        }
    } catch (...) {
        destroyPipeline();
        throw;
    }
}

// Stops the pipeline before taking it apart, so that no streaming thread is using an element being
// removed. A failing state change is ignored, because the clean-up must finish either way.
void SessionManager::EndPoint::destroyPipeline()
{
    if (!pipeline)
        return;
    try {
        pipeline->setState(GST_STATE_NULL, 0);
    } catch (const std::exception&) {
    }
    for (GLibPtr<GstElement>* tee : {&audioTee, &videoTee}) {
        if (*tee)
            takeOut(pipeline->pipeline(), tee->get());
        tee->reset();
    }
    pipeline->removeAppMsgHandler("ws");
    // The payloader keeps a plain pointer to the pipeline, so it goes first.
    payloader.reset();
    pipeline.reset();
}

// Gives a call its own queue behind each tee and returns the queues' source pads, null for a
// medium the path doesn't have. The first call creates the pipeline, whose name therefore carries
// that call's id. On an exception a partial branch may remain; removeSession clears it, as
// newRTCPeerConnection sees to.
void SessionManager::EndPoint::addSession(uint64_t callId, GLibPtr<GstPad>& audio, GLibPtr<GstPad>& video)
{
    if (!pipeline)
        createPipeline(manager->capture(), callId);
    // Entered before anything is built, so removeSession finds whatever exists if a later step
    // throws.
    Queues& q = queues[callId];
    GstElement* pipe = pipeline->pipeline();
    struct Branch {
        GstElement* tee;
        GLibPtr<GstElement>& queue;
        GLibPtr<GstPad>& teePad;
        GLibPtr<GstPad>& out;
        const char* prefix;
        // In nanoseconds: 2 s for audio, 1 s for video.
        guint64 maxTime;
        const char *make, *add, *request, *sink, *src;
    } branches[] = {{audioTee.get(), q.audioQueue, q.audioTeePad, audio, "aqueue", 2000000000ull,
                     "Can't make audio queue", "Can't add audio queue", "Request audio pad from tee failed",
                     "Request sink pad of audio queue failed", "Request src pad of audio queue failed"},
                    {videoTee.get(), q.videoQueue, q.videoTeePad, video, "vqueue", 1000000000ull,
                     "Can't make video queue", "Can't add video queue", "Request video pad from tee failed",
                     "Request sink pad of video queue failed", "Request src pad of video queue failed"}};
    for (Branch& b : branches) {
        if (!b.tee)
            continue;
        b.queue = makeElement("queue", strfmt("%s:%lu", b.prefix, (unsigned long)callId), b.make);
        // The tee pushes to all sessions in turn, so a queue that blocked when full would hold up
        // the others. A leaky one drops data instead, and a slow peer harms only itself.
        g_object_set(b.queue.get(), "leaky", 2, "max-size-time", b.maxTime, nullptr);
        addToBin(pipe, b.queue.get(), b.add);
        // Running before the tee feeds it: a queue not linked yet pauses and resumes once linked,
        // a stopped one would make the tee stop the whole pipeline.
        gst_element_sync_state_with_parent(b.queue.get());
        // Each call adds another tee output, which has to be handed back with
        // gst_element_release_request_pad in removeSession.
        b.teePad = gst_element_request_pad_simple(b.tee, "src_%u");
        if (!b.teePad)
            throw std::runtime_error(b.request);
        GLibPtr<GstPad> sink(gst_element_get_static_pad(b.queue.get(), "sink"));
        if (!sink)
            throw std::runtime_error(b.sink);
        linkPads(b.teePad.get(), sink.get());
        b.out = gst_element_get_static_pad(b.queue.get(), "src");
        if (!b.out)
            throw std::runtime_error(b.src);
    }
}

// Removes one call's branch while other calls may be playing. Unknown ids are ignored, so closing
// twice does no harm, and parts that were not built yet are skipped.
void SessionManager::EndPoint::removeSession(uint64_t callId)
{
    auto it = queues.find(callId);
    if (it == queues.end())
        return;
    // With the last call the whole pipeline stops before its branch is cut. Otherwise it keeps
    // running for the rest.
    if (pipeline && queues.size() == 1) {
        try {
            pipeline->setState(GST_STATE_NULL, 0);
        } catch (const std::exception&) {
        }
    }
    Queues& q = it->second;
    struct Branch {
        GstElement* tee;
        GLibPtr<GstPad>& pad;
        GLibPtr<GstElement>& queue;
    } branches[] = {{audioTee.get(), q.audioTeePad, q.audioQueue}, {videoTee.get(), q.videoTeePad, q.videoQueue}};
    for (Branch& b : branches) {
        // Releasing the tee's pad first cuts the flow, so the queue gets no more data when it is
        // then stopped and removed.
        if (b.pad && b.tee)
            gst_element_release_request_pad(b.tee, b.pad.get());
        if (b.queue && pipeline)
            takeOut(pipeline->pipeline(), b.queue.get());
    }
    // Only now, as `q` and the branches refer into this entry.
    queues.erase(it);
    if (queues.empty())
        destroyPipeline();
}

// Sends at once on the owner thread. From any other thread the message is posted on the pipeline's
// bus as text with the call id, and sendMsg delivers it later; without a pipeline there is no bus
// and the message is dropped.
void SessionManager::EndPoint::sendRemote(SignalingChannel* channel, uint64_t callId, JSON::Ptr&& message)
{
    if (std::this_thread::get_id() == manager->ownerThread()) {
        channel->sendMessage(callId, std::move(message));
        return;
    }
    if (!pipeline)
        return;
    // The channel is found again by call id at delivery: it may be gone by then.
    std::string text = compactJSON(*message);
    GstStructure* s = gst_structure_new("ws", "msg", G_TYPE_STRING, text.c_str(), "id", G_TYPE_UINT64,
                                        (guint64)callId, nullptr);
    gst_element_post_message(pipeline->pipeline(),
                             gst_message_new_application(GST_OBJECT(pipeline->pipeline()), s));
}

// Second half of sendRemote: unpacks the "ws" message and hands it to the channel.
void SessionManager::EndPoint::sendMsg(GstMessage* message)
{
    const GstStructure* s = gst_message_get_structure(message);
    const char* text = s ? gst_structure_get_string(s, "msg") : nullptr;
    guint64 id = 0;
    if (!text || !gst_structure_get_uint64(s, "id", &id))
        return;
    // Time has passed since the message was posted: the call may be gone, or its id may now belong
    // to a session of another end point. Either way the message is dropped.
    Session* session = manager->session(id);
    if (!session || session->endPoint != this)
        return;
    JSON::Ptr parsed = JSON::parse(text);
    if (parsed)
        session->channel->sendMessage(id, std::move(parsed));
}

// ---- session ----

SessionManager::Session::Session(EndPoint* ep, uint64_t id, SignalingChannel* c)
    : endPoint(ep), callId(id), channel(c)
{
}

// A destructor must not let an exception out, so errors of the closing are swallowed.
SessionManager::Session::~Session()
{
    try {
        closeRTCPeerConnection();
    } catch (...) {
    }
}

// Builds the call's branch and its webrtcbin, then waits until each stream has delivered a buffer,
// blocking the calling thread meanwhile. On any failure all of it is closed again and the
// exception passed on, so webrtcbin is set only when the connection is complete.
void SessionManager::Session::newRTCPeerConnection()
{
    // A session has at most one peer connection; an earlier one is closed first.
    closeRTCPeerConnection();
    try {
        GLibPtr<GstPad> audioSrc, videoSrc;
        endPoint->addSession(callId, audioSrc, videoSrc);
        GstElement* pipe = endPoint->pipeline->pipeline();
        webrtcbin = makeElement("webrtcbin", strfmt("WebRTC-BIN:%lu", (unsigned long)callId), "Can't make webrtcbin");
        addToBin(pipe, webrtcbin.get(), "Can't add webrtcbin");
        std::string stun = "stun://" + endPoint->manager->stunHost + ":19302";
        g_object_set(webrtcbin.get(), "bundle-policy", 3, "stun-server", stun.c_str(), nullptr);
        disableUPnP(webrtcbin.get());
        link = std::make_shared<Link>();
        {
            std::lock_guard<std::recursive_mutex> g(link->lock);
            link->session = this;
        }
        // Registered once the link is filled in and before any signal is connected, since the
        // handlers find the session only by this number.
        linkId = registerLink(link);
        g_signal_connect(webrtcbin.get(), "on-ice-candidate", G_CALLBACK(onICECandidate), linkId);
        g_signal_connect(webrtcbin.get(), "notify", G_CALLBACK(onNotify), linkId);
        // A pipeline already playing does not change its children again: the new peer follows
        // it before data can reach it (a flushing peer would stop its queue for good).
        gst_element_sync_state_with_parent(webrtcbin.get());
        // The count is taken under the lock, GStreamer is called outside it: a probe that fires
        // early only takes its count below zero for a moment.
        {
            std::lock_guard<std::mutex> g(link->probeLock);
            link->pendingProbes = 0;
        }
        // `sink` and `probe` refer to members, so closeRTCPeerConnection can undo whatever was
        // done before an exception.
        struct Branch {
            GstPad* src;
            GLibPtr<GstPad>& sink;
            unsigned long& probe;
            const char* what;
        } branches[] = {{audioSrc.get(), audioSinkPad, audioProbeId, "Request audio pad from webrtcbin failed"},
                        {videoSrc.get(), videoSinkPad, videoProbeId, "Request video pad from webrtcbin failed"}};
        for (Branch& b : branches) {
            if (!b.src)
                continue;
            b.sink = gst_element_request_pad_simple(webrtcbin.get(), "sink_%u");
            if (!b.sink)
                throw std::runtime_error(b.what);
            linkPads(b.src, b.sink.get());
            // Holds each stream's first buffer at webrtcbin's input. The caps travel ahead of the
            // buffers, so when both probes have fired webrtcbin knows the formats its offer has to
            // describe.
            b.probe = gst_pad_add_probe(
                b.sink.get(),
                GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                fromLibrary<probeCallback>, linkId, nullptr);
            // An id of 0 means that no probe is installed, so there is nothing to wait for.
            if (b.probe) {
                std::lock_guard<std::mutex> g(link->probeLock);
                // Example of an early probe: audio counts to 1, video fires before it is counted
                // (0), video is counted (1), audio fires (0), and the wait below ends.
                ++link->pendingProbes;
            }
        }
        // Only after the probes are in place; otherwise the first buffers could pass uncounted.
        endPoint->pipeline->setState(GST_STATE_PLAYING, 5000);
        {
            // Bounded: a source that never delivers must not hang the main loop.
            std::shared_ptr<Link> l = link;
            std::unique_lock<std::mutex> g(l->probeLock);
            if (!l->wake.wait_for(g, std::chrono::milliseconds(endPoint->manager->firstBufferTimeoutMs),
                                  [&] { return l->pendingProbes <= 0; }))
                throw std::runtime_error("no first buffer within the time limit");
        }
        // Removing the probes lets the held buffers flow. The ids are zeroed so that closing does
        // not remove them again.
        for (Branch& b : branches) {
            if (b.probe && b.sink)
                gst_pad_remove_probe(b.sink.get(), b.probe);
            b.probe = 0;
        }
        // Created before hello asks for an offer, so that the offer includes the channel.
        GstWebRTCDataChannel* dc = nullptr;
        g_signal_emit_by_name(webrtcbin.get(), "create-data-channel", "ui-events", nullptr, &dc);
        if (!dc)
            throw std::runtime_error("failed to create data channel");
        dataChannel = dc;
        g_signal_connect(dc, "on-message-string", G_CALLBACK(onDataMessage), nullptr);
    } catch (...) {
        closeRTCPeerConnection();
        throw;
    }
}

// Undoes newRTCPeerConnection from any point it reached and may be called repeatedly. The order
// is: cut off the callbacks, free blocked threads, remove the branch from the shared pipeline,
// then drop webrtcbin and its pads.
void SessionManager::Session::closeRTCPeerConnection()
{
    // The number goes first, so that callbacks starting from here on find nothing; the lock below
    // then waits for those already running.
    if (linkId)
        unregisterLink(linkId);
    linkId = nullptr;
    if (link) {
        // A callback that found the link just before holds it: it finishes before this returns.
        std::lock_guard<std::recursive_mutex> g(link->lock);
        link->session = nullptr;
    }
    link.reset();
    // A thread may still be held at a probe if the wait timed out; it has to get free before the
    // elements can stop.
    if (audioProbeId && audioSinkPad)
        gst_pad_remove_probe(audioSinkPad.get(), audioProbeId);
    if (videoProbeId && videoSinkPad)
        gst_pad_remove_probe(videoSinkPad.get(), videoProbeId);
    audioProbeId = videoProbeId = 0;
    // Flushing the peer connection first releases queue threads that webrtcbin holds blocked
    // before negotiation; the queues cannot stop while they push.
    if (webrtcbin)
        gst_element_set_state(webrtcbin.get(), GST_STATE_NULL);
    // With the last call this destroys the end point's pipeline too, so it must not be used below.
    endPoint->removeSession(callId);
    if (webrtcbin) {
        for (GLibPtr<GstPad>* pad : {&audioSinkPad, &videoSinkPad}) {
            if (*pad)
                gst_element_release_request_pad(webrtcbin.get(), pad->get());
            pad->reset();
        }
        if (dataChannel)
            g_signal_handlers_disconnect_by_func(dataChannel.get(), (gpointer)onDataMessage, nullptr);
        dataChannel.reset();
        // Out of whatever bin still holds it: the pipeline may be gone with the last branch.
        takeOut(nullptr, webrtcbin.get());
        // takeOut leaves an element without a parent untouched, for instance when adding it to the
        // pipeline failed, so the state is set here as well.
        gst_element_set_state(webrtcbin.get(), GST_STATE_NULL);
        webrtcbin.reset();
    }
    audioSinkPad.reset();
    videoSinkPad.reset();
    // No real state has this value, so onNotify logs the first state of the next connection.
    connectionState = iceConnectionState = iceGatheringState = signalingState = -1;
}

// The peer asks us to make the offer. The connection is created on the first hello; a later one
// reuses it and only makes a new offer. A failure is logged and leaves the session without a
// connection, so hello can be tried again.
void SessionManager::Session::hello()
{
    if (!webrtcbin) {
        try {
            newRTCPeerConnection();
        } catch (const std::exception& e) {
            warn("Hello failed: %s", e.what());
        }
        if (!webrtcbin)
            return;
    }
    // Answered through onOfferCreated, which gets the link's number, not this session, as the call
    // may be closed before the offer is ready.
    GstPromise* promise = gst_promise_new_with_change_func(fromLibrary<onOfferCreated>, linkId, nullptr);
    g_signal_emit_by_name(webrtcbin.get(), "create-offer", nullptr, promise);
}

// The peer makes the offer and we answer. This needs the connection a hello created; without one,
// or with an unreadable SDP, the message is dropped.
void SessionManager::Session::offer(const JSON* message)
{
    if (!webrtcbin)
        return;
    GstSDPMessage* sdp = parseSDP(message);
    if (!sdp)
        return;
    // The description takes over the parsed SDP, so freeing the description below frees both.
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    g_signal_emit_by_name(webrtcbin.get(), "set-remote-description", desc, nullptr);
    gst_webrtc_session_description_free(desc);
    GstPromise* promise = gst_promise_new_with_change_func(fromLibrary<onAnswerCreated>, linkId, nullptr);
    // webrtcbin works through such calls in order, so the answer is made with the offer already
    // applied.
    g_signal_emit_by_name(webrtcbin.get(), "create-answer", nullptr, promise);
}

// Completes the exchange that hello started: the peer's reply to our offer becomes the remote
// description, and nothing is sent back.
void SessionManager::Session::answer(const JSON* message)
{
    if (!webrtcbin)
        return;
    GstSDPMessage* sdp = parseSDP(message);
    if (!sdp)
        return;
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    g_signal_emit_by_name(webrtcbin.get(), "set-remote-description", desc, nullptr);
    gst_webrtc_session_description_free(desc);
}

// Reads the two members of a candidate message and returns false unless both are usable. The
// outputs are written only on success.
bool SessionManager::Session::candidateIndex(const JSON* message, uint32_t& index, std::string& candidate)
{
    const JSON* c = message ? message->get("candidate") : nullptr;
    const JSON* i = message ? message->get("sdpMLineIndex") : nullptr;
    if (!c || c->type != JSON::TypeString || !i)
        return false;
    double v = static_cast<double>(*i);
    // Checked before the cast, which is undefined for a double outside the target's range; NaN
    // passes both comparisons and needs its own test. 1.7 becomes 1, while -0.5 and 4294967296 are
    // refused.
    if (std::isnan(v) || v < 0 || v > 4294967295.0)
        return false;
    index = static_cast<uint32_t>(std::trunc(v));
    candidate = c->toString();
    return true;
}

bool SessionManager::Session::splitMDNS(const std::string& candidate, std::string& before, std::string& host,
                                        std::string& after)
{
    // Example: in "candidate:1 1 UDP 9 ab.local 5000 typ host", local is 22, blank 19 and end 28.
    // That gives before "candidate:1 1 UDP 9 ", host "ab.local" and after " 5000 typ host", which
    // joined again make the input. The blank after ".local" is part of the search, so a name that
    // merely contains ".local" further inside doesn't match.
    size_t local = candidate.find(".local ");
    if (local == std::string::npos)
        return false;
    size_t blank = candidate.rfind(' ', local);
    if (blank == std::string::npos)
        return false;
    size_t end = local + 6; // just past ".local"
    before = candidate.substr(0, blank + 1);
    host = candidate.substr(blank + 1, end - blank - 1);
    after = candidate.substr(end);
    return true;
}

// Plain candidates go straight to webrtcbin. One with an mDNS name is looked up first, so it may
// be added after candidates that arrived later.
void SessionManager::Session::iceCandidate(const JSON* message)
{
    if (!webrtcbin)
        return;
    uint32_t index = 0;
    std::string candidate, before, host, after;
    if (!candidateIndex(message, index, candidate))
        return;
    if (!splitMDNS(candidate, before, host, after)) {
        addCandidate(this, index, candidate);
        return;
    }
    // Resolved off the main loop's back: the answer comes to onResolved on this thread's context.
    GResolver* resolver = g_resolver_get_default();
    // Belongs to onResolved once the lookup has started; nothing here may touch it afterwards.
    auto* r = new Resolving{link, index, candidate, before, after};
    g_resolver_lookup_by_name_async(resolver, host.c_str(), nullptr, fromLibrary<onResolved>, r);
    g_object_unref(resolver);
}

// Ends the connection but not the session: it stays in the map, and another hello can build a new
// connection. handleClosed is what removes the session.
void SessionManager::Session::bye()
{
    if (!webrtcbin)
        return;
    try {
        closeRTCPeerConnection();
    } catch (const std::exception& e) {
        warn("Bye failed: %s", e.what());
    }
}

// Maps an enum value to text for the log. ("ice-connection-state", 3) gives "completed"; 7 lies
// past the table and gives "invalid". The tables must follow the order of GStreamer's enums. The
// result is not to be freed.
const char* SessionManager::Session::stateName(const char* property, int32_t value)
{
    static const char* const kConnection[] = {"new", "connecting", "connected", "disconnected", "failed", "close"};
    static const char* const kICE[] = {"new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
    static const char* const kGathering[] = {"new", "gathering", "complete"};
    auto pick = [value](const char* const* names, int count) {
        return value >= 0 && value < count ? names[value] : "invalid";
    };
    if (strcmp(property, "connection-state") == 0)
        return pick(kConnection, 6);
    if (strcmp(property, "ice-connection-state") == 0)
        return pick(kICE, 7);
    if (strcmp(property, "ice-gathering-state") == 0)
        return pick(kGathering, 3);
    // Any property not matched above is treated as the signalling state, whose names come from the
    // registered enum type.
    GEnumClass* cls = G_ENUM_CLASS(g_type_class_ref(GST_TYPE_WEBRTC_SIGNALING_STATE));
    GEnumValue* v = g_enum_get_value(cls, value);
    const char* nick = v ? v->value_nick : "invalid";
    g_type_class_unref(cls); // the class stays registered: the nick outlives this reference
    return nick;
}

// ---- manager ----

SessionManager::SessionManager(CaptureManager* capture) : captureManager(capture), owner(std::this_thread::get_id())
{
}

// Sessions go first: each holds a plain pointer to its end point and calls removeSession on it
// while closing.
SessionManager::~SessionManager()
{
    sessionMap.clear();
    endPointMap.clear();
}

// A path can be added once; a second time throws and leaves the first entry as it was.
void SessionManager::addEndPoint(const StreamingConfig::WebRTCServer::EndPoint& entry)
{
    if (endPointMap.count(entry.path))
        throw std::runtime_error("endpoint already added");
    endPointMap.emplace(entry.path, std::make_unique<EndPoint>(this, entry.params));
}

// Only records the call; pipeline and peer connection wait for the peer's hello. The channel is
// kept as a plain pointer, so it must stay valid until handleClosed has run for this id.
bool SessionManager::newSession(const std::string& path, SignalingChannel* channel, uint64_t callId)
{
    auto ep = endPointMap.find(path);
    if (ep == endPointMap.end()) {
        warn("Cannot create a session for unknwon endpoint '%s'", path.c_str());
        return false;
    }
    // Replacing the entry would tear down a running call, so a repeated id is refused and the
    // existing session stays.
    if (sessionMap.count(callId)) {
        warn("New session failed: %s", "session id reused");
        return false;
    }
    sessionMap.emplace(callId, std::make_unique<Session>(ep->second.get(), callId, channel));
    return true;
}

// Null for an unknown id. The handlers below rely on this to ignore messages for calls that were
// not opened or are already closed.
SessionManager::Session* SessionManager::session(uint64_t callId) const
{
    auto it = sessionMap.find(callId);
    return it == sessionMap.end() ? nullptr : it->second.get();
}

void SessionManager::handleHello(uint64_t callId, const JSON*)
{
    if (Session* s = session(callId))
        s->hello();
}

void SessionManager::handleOffer(uint64_t callId, const JSON* message)
{
    if (Session* s = session(callId))
        s->offer(message);
}

void SessionManager::handleAnswer(uint64_t callId, const JSON* message)
{
    if (Session* s = session(callId))
        s->answer(message);
}

void SessionManager::handleICECandidate(uint64_t callId, const JSON* message)
{
    if (Session* s = session(callId))
        s->iceCandidate(message);
}

void SessionManager::handleBye(uint64_t callId, const JSON*)
{
    if (Session* s = session(callId))
        s->bye();
}

// The channel is gone, so the session goes with it.
void SessionManager::handleClosed(uint64_t callId)
{
    auto it = sessionMap.find(callId);
    if (it == sessionMap.end())
        return;
    // Taken out of the map before it is destroyed, so that a lookup by id during the closing can't
    // return a session that is half gone.
    std::unique_ptr<Session> gone = std::move(it->second);
    sessionMap.erase(it);
    gone.reset();
}

} // namespace webrtc
