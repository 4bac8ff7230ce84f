/*
 * Builds GStreamer chains that push encoded screen and audio to the network. Each streamer gets a
 * CapturePipeline from the manager, adds a muxer and a sink to it, and links the pipeline's audio
 * and video outputs to request pads of the muxer. IPTVStreamer::init does the common part and
 * leaves the link from muxer to sink to the virtual doInit, where RTPTVStreamer puts a payloader
 * in between. Teardown runs in a fixed order: pipeline to NULL, request pads released, elements
 * taken out of their bin, references dropped. The random helper supplies the RTP source
 * identifier.
 */
#include "device/svgrender/webrtc/Streamers.h"

#include "device/svgrender/webrtc/CaptureManager.h"
#include "device/svgrender/webrtc/CapturePipeline.h"
#include "utils/QOVError.h"
#include "utils/internal/CryptoModule.h"

#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace qov {

namespace {
// Null selects the RAND_bytes of the crypto module.
std::atomic<RandomSource> s_randomSource{nullptr};
} // namespace

void setRandomSource(RandomSource source)
{
    s_randomSource = source;
}

template <size_t N> std::array<uint8_t, N> random()
{
    std::array<uint8_t, N> bytes{};
    // Read once, so that the null test and the call see the same pointer even if setRandomSource
    // runs in between.
    RandomSource source = s_randomSource.load();
    int ok = source ? source(bytes.data(), static_cast<int>(N)) : qov::crypto().RAND_bytes(bytes.data(), int(N));
    // Only 1 means success: RAND_bytes reports failure as 0 or -1, and a plain truth test would
    // take -1 for success.
    if (ok != 1)
        throw QOVError(QOVError::INPUT_BAD_STATE, "RAND_bytes");
    return bytes;
}

// The template's body is in this source file, so a size used from elsewhere needs its own
// instantiation here or the program does not link.
template std::array<uint8_t, 4> random<4>();

} // namespace qov

namespace webrtc {

namespace {

// Longest wait, in milliseconds, passed with each state change in this namespace.
constexpr int64_t kStateTimeoutMs = 15000;

// gst_bin_add refuses an element that already has a parent or whose name is taken in the bin.
void addOrThrow(GstElement* container, GstElement* e, const char* what)
{
    if (!gst_bin_add(GST_BIN(container), e))
        throw std::runtime_error(what);
}

// Accepts null and an element that was never added, so the teardown of a half-built streamer can
// call it for every element.
void unparent(GstElement* e)
{
    if (!e)
        return;
    // gst_object_get_parent returns a new reference, which keeps the bin alive during the removal
    // and must be given back.
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(e))) {
        gst_bin_remove(GST_BIN(parent), e);
        gst_object_unref(parent);
    }
}

// Links `out`'s "src" pad to a new request pad of `mux` from `templ`; the pad in `pad`.
void linkRequest(GstElement* out, GstElement* mux, const char* templ, GLibPtr<GstPad>& pad)
{
    GLibPtr<GstPad> src(gst_element_get_static_pad(out, "src"));
    // Stored in the caller's field before the link is tried, so after a failed link the teardown
    // still finds the pad and releases it.
    pad.reset(gst_element_request_pad_simple(mux, templ));
    if (!src || !pad)
        throw padlink_error(GST_PAD_LINK_REFUSED);
    GstPadLinkReturn r = gst_pad_link(src.get(), pad.get());
    if (r != GST_PAD_LINK_OK)
        throw padlink_error(r);
}

// Must run while the muxer still exists. Releasing a request pad does not drop the caller's own
// reference; the reset does that.
void releasePad(GstElement* mux, GLibPtr<GstPad>& pad)
{
    if (mux && pad)
        gst_element_release_request_pad(mux, pad.get());
    pad.reset();
}

} // namespace

// The object is complete before init runs, because init calls the virtual doInit, which would not
// reach the derived class from a base constructor. If init throws, the unique_ptr deletes the
// streamer and the destructor undoes whatever was built. The manager must not be null.
std::unique_ptr<IPTVStreamer> IPTVStreamer::make(const StreamingConfig::IPTVStream& stream, CaptureManager* manager)
{
    std::shared_ptr<CapturePipeline> p = manager->createCapturePipeline(stream.name, true, false, stream.params);
    std::unique_ptr<IPTVStreamer> s;
    if (stream.rtpHeaders)
        s = std::make_unique<RTPTVStreamer>();
    else
        s = std::make_unique<UDPTVStreamer>();
    s->init(stream, p);
    return s;
}

// Also cleans up after an init that stopped halfway, so every field may be null. For an RTP stream
// the derived destructor has already removed the payloader.
IPTVStreamer::~IPTVStreamer()
{
    if (pipeline) {
        try {
            // Elements have to be in NULL before they are disposed of, and this also ends the
            // streaming threads that use the pads. A failure must not keep the rest from being
            // released.
            pipeline->setState(GST_STATE_NULL, kStateTimeoutMs);
        } catch (const std::exception&) {
        }
    }
    releasePad(mux.get(), audioPad);
    releasePad(mux.get(), videoPad);
    unparent(mux.get());
    unparent(udpSink.get());
    mux.reset();
    udpSink.reset();
    pipeline.reset();
}

