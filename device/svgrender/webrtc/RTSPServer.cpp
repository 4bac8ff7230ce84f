/*
 * Serves each configured path through GStreamer's RTSP server by subclassing its media factory and
 * its media. The server object sets up address, authentication and mount points, addRole and
 * addClientHandler fill these, and startListening attaches the result to the main context. When a
 * client asks for a path, the factory's construct hook builds a capture pipeline with payloaders
 * and hands it over as a media, which then owns both through its record. stopListening undoes the
 * attachment and closes clients and sessions, and the destructor runs it before releasing the
 * library objects.
 */
#include "device/svgrender/webrtc/RTSPServer.h"

#include "device/svgrender/webrtc/RTSPMessageDump.h"

#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/webrtc/CaptureManager.h"
#include "device/svgrender/webrtc/CapturePipeline.h"
#include "utils/ClassCallback.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <stdexcept>

namespace {

// What my_construct needs to build a media for one path. addClientHandler fills it and
// factoryFinalize deletes it; the manager is not owned and has to outlive the factory.
struct EndPointRecord {
    webrtc::CaptureManager* manager = nullptr;
    std::string path;
    StreamingConfig::StreamParams params;
};

// GObject subclass by hand: the parent struct must be the first member, because the library and
// the casts here use one pointer for both types.
struct MyRTSPMediaFactory {
    GstRTSPMediaFactory parent;
    EndPointRecord* record;
};
struct MyRTSPMediaFactoryClass {
    GstRTSPMediaFactoryClass parent;
};

// Ties the capture pipeline and its payloaders to the lifetime of the media that plays them.
// Members are destroyed in reverse order, so the payloader, which holds a plain pointer to the
// pipeline, goes first.
struct MediaRecord {
    std::shared_ptr<webrtc::CapturePipeline> pipeline;
    std::unique_ptr<webrtc::RTPPayloader> payloader;
};

struct MyRTSPMedia {
    GstRTSPMedia parent;
    MediaRecord* record;
};
struct MyRTSPMediaClass {
    GstRTSPMediaClass parent;
};

// The parent classes, stored when each subclass is initialised and so before any instance exists.
// The finalize functions need them to chain up.
GObjectClass* s_pFactoryParent = nullptr;
GObjectClass* s_pMediaParent = nullptr;

// The record is deleted last, so that the capture pipeline is still held while the parent class
// lets go of its streams and elements. Its pointer is fetched first, so the object is not read
// after the parent has finalized it.
void mediaFinalize(GObject* object)
{
    MediaRecord* record = reinterpret_cast<MyRTSPMedia*>(object)->record;
    s_pMediaParent->finalize(object);
    delete record;
}

// Registers the type on the first call and returns the stored number afterwards. g_once_init_enter
// lets one thread through and makes others wait until g_once_init_leave publishes a non-zero
// value, so concurrent first calls can't register the name twice.
GType my_rtsp_media_get_type()
{
    static gsize s_type = 0;
    if (g_once_init_enter(&s_type)) {
        GType t = g_type_register_static_simple(
            GST_TYPE_RTSP_MEDIA, "MyRTSPMedia", sizeof(MyRTSPMediaClass),
            [](gpointer klass, gpointer) {
                s_pMediaParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
                G_OBJECT_CLASS(klass)->finalize = mediaFinalize;
            },
            sizeof(MyRTSPMedia),
            [](GTypeInstance* instance, gpointer) { reinterpret_cast<MyRTSPMedia*>(instance)->record = new MediaRecord; },
            GTypeFlags(0));
        g_once_init_leave(&s_type, t);
    }
    return static_cast<GType>(s_type);
}

// The factory's construct hook: builds the media for a path from the factory's record, ignoring
// the URL. Null tells the library that no media could be made.
GstRTSPMedia* my_construct(GstRTSPMediaFactory* factory, const GstRTSPUrl*)
{
    EndPointRecord* ep = reinterpret_cast<MyRTSPMediaFactory*>(factory)->record;
    GstRTSPMedia* media = nullptr;
    try {
        std::shared_ptr<webrtc::CapturePipeline> pipeline =
            ep->manager->createCapturePipeline(ep->path, false, true, ep->params);
        // The chains' bin becomes the media's element, and PLAY limits the media to sending:
        // clients can't record into it.
        media = GST_RTSP_MEDIA(g_object_new(my_rtsp_media_get_type(), "element", pipeline->bin.get(),
                                            "transport-mode", GST_RTSP_TRANSPORT_MODE_PLAY, nullptr));
        MediaRecord* record = reinterpret_cast<MyRTSPMedia*>(media)->record;
        // Stored before the payloaders are set up, so that if init throws, releasing the media
        // also releases the pipeline.
        record->pipeline = pipeline;
        record->payloader = std::make_unique<webrtc::RTPPayloader>();
        record->payloader->init(pipeline.get(), false);
        // A media that has been shut down is not prepared a second time; the next client gets a
        // newly constructed one with its own pipeline.
        gst_rtsp_media_set_reusable(media, FALSE);
        // Streams are numbered in the order they are created: audio is 0 and video 1 when both
        // exist, while a path with video alone has video as 0.
        if (record->payloader->audioPayloader) {
            GLibPtr<GstPad> pad = record->payloader->getAudioSrcPad();
            gst_rtsp_media_create_stream(media, record->payloader->audioPayloader.get(), pad.get());
        }
        if (record->payloader->videoPayloader) {
            GLibPtr<GstPad> pad = record->payloader->getVideoSrcPad();
            gst_rtsp_media_create_stream(media, record->payloader->videoPayloader.get(), pad.get());
        }
        gst_rtsp_media_take_pipeline(media, GST_PIPELINE(pipeline->pipeline()));
        return media;
    } catch (const std::exception& e) {
        // The caller is C code, through which an exception must not pass, so failures end here as
        // a warning and a null result. `media` is still null when the capture pipeline itself
        // could not be made.
        QOVLOG_WARN(gs_pWebRTCLogger, "%s", e.what());
        if (media)
            g_object_unref(media);
        return nullptr;
    }
}

// Runs when the last reference to the factory goes; after addClientHandler the mount points hold
// it.
void factoryFinalize(GObject* object)
{
    delete reinterpret_cast<MyRTSPMediaFactory*>(object)->record;
    s_pFactoryParent->finalize(object);
}

GType my_rtsp_media_factory_get_type()
{
    static gsize s_type = 0;
    if (g_once_init_enter(&s_type)) {
        GType t = g_type_register_static_simple(
            GST_TYPE_RTSP_MEDIA_FACTORY, "MyRTSPMediaFactory", sizeof(MyRTSPMediaFactoryClass),
            [](gpointer klass, gpointer) {
                s_pFactoryParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
                G_OBJECT_CLASS(klass)->finalize = factoryFinalize;
                auto* k = GST_RTSP_MEDIA_FACTORY_CLASS(klass);
                // The parent's construct would call the two hooks below. my_construct replaces it
                // and uses neither, so they are cleared.
                k->construct = my_construct;
                k->create_element = nullptr;
                k->create_pipeline = nullptr;
            },
            sizeof(MyRTSPMediaFactory),
            [](GTypeInstance* instance, gpointer) {
                reinterpret_cast<MyRTSPMediaFactory*>(instance)->record = new EndPointRecord;
            },
            GTypeFlags(0));
        g_once_init_leave(&s_type, t);
    }
    return static_cast<GType>(s_type);
}

// Selects every session for removal, whatever its timeout; stopListening uses it to empty the
// pool.
GstRTSPFilterResult removeSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer)
{
    return GST_RTSP_FILTER_REMOVE;
}