void IPTVStreamer::init(const StreamingConfig::IPTVStream& stream, const std::shared_ptr<CapturePipeline>& p)
{
    pipeline = p;
    config = stream;
    udpSink.reset(gst_element_factory_make("multiudpsink", "udp"));
    if (!udpSink)
        throw std::runtime_error("Failed to create udp sink");
    // Each "add" signal gives multiudpsink one more receiver; every packet goes to all of them.
    for (const auto& d : config.destinations)
        g_signal_emit_by_name(udpSink.get(), "add", d.ip.c_str(), static_cast<gint>(d.port));
    // Here and below, an empty or zero setting leaves the element's own default in place.
    if (!config.srcIP.empty())
        g_object_set(udpSink.get(), "bind-address", config.srcIP.c_str(), nullptr);
    if (config.srcPort)
        g_object_set(udpSink.get(), "bind-port", static_cast<gint>(config.srcPort), nullptr);
    if (config.unicastTTL)
        g_object_set(udpSink.get(), "ttl", static_cast<gint>(config.unicastTTL), nullptr);
    if (config.multicastTTL)
        g_object_set(udpSink.get(), "ttl-mc", static_cast<gint>(config.multicastTTL), nullptr);
    // 0 is a valid DSCP value, so a negative number stands for "not set".
    if (config.diffServ >= 0)
        g_object_set(udpSink.get(), "qos-dscp", static_cast<gint>(config.diffServ), nullptr);

    mux.reset(gst_element_factory_make("mpegtsmux", "mux"));
    if (!mux)
        throw std::runtime_error("Failed to create mpegts mux");
    // The muxer counts these intervals in ticks of the 90 kHz MPEG clock, 90 to a millisecond: a
    // setting of 100 becomes 9000.
    guint interval = static_cast<guint>(config.programTableInterval * 90);
    // The muxer's rate is 8 % above the pipeline's: 4000000 gives 4320000. A negative rate counts
    // as 0, which turns padding off. The 64-bit product cannot overflow, where an int would from
    // about 19.9 million, and the variadic call needs the exact guint64.
    g_object_set(mux.get(), "pat-interval", interval, "pmt-interval", interval, "bitrate",
                 static_cast<guint64>(uint64_t(std::max(0, pipeline->bitrate)) * 108 / 100), nullptr);
    // The muxer joins the pipeline before its pads are linked, since GStreamer refuses links
    // between elements that do not share a parent.
    addOrThrow(pipeline->pipeline(), mux.get(), "Failed to add mpegts mux");
    if (pipeline->audioOut)
        linkRequest(pipeline->audioOut.get(), mux.get(), "sink_%d", audioPad);
    if (pipeline->videoOut)
        linkRequest(pipeline->videoOut.get(), mux.get(), "sink_%d", videoPad);
    addOrThrow(pipeline->pipeline(), udpSink.get(), "Failed to add udp sink");
    // Comes last: doInit links the muxer and the sink, so both must already be in the pipeline.
    doInit();
}

void IPTVStreamer::start()
{
    if (pipeline)
        pipeline->setState(GST_STATE_PLAYING, kStateTimeoutMs);
}

// READY keeps elements, pads and links, so start can play the same chain again; NULL is left to
// the destructor.
void IPTVStreamer::stop()
{
    if (pipeline)
        pipeline->setState(GST_STATE_READY, kStateTimeoutMs);
}