// Clients run on the library's own threads and may outlive the server object: their handlers go
// before it does, and the clients are closed.
GstRTSPFilterResult closeClient(GstRTSPServer*, GstRTSPClient* client, gpointer self)
{
    // `self` is the data client_connected gave both handlers, so one call removes the two of them.
    g_signal_handlers_disconnect_by_data(client, self);
    return GST_RTSP_FILTER_REMOVE;
}

} // namespace

namespace webrtc {

// Configures the server without opening a port; that waits for startListening. If a step throws,
// the smart pointers release what was already made.
RTSPServer::RTSPServer(uint32_t p, uint32_t backlog, const std::string& address, RTSPAuthMethod method,
                       const std::string& realm)
    : port(p)
{
    server.reset(gst_rtsp_server_new());
    if (!server)
        throw std::runtime_error("cannot create a gstreamer RTSP server object");
    if (!address.empty())
        gst_rtsp_server_set_address(server.get(), address.c_str());
    // A backlog of 0 keeps the library's default.
    if (backlog)
        gst_rtsp_server_set_backlog(server.get(), static_cast<gint>(backlog));
    // Bounds the body a client may announce, so that one request can't make the server reserve
    // memory at will.
    gst_rtsp_server_set_content_length_limit(server.get(), 64000);
    // The service is the port as text. With port 0 the system picks a free one, which
    // startListening reads back.
    gst_rtsp_server_set_service(server.get(), std::to_string(port).c_str());
    if (method != RTSPAuthNone) {
        auth.reset(gst_rtsp_auth_new());
        if (!auth)
            throw std::runtime_error("cannot create a RTSP auth object");
        // The choice is two-way: whatever is neither none nor Basic ends up as Digest.
        gst_rtsp_auth_set_supported_methods(auth.get(),
                                            method == RTSPAuthBasic ? GST_RTSP_AUTH_BASIC : GST_RTSP_AUTH_DIGEST);
        if (!realm.empty())
            gst_rtsp_auth_set_realm(auth.get(), realm.c_str());
        // Clients that present no credentials get this token, hence the role "anonymous".
        // addClientHandler depends on the same name when it sets the permissions of a path.
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "anonymous", nullptr);
        gst_rtsp_auth_set_default_token(auth.get(), token);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server.get(), auth.get());
        if (method == RTSPAuthBasic)
            QOVLOG_WARN(gs_pWebRTCLogger,
                        "RTSP server on port %u uses Basic authentication over plain RTSP: passwords cross the "
                        "network readable; digest avoids that",
                        port);
    }
    mounts.reset(gst_rtsp_mount_points_new());
    if (!mounts)
        throw std::runtime_error("cannot create a RTSP server mount points object");
    gst_rtsp_server_set_mount_points(server.get(), mounts.get());
    // `this` is the callback's data, so the handler must be disconnected before the object goes,
    // which the destructor does.
    g_signal_connect(server.get(), "client-connected",
                     G_CALLBACK((class_callback<RTSPServer, decltype(&RTSPServer::client_connected),
                                                &RTSPServer::client_connected>::last)),
                     this);
}

// Order matters: stopListening needs the server to reach its clients and sessions, and the signal
// handler must go while `server` is still held, since others may have a reference to it.
RTSPServer::~RTSPServer()
{
    stopListening();
    if (server)
        g_signal_handlers_disconnect_by_data(server.get(), this);
    mounts.reset();
    auth.reset();
    server.reset();
}

// Adds a role's users to the authentication object; without one (method none) roles have no
// effect. All users of the role share one token, which carries the role name that the paths'
// permissions are matched against. The authentication object keeps its own references, so the
// local one is dropped at the end.
void RTSPServer::addRole(const StreamingConfig::RTSPServer::Role& role)
{
    if (!auth)
        return;
    GstRTSPAuthMethod methods = gst_rtsp_auth_get_supported_methods(auth.get());
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, role.name.c_str(), nullptr);
    for (const auto& user : role.users) {
        if (methods & GST_RTSP_AUTH_BASIC) {
            gchar* basic = gst_rtsp_auth_make_basic(user.login.c_str(), user.password.c_str());
            gst_rtsp_auth_add_basic(auth.get(), basic, token);
            g_free(basic);
        }
        if (methods & GST_RTSP_AUTH_DIGEST)
            gst_rtsp_auth_add_digest(auth.get(), user.login.c_str(), user.password.c_str(), token);
    }
    gst_rtsp_token_unref(token);
}