RTMPStreamer::RTMPStreamer(const StreamingConfig::RTMPStream& stream, CaptureManager* manager) : config(stream)
{
    // Pipelines are named by index in the logs, never by this URL (it holds the stream key).
    static std::atomic<unsigned> s_index{0};
    // Outside the try block: if this throws, there is nothing to release yet.
    pipeline = manager->createCapturePipeline(strfmt("rtmp%u", s_index++), true, false, config.params);
    try {
        mux.reset(gst_element_factory_make("flvmux", "mux"));
        if (!mux)
            throw std::runtime_error("Failed to create flv mux");
        // Makes flvmux write for a live stream, without an index or duration that it would have to
        // go back and fill in.
        g_object_set(mux.get(), "streamable", TRUE, nullptr);
        if (!config.encoder.empty())
            g_object_set(mux.get(), "encoder", config.encoder.c_str(), "metadatacreator", config.encoder.c_str(),
                         nullptr);
        addOrThrow(pipeline->pipeline(), mux.get(), "Failed to add flv mux");
        if (pipeline->audioOut)
            linkRequest(pipeline->audioOut.get(), mux.get(), "audio", audioPad);
        if (pipeline->videoOut)
            linkRequest(pipeline->videoOut.get(), mux.get(), "video", videoPad);
        sink.reset(gst_element_factory_make("rtmp2sink", "rtmp"));
        if (!sink)
            throw std::runtime_error("Failed to create rtmp2 sink");
        g_object_set(sink.get(), "location", config.url.c_str(), nullptr);
        if (!config.flashVersion.empty())
            g_object_set(sink.get(), "flash-version", config.flashVersion.c_str(), nullptr);
        if (!config.user.empty()) {
            g_object_set(sink.get(), "username", config.user.c_str(), "password",
                         config.password.empty() ? nullptr : config.password.c_str(), nullptr);
        } else if (!config.password.empty()) {
            // The first nullptr is the value of "username", not the end of the list.
            g_object_set(sink.get(), "username", nullptr, "password", config.password.c_str(), nullptr);
        }
        if (!config.secureToken.empty())
            g_object_set(sink.get(), "secure-token", config.secureToken.c_str(), nullptr);
        addOrThrow(pipeline->pipeline(), sink.get(), "Failed to add rtmp sink");
        if (!gst_element_link(mux.get(), sink.get()))
            throw std::runtime_error("Failed to link rtmp sink");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the elements already in the
        // pipeline are taken out here.
        release();
        throw;
    }
}

// Shared by the destructor and the constructor's failure path; the null checks let it run at any
// stage of construction.
void RTMPStreamer::release() noexcept
{
    if (pipeline) {
        try {
            pipeline->setState(GST_STATE_NULL, kStateTimeoutMs);
        } catch (const std::exception&) {
        }
    }
    releasePad(mux.get(), audioPad);
    releasePad(mux.get(), videoPad);
    unparent(mux.get());
    unparent(sink.get());
    mux.reset();
    sink.reset();
    pipeline.reset();
}

RTMPStreamer::~RTMPStreamer()
{
    release();
}

void RTMPStreamer::start()
{
    if (pipeline)
        pipeline->setState(GST_STATE_PLAYING, kStateTimeoutMs);
}

void RTMPStreamer::stop()
{
    if (pipeline)
        pipeline->setState(GST_STATE_READY, kStateTimeoutMs);
}

std::string RTMPStreamer::displayURL(const std::string& url)
{
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return "(invalid URL)";
    size_t hostStart = scheme + 3;
    // Without a path, query or fragment, the authority is the rest of the string.
    size_t end = url.find_first_of("/?#", hostStart);
    std::string authority = url.substr(hostStart, end == std::string::npos ? std::string::npos : end - hostStart);
    // Searches from the end, so an '@' inside the password does not leave a part of it in the
    // result.
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1); // no user information either
    return url.substr(0, hostStart) + authority;
}

} // namespace webrtc

void UDPTVStreamer::doInit()
{
    // Seven packets of 188 bytes make buffers of 1316 bytes, which fit an Ethernet frame with the
    // IP and UDP headers.
    g_object_set(mux.get(), "alignment", 7, nullptr);
    if (!gst_element_link(mux.get(), udpSink.get()))
        throw std::runtime_error("Failed to link with udp sink");
}

// Runs before the base destructor, while muxer and sink are still linked, so it has to bring the
// pipeline to NULL itself before it takes the payloader out. The base then asks for NULL again,
// and the payloader is already gone.
RTPTVStreamer::~RTPTVStreamer()
{
    if (pipeline) {
        try {
            pipeline->setState(GST_STATE_NULL, 15000);
        } catch (const std::exception&) {
        }
    }
    if (payloader) {
        // Null when doInit failed before the payloader was added; then only the reference is
        // dropped.
        if (GstObject* parent = gst_object_get_parent(GST_OBJECT(payloader.get()))) {
            gst_bin_remove(GST_BIN(parent), payloader.get());
            gst_object_unref(parent);
        }
    }
    payloader.reset();
}

void RTPTVStreamer::doInit()
{
    payloader.reset(gst_element_factory_make("rtpmp2tpay", "tspay"));
    if (!payloader)
        throw std::runtime_error("Failed to create mpeg2ts payloader");
    std::array<uint8_t, 4> bytes = qov::random<4>();
    uint32_t ssrc;
    // Copied as raw bytes; byte order does not matter for a random value.
    std::memcpy(&ssrc, bytes.data(), 4);
    g_object_set(payloader.get(), "pt", 33u, "ssrc", ssrc, nullptr);
    // Both links below need the payloader in the same bin as the muxer and the sink, which init
    // has already added.
    if (!gst_bin_add(GST_BIN(pipeline->pipeline()), payloader.get()))
        throw std::runtime_error("Failed to add mpeg2ts payloader");
    if (!gst_element_link(mux.get(), payloader.get()))
        throw std::runtime_error("Failed to link with payloader");
    if (!gst_element_link(payloader.get(), udpSink.get()))
        throw std::runtime_error("Failed to link with udp sink");
}