// An address that can't be parsed counts as unicast here and is left for the pool to judge.
// Examples: a multicast range with TTL 0 is added with 1, one with 300 is added with 255, and a
// unicast range with 16 is added with 0.
bool RTSPServer::addAddressRange(GstRTSPAddressPool* pool, const std::string& path,
                                 const StreamingConfig::RTSPServer::EndPoint::AddressRange& r)
{
    GInetAddress* first = g_inet_address_new_from_string(r.startIP.c_str());
    const bool multicast = first && g_inet_address_get_is_multicast(first);
    if (first)
        g_object_unref(first);
    // Limited before it is narrowed to 8 bits: a plain cast would turn 300 into 44, and 256 into
    // 0.
    guint8 ttl = static_cast<guint8>(r.ttl > 255 ? 255 : r.ttl);
    if (!multicast)
        ttl = 0;
    else if (ttl == 0)
        ttl = kDefaultMulticastTTL;
    if (gst_rtsp_address_pool_add_range(pool, r.startIP.c_str(), r.endIP.c_str(), static_cast<guint16>(r.startPort),
                                        static_cast<guint16>(r.endPort), ttl))
        return true;
    QOVLOG_WARN(gs_pWebRTCLogger, "RTSP endpoint '%s': address range %s-%s ports %u-%u refused", path.c_str(),
                r.startIP.c_str(), r.endIP.c_str(), r.startPort, r.endPort);
    return false;
}

// Publishes one end point. Everything is set on the factory before it is mounted, because from
// then on a request for the path can use it.
void RTSPServer::addClientHandler(const StreamingConfig::RTSPServer::EndPoint& ep, CaptureManager* manager)
{
    GstRTSPMediaFactory* factory = GST_RTSP_MEDIA_FACTORY(g_object_new(my_rtsp_media_factory_get_type(), nullptr));
    EndPointRecord* record = reinterpret_cast<MyRTSPMediaFactory*>(factory)->record;
    record->manager = manager;
    record->path = ep.path;
    record->params = ep.params;
    // All clients of a path watch one media, so capture and encoding run once however many
    // connect.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_media_factory_set_profiles(factory, GST_RTSP_PROFILE_AVP);
    // Builds the mask of transports a client may choose from; UDP and TCP without multicast gives
    // UDP | TCP. With no flag set it is 0 and nothing can be negotiated.
    int transports = (ep.udp ? GST_RTSP_LOWER_TRANS_UDP : 0) | (ep.multicast ? GST_RTSP_LOWER_TRANS_UDP_MCAST : 0) |
                     (ep.tcp ? GST_RTSP_LOWER_TRANS_TCP : 0);
    gst_rtsp_media_factory_set_protocols(factory, static_cast<GstRTSPLowerTrans>(transports));
    // A negative value means unset and leaves the packets' service class alone; 0 is a real value
    // and is applied.
    if (ep.diffServ >= 0)
        gst_rtsp_media_factory_set_dscp_qos(factory, ep.diffServ);
    GstRTSPAddressPool* pool = gst_rtsp_address_pool_new();
    // A refused range is only left out, with its warning; the end point still goes up with the
    // others.
    for (const auto& r : ep.ranges)
        (void)addAddressRange(pool, ep.path, r);
    gst_rtsp_media_factory_set_address_pool(factory, pool);
    // The factory took its own reference above.
    g_object_unref(pool);
    if (!ep.roles.empty()) {
        bool anonymous = false;
        for (const auto& role : ep.roles) {
            anonymous = anonymous || role == "anonymous";
            gst_rtsp_media_factory_add_role(factory, role.c_str(), GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                            TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        }
        // Unless the configuration names it, the role of clients without credentials may look the
        // path up but not have its media constructed. Such clients have to log in to see the
        // stream.
        if (!anonymous)
            gst_rtsp_media_factory_add_role(factory, "anonymous", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                            TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, FALSE,
                                            nullptr);
    }
    gst_rtsp_mount_points_add_factory(mounts.get(), ep.path.c_str(), factory); // takes the factory
}

// Attaches the server and starts the regular session clean-up, both on the main context. A failed
// attach leaves sourceId at 0, which listening() reports.
void RTSPServer::startListening()
{
    sourceId = gst_rtsp_server_attach(server.get(), g_refMainContext.get());
    // The real port is known only after the attach. The library gives -1 when there is none, which
    // becomes 0 instead of wrapping to a huge unsigned number.
    if (port == 0)
        port = static_cast<uint32_t>(std::max(0, gst_rtsp_server_get_bound_port(server.get())));
    // Our reference is kept besides the context's, so stopListening can destroy the source through
    // this pointer.
    cleanupSource = g_timeout_source_new_seconds(5);
    g_source_set_callback(cleanupSource,
                          class_callback<RTSPServer, decltype(&RTSPServer::cleanup), &RTSPServer::cleanup>::first, this,
                          nullptr);
    g_source_attach(cleanupSource, g_refMainContext.get());
}

// Ends accepting first, then clients, then sessions, so that no client arrives while the others
// are being closed. Each part checks its own state, so a second call, as from the destructor after
// an explicit stop, does no harm.
void RTSPServer::stopListening()
{
    if (cleanupSource) {
        g_source_destroy(cleanupSource);
        g_source_unref(cleanupSource);
        cleanupSource = nullptr;
    }
    if (sourceId) {
        // Source ids are unique only within a context, so the lookup must use the one the server
        // was attached to; a null context there means the default one.
        GMainContext* ctx = g_refMainContext.get() ? g_refMainContext.get() : g_main_context_default();
        if (GSource* s = g_main_context_find_source_by_id(ctx, sourceId))
            g_source_destroy(s);
        sourceId = 0;
    }
    if (server) {
        // closeClient answers REMOVE for each client, and the returned list holds only those a
        // filter asks to keep a reference to, so it comes back empty; freeing it still keeps the
        // call correct if the filter changes.
        GList* clients = gst_rtsp_server_client_filter(server.get(), closeClient, this);
        g_list_free_full(clients, g_object_unref);
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server.get());
        if (pool) {
            GList* removed = gst_rtsp_session_pool_filter(pool, removeSession, nullptr);
            g_list_free_full(removed, g_object_unref);
            gst_rtsp_session_pool_cleanup(pool);
            g_object_unref(pool);
        }
    }
}

// Sessions past their timeout stay in the pool until somebody asks for a clean-up, so the 5 second
// timer does. The pool getter returns a new reference, to be dropped on each run.
int RTSPServer::cleanup()
{
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server.get());
    if (pool) {
        gst_rtsp_session_pool_cleanup(pool);
        g_object_unref(pool);
    }
    return 1;
}

// Logs the peer and hooks this client's signals. closeClient has to remove these handlers again,
// as the client may outlive the server object they point to.
void RTSPServer::client_connected(GstRTSPServer*, GstRTSPClient* client)
{
    GstRTSPConnection* conn = gst_rtsp_client_get_connection(client);
    const gchar* ip = conn ? gst_rtsp_connection_get_ip(conn) : nullptr;
    QOVLOG_INFO(gs_pWebRTCLogger, "RTSP server on port %u: new connection from %s", port, ip ? ip : "?");
    g_signal_connect(client, "closed",
                     G_CALLBACK((class_callback<RTSPServer, decltype(&RTSPServer::client_closed),
                                                &RTSPServer::client_closed>::last)),
                     this);
    g_signal_connect(client, "send-message",
                     G_CALLBACK((class_callback<RTSPServer, decltype(&RTSPServer::server_response),
                                                &RTSPServer::server_response>::last)),
                     this);
}

void RTSPServer::client_closed(GstRTSPClient* client)
{
    GstRTSPConnection* conn = gst_rtsp_client_get_connection(client);
    const gchar* ip = conn ? gst_rtsp_connection_get_ip(conn) : nullptr;
    QOVLOG_INFO(gs_pWebRTCLogger, "RTSP server on port %u: connection closed to %s", port, ip ? ip : "?");
}

// Runs for each message sent to a client. The request it answers is dumped first, so the log reads
// as request, then response; without a context there is no request to show.
void RTSPServer::server_response(GstRTSPClient*, GstRTSPContext* ctx, GstRTSPMessage* message)
{
    if (ctx)
        dump_msg(ctx->request);
    dump_msg(message);
}

std::string RTSPServer::formatMessage(const GstRTSPMessage* m)
{
    return formatRTSPMessage(m);
}

void RTSPServer::dump_msg(const GstRTSPMessage* m)
{
    // The level is tested before the text is built, since formatting copies all headers and the
    // body.
    if (!m || !qovlog::isEnabled(gs_pWebRTCLogger, qovlog::Level::Debug))
        return;
    std::string text = formatMessage(m);
    if (!text.empty())
        qovlog::safeForcedLog(gs_pWebRTCLogger, qovlog::Level::Debug, text, __FILE__, __func__, __LINE__);
}

} // namespace webrtc
