// The GStreamer source's pipelines: the base that ends the source on errors and at the end, the
// ICY web-radio pipeline and the automatic pipeline with its stream choice.
#include "device/svglib/media/internal/GStreamerSource2.h"

#include "device/svglib/media/GStreamerCaps.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "utils/ClassCallback.h"
#include "utils/StringUtils.h"

#include <gst/tag/tag.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace svg {

namespace {

constexpr int64_t kStateTimeoutMs = 30000;
// The application message that runs a selection pass on the source's main loop.
constexpr const char* kSelectionPassMessage = "qov-selection-pass";

constexpr const char* kRawCaps =
    "video/x-h264, stream-format={ (string)avc, (string)avc3 }; video/x-h265, stream-format={ (string)hvc1, "
    "(string)hev1 }; video/mpeg, systemstream=(boolean)false; video/x-divx; video/x-wmv; video/x-vp8; video/x-vp9; "
    "video/x-theora;audio/mpeg, mpegversion=(int)1; audio/mpeg, mpegversion={ (int)2, (int)4 }, "
    "stream-format=(string)raw, framed=(boolean)true; audio/mpeg, mpegversion={ (int)2, (int)4}, stream-format={ "
    "(string)adts, (string)loas };audio/x-ac3; audio/x-eac3; audio/x-dts; audio/x-flac; audio/x-alaw; "
    "audio/x-mulaw; audio/x-opus; audio/x-vorbis;text/x-raw(ANY); subpicture/x-dvd; subpicture/x-dvb; "
    "subpicture/x-xsub; subpicture/x-pgs; closedcaption/x-cea-608; closedcaption/x-cea-708; application/x-teletext; "
    "application/x-subtitle; application/x-subtitle-qttext; application/x-subtitle-vtt; application/x-ssa; "
    "application/x-ass; application/x-subrip";

std::string nameOf(GstObject* object)
{
    if (!object)
        return "Unknown";
    gchar* n = gst().gst_object_get_name(object);
    std::string out = n ? n : "Unknown";
    gst().g_free(n);
    return out;
}

bool isSourcePad(GstPad* pad)
{
    return GST_PAD_DIRECTION(pad) == GST_PAD_SRC;
}

// A tag's string, or "" when the list lacks it.
std::string tagString(const GstTagList* tags, const char* tag)
{
    gchar* value = nullptr;
    if (!tags || !gst().gst_tag_list_get_string(tags, tag, &value))
        return std::string();
    std::string out = value ? value : "";
    gst().g_free(value);
    return out;
}

bool hasTagString(const GstTagList* tags, const char* tag)
{
    gchar* value = nullptr;
    if (!tags || !gst().gst_tag_list_get_string(tags, tag, &value))
        return false;
    gst().g_free(value);
    return true;
}

} // namespace

StreamingPipeline::StreamingPipeline(GStreamerSource2& source, const std::string& name)
    : GStreamerPipeline(name, gstreamerLogger(), true), m_source(source)
{
}

StreamingPipeline::~StreamingPipeline() = default;

void StreamingPipeline::stateChanged(int32_t oldState, int32_t newState, int32_t pending)
{
    GStreamerPipeline::stateChanged(oldState, newState, pending);
}

void StreamingPipeline::endOfStream()
{
    GStreamerPipeline::endOfStream();
    m_source.notifyEOS();
}

void StreamingPipeline::errorMsg(GstObject* object, const char* text, const char* debug)
{
    GStreamerPipeline::errorMsg(object, text, debug);
    m_source.notifyEOS();
}

void StreamingPipeline::start()
{
    setState(GST_STATE_PLAYING, kStateTimeoutMs);
}

void StreamingPipeline::stop()
{
    setState(GST_STATE_NULL, kStateTimeoutMs);
}

void StreamingPipeline::onTags(const std::string&, const GstTagList*) {}
void StreamingPipeline::onStreamCollection(const std::string&, GstStreamCollection*) {}
void StreamingPipeline::onStreamStart(const std::string&, unsigned, const GstStreamPtr&) {}
void StreamingPipeline::onStreamGroupDone(const std::string&, unsigned) {}

WebRadioPipeline::WebRadioPipeline(GStreamerSource2& source, const URI& uri)
    : StreamingPipeline(source, uri.toUserString())
{
    const GstModule& g = gst();
    m_httpSrc = GstElementPtr(g.gst_element_make_from_uri(GST_URI_SRC, uri.toString().c_str(), "httpsrc", nullptr));
    if (!m_httpSrc)
        throw std::runtime_error("Failed to create HTTP src");
    g.g_object_set(m_httpSrc.get(), "iradio-mode", TRUE, nullptr);
    // The bin takes its own reference; ours stays for the destructor.
    if (!g.gst_bin_add(GST_BIN_CAST(pipeline()), m_httpSrc.get()))
        throw std::runtime_error("Failed to add HTTP src");
    m_demux = GstElementPtr(g.gst_element_factory_make("icydemux", "demux"));
    if (!m_demux)
        throw std::runtime_error("Failed to create ICY demux");
    if (!g.gst_bin_add(GST_BIN_CAST(pipeline()), m_demux.get()))
        throw std::runtime_error("Failed to add ICY demux");
    if (!g.gst_element_link(m_httpSrc.get(), m_demux.get()))
        throw std::runtime_error("Failed to link ICY demux");
    g.g_signal_connect_data(m_demux.get(), "pad-added", G_CALLBACK((QOV_CALLBACK(WebRadioPipeline, onPadAdded))), this,
                            nullptr, GConnectFlags(0));
}

WebRadioPipeline::~WebRadioPipeline()
{
    const GstModule& g = gst();
    unwatch();
    if (m_demux)
        g.g_signal_handlers_disconnect_matched(m_demux.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    for (GstElementPtr* e : {&m_demux, &m_httpSrc}) {
        if (!*e)
            continue;
        GstObject* parent = g.gst_object_get_parent(GST_OBJECT_CAST(e->get()));
        if (parent) {
            g.gst_bin_remove(GST_BIN_CAST(pipeline()), e->get());
            g.gst_object_unref(parent);
        }
    }
    std::lock_guard<std::mutex> lock(m_padLock);
    m_pad = GstPadPtr();
}

void WebRadioPipeline::stateChanged(int32_t oldState, int32_t newState, int32_t pending)
{
    StreamingPipeline::stateChanged(oldState, newState, pending);
    if (newState == GST_STATE_READY) {
        std::lock_guard<std::mutex> lock(m_padLock);
        m_pad = GstPadPtr();
    }
}

void WebRadioPipeline::onPadAdded(GstElement*, GstPad* pad)
{
    GstPadPtr held;
    {
        std::lock_guard<std::mutex> lock(m_padLock);
        if (m_pad || !isSourcePad(pad))
            return;
        m_pad = GstPadPtr(GST_PAD_CAST(gst().gst_object_ref(pad)));
        held = m_pad;
    }
    gst().gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, QOV_CALLBACK(WebRadioPipeline, onEvent), this,
                            nullptr);
    try {
        m_source.addStream(held, "", false, false);
    } catch (const std::exception& e) {
        QOVLOG_WARN(gstreamerLogger(), "%s", e.what());
    }
}

GstPadProbeReturn WebRadioPipeline::onEvent(GstPad*, GstPadProbeInfo* info)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
        GstTagList* tags = nullptr;
        gst().gst_event_parse_tag(event, &tags);
        const bool title = hasTagString(tags, GST_TAG_TITLE), home = hasTagString(tags, GST_TAG_HOMEPAGE);
        if (title || home)
            QOVLOG_DEBUG(gstreamerLogger(), "New ICY meda data: title='%s', url='%s'",
                         tagString(tags, GST_TAG_TITLE).c_str(), tagString(tags, GST_TAG_HOMEPAGE).c_str());
    }
    return GST_PAD_PROBE_OK;
}

uint32_t AutoPipeline::namedSender(const URI& uri)
{
    const std::string& query = uri.getQuery();
    size_t at = 0;
    while (at <= query.size()) {
        size_t amp = query.find('&', at);
        if (amp == std::string::npos)
            amp = query.size();
        const std::string item = query.substr(at, amp - at);
        at = amp + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos || URI::unescapeURI(item.substr(0, eq)) != "source")
            continue;
        in_addr a{};
        if (inet_pton(AF_INET, URI::unescapeURI(item.substr(eq + 1)).c_str(), &a) == 1 && a.s_addr != 0)
            return ntohl(a.s_addr);
    }
    return 0;
}

bool AutoPipeline::senderAllowed(GSocketAddress* from, uint32_t sender)
{
    if (!sender)
        return true;
    if (!from)
        return false; // no sender recorded: nothing shows it is the named one
    sockaddr_storage native{};
    if (!gst().g_socket_address_to_native(from, &native, sizeof native, nullptr))
        return false;
    if (native.ss_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in*>(&native)->sin_addr.s_addr) == sender;
    if (native.ss_family == AF_INET6) {
        // An IPv4 peer of a dual-stack socket: ::ffff:a.b.c.d.
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&native)->sin6_addr;
        uint32_t v4 = 0;
        std::memcpy(&v4, a.s6_addr + 12, 4);
        return IN6_IS_ADDR_V4MAPPED(&a) && ntohl(v4) == sender;
    }
    return false;
}

void AutoPipeline::filterSender(GstElement* element)
{
    const GstModule& g = gst();
    if (std::strcmp(g.g_type_name(G_TYPE_FROM_INSTANCE(element)), "GstUDPSrc") != 0)
        return;
    GstPadPtr pad(g.gst_element_get_static_pad(element, "src"));
    if (!pad)
        return;
    g.gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, QOV_CALLBACK(AutoPipeline, onDatagram), this, nullptr);
    QOVLOG_DEBUG(gstreamerLogger(), "UDP receiver: taking datagrams from one sender only");
}

void AutoPipeline::onSourceSetup(GstElement*, GstElement* source)
{
    const GstModule& g = gst();
    if (g.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(source), g.gst_bin_get_type())) {
        // A source bin (rtp://) makes its UDP receivers inside.
        GstElementPtr bin(GST_ELEMENT_CAST(g.gst_object_ref(source)));
        const unsigned long id = g.g_signal_connect_data(source, "deep-element-added",
                                                         G_CALLBACK((QOV_CALLBACK(AutoPipeline, onDeepElementAdded))),
                                                         this, nullptr, GConnectFlags(0));
        std::lock_guard<std::mutex> lock(m_selectionLock);
        m_vSourceSignals.emplace_back(std::move(bin), id);
        return;
    }
    filterSender(source);
}

void AutoPipeline::onDeepElementAdded(GstBin*, GstBin*, GstElement* element)
{
    filterSender(element);
}

GstPadProbeReturn AutoPipeline::onDatagram(GstPad*, GstPadProbeInfo* info)
{
    const GstModule& g = gst();
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    auto* meta =
        buffer
            ? reinterpret_cast<GstNetAddressMeta*>(g.gst_buffer_get_meta(buffer, g.gst_net_address_meta_api_get_type()))
            : nullptr;
    return senderAllowed(meta ? meta->addr : nullptr, m_uSender) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

uint32_t AutoPipeline::audioIndexOf(const std::string& selector)
{
    if (selector.size() < 2 || selector[0] != '#' || selector.size() > 11)
        return 0;
    uint64_t v = 0;
    for (size_t i = 1; i < selector.size(); ++i) {
        if (selector[i] < '0' || selector[i] > '9')
            return 0;
        v = v * 10 + uint64_t(selector[i] - '0');
    }
    return v > 0xFFFFFFFFULL ? 0 : uint32_t(v);
}

AutoPipeline::AutoPipeline(GStreamerSource2& source, const URI& uri, const std::string& audio,
                           const std::string& subtitles)
    : StreamingPipeline(source, uri.toUserString()), m_strScheme(uri.getScheme()), m_strAudio(audio),
      m_uAudioIndex(audioIndexOf(audio)), m_strSubtitles(subtitles)
{
    const GstModule& g = gst();
    m_decoder = GstElementPtr(g.gst_element_factory_make("uridecodebin3", "streamerbin"));
    if (!m_decoder)
        throw std::runtime_error("Failed to create decodebin src");
    GstCaps* caps = g.gst_caps_from_string(kRawCaps);
    g.g_object_set(m_decoder.get(), "caps", caps, nullptr);
    gstCapsUnref(caps);
    g.g_object_set(m_decoder.get(), "uri", uri.toString().c_str(), nullptr);
    if (!g.gst_bin_add(GST_BIN_CAST(pipeline()), m_decoder.get()))
        throw std::runtime_error("Failed to add decodebin");
    m_vSignals.push_back(g.g_signal_connect_data(m_decoder.get(), "pad-added",
                                                 G_CALLBACK((QOV_CALLBACK(AutoPipeline, onPadAdded))), this, nullptr,
                                                 GConnectFlags(0)));
    m_vSignals.push_back(g.g_signal_connect_data(m_decoder.get(), "pad-removed",
                                                 G_CALLBACK((QOV_CALLBACK(AutoPipeline, onPadRemoved))), this, nullptr,
                                                 GConnectFlags(0)));
    m_vSignals.push_back(g.g_signal_connect_data(m_decoder.get(), "no-more-pads",
                                                 G_CALLBACK((QOV_CALLBACK(AutoPipeline, onNoMorePads))), this, nullptr,
                                                 GConnectFlags(0)));
    if (m_strScheme == "udp" || m_strScheme == "rtp")
        m_uSender = namedSender(uri);
    if (m_uSender)
        m_vSignals.push_back(g.g_signal_connect_data(m_decoder.get(), "source-setup",
                                                     G_CALLBACK((QOV_CALLBACK(AutoPipeline, onSourceSetup))), this,
                                                     nullptr, GConnectFlags(0)));
    g.gst_bus_set_sync_handler(bus(), QOV_CALLBACK(AutoPipeline, onBusMessage), this, nullptr);
    addAppMsgHandler(kSelectionPassMessage, [this](GstMessage*) {
        GLibPtr<GstStreamCollection> collection;
        {
            std::lock_guard<std::mutex> lock(m_selectionLock);
            m_bPassPosted = false;
            collection = m_collection;
        }
        if (collection)
            selectAndSend(collection.get(), "Stream tags changed in the stream collection");
    });
}

AutoPipeline::~AutoPipeline()
{
    const GstModule& g = gst();
    unwatch();
    for (auto& [bin, id] : m_vSourceSignals)
        g.g_signal_handler_disconnect(bin.get(), id);
    m_vSourceSignals.clear();
    g.gst_bus_set_sync_handler(bus(), nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_selectionLock);
        if (m_collection && m_uCollectionNotify != 0)
            g.g_signal_handler_disconnect(m_collection.get(), m_uCollectionNotify);
        m_collection.reset();
    }
    if (m_decoder) {
        for (unsigned long id : m_vSignals)
            g.g_signal_handler_disconnect(m_decoder.get(), id);
        GstObject* parent = g.gst_object_get_parent(GST_OBJECT_CAST(m_decoder.get()));
        if (parent) {
            g.gst_bin_remove(GST_BIN_CAST(pipeline()), m_decoder.get());
            g.gst_object_unref(parent);
        }
    }
}

void AutoPipeline::stateChanged(int32_t oldState, int32_t newState, int32_t pending)
{
    StreamingPipeline::stateChanged(oldState, newState, pending);
}

std::string AutoPipeline::subtitleLanguage()
{
    std::lock_guard<std::mutex> lock(m_selectionLock);
    return m_strSubtitleLanguage;
}

void AutoPipeline::onPadAdded(GstElement*, GstPad* pad)
{
    if (!isSourcePad(pad))
        return;
    gchar* n = gst().gst_object_get_name(GST_OBJECT_CAST(pad));
    const std::string name = n ? n : "";
    gst().g_free(n);
    QOVLOG_INFO(gstreamerLogger(), "ADDING PAD %s", name.c_str());
    GstPadPtr held(GST_PAD_CAST(gst().gst_object_ref(pad)));
    try {
        if (name.rfind("audio_", 0) == 0 || name.rfind("video_", 0) == 0) {
            m_source.addStream(held, "", false, true);
        } else if (name.rfind("text_", 0) == 0) {
            std::string language;
            bool flag = false;
            {
                std::lock_guard<std::mutex> lock(m_selectionLock);
                language = m_strSubtitleLanguage;
                flag = m_bSubtitleFlag;
            }
            m_source.addStream(held, language, flag, true);
        }
    } catch (const std::exception& e) {
        QOVLOG_WARN(gstreamerLogger(), "%s", e.what());
    }
}

void AutoPipeline::onPadRemoved(GstElement*, GstPad* pad)
{
    if (!isSourcePad(pad))
        return;
    gchar* n = gst().gst_object_get_name(GST_OBJECT_CAST(pad));
    const std::string name = n ? n : "";
    gst().g_free(n);
    QOVLOG_INFO(gstreamerLogger(), "REMOVING PAD %s", name.c_str());
    m_source.removeSinkByName(name);
    std::lock_guard<std::mutex> lock(m_selectionLock);
    if (auto it = m_padStreams.find(name); it != m_padStreams.end()) {
        m_selected.erase(it->second);
        m_fallbackAudio.erase(it->second);
        m_chosenAudio.erase(it->second);
        m_padStreams.erase(it);
    }
}

void AutoPipeline::onNoMorePads(GstElement*)
{
    QOVLOG_INFO(gstreamerLogger(), "NO MORE PADS");
    // The decoder exposed what it was asked for: audio that waited for languages waits no more.
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_selectionLock);
        m_bLanguagesAwaited = false;
        post = m_bAudioDeferred && !m_bPassPosted;
        m_bPassPosted |= post;
    }
    if (post)
        postSelectionPass();
}

void AutoPipeline::onStreamStart(const std::string& pad, unsigned, const GstStreamPtr& stream)
{
    if (!stream)
        return;
    const gchar* id = gst().gst_stream_get_stream_id(stream.get());
    std::lock_guard<std::mutex> lock(m_selectionLock);
    m_padStreams[pad] = id ? id : "";
}

bool AutoPipeline::selectStreams(GstStreamCollection* collection, std::vector<std::string>& ids)
{
    const GstModule& g = gst();
    const bool live = m_strScheme == "srt" || m_strScheme == "rtsp" || m_strScheme == "rtp" || m_strScheme == "udp";
    std::lock_guard<std::mutex> lock(m_selectionLock);
    bool changed = false;
    auto select = [&](const std::string& id) { changed |= m_selected.insert(id).second; };
    bool audioSelected = false, languageUnknown = false;
    uint32_t audioCount = 0;
    std::vector<std::string> fallback;
    std::string chosenId, chosenType;
    const guint n = g.gst_stream_collection_get_size(collection);
    for (guint i = 0; i < n; ++i) {
        GstStream* stream = g.gst_stream_collection_get_stream(collection, i);
        const gchar* rawId = g.gst_stream_get_stream_id(stream);
        const std::string id = rawId ? rawId : "";
        const GstStreamType type = g.gst_stream_get_stream_type(stream);
        if (type & GST_STREAM_TYPE_AUDIO) {
            if (!m_source.wantAudio() || (live && audioSelected))
                continue;
            ++audioCount;
            if (m_strAudio.empty() || (m_uAudioIndex != 0 && audioCount == m_uAudioIndex)) {
                select(id);
                audioSelected = true;
                if (!m_strAudio.empty())
                    m_chosenAudio.insert(id);
                continue;
            }
            fallback.push_back(id);
            GstTagList* tags = g.gst_stream_get_tags(stream);
            if (!tags || !(hasTagString(tags, GST_TAG_LANGUAGE_CODE) || hasTagString(tags, GST_TAG_LANGUAGE_NAME)))
                languageUnknown = true;
            std::string language;
            bool known = false, byCode = false;
            if (tags) {
                if (hasTagString(tags, GST_TAG_LANGUAGE_CODE))
                    language = tagString(tags, GST_TAG_LANGUAGE_CODE), known = byCode = true;
                else if (hasTagString(tags, GST_TAG_LANGUAGE_NAME))
                    language = tagString(tags, GST_TAG_LANGUAGE_NAME), known = true;
                g.gst_mini_object_unref(GST_MINI_OBJECT_CAST(tags));
            }
            if (known && (byCode ? languageCodeMatches(language, m_strAudio)
                                 : strcasecmp(language.c_str(), m_strAudio.c_str()) == 0)) {
                select(id);
                audioSelected = true;
                m_chosenAudio.insert(id);
            }
        } else if (type & GST_STREAM_TYPE_VIDEO) {
            if (m_source.wantVideo())
                select(id);
        } else if ((type & GST_STREAM_TYPE_TEXT) || type == GST_STREAM_TYPE_UNKNOWN) {
            if (m_strSubtitles.empty())
                continue;
            GstCaps* caps = g.gst_stream_get_caps(stream);
            if (!caps)
                continue;
            std::string media;
            if (g.gst_caps_get_size(caps) == 1)
                media = g.gst_structure_get_name(g.gst_caps_get_structure(caps, 0));
            gstCapsUnref(caps);
            const QOVCodecType codec = GStreamerCaps::subtitleCodec(media);
            if (codec == QOV_CODEC_UNKNOWN)
                continue;
            std::string language = "und";
            if (GstTagList* tags = g.gst_stream_get_tags(stream)) {
                const std::string code = tagString(tags, GST_TAG_LANGUAGE_CODE);
                if (!code.empty())
                    if (const gchar* three = g.gst_tag_get_language_code_iso_639_2T(code.c_str()))
                        language = three;
                g.gst_mini_object_unref(GST_MINI_OBJECT_CAST(tags));
            }
            const bool flag = (g.gst_stream_get_stream_flags(stream) & GST_STREAM_FLAG_UNSELECT) != 0;
            SubtitleStreamInfo info(codec, language, flag);
            int32_t index = -1;
            if (!info.languageMatches(m_strSubtitles, index))
                continue;
            const bool bitmap = media.rfind("subpicture/", 0) == 0;
            if (chosenId.empty() || (chosenType.rfind("subpicture/", 0) != 0 && bitmap)) {
                chosenId = id;
                chosenType = media;
                m_strSubtitleLanguage = language;
                m_bSubtitleFlag = flag;
            }
        }
    }
    if (!m_strAudio.empty() && audioSelected) {
        // The languages are known now: what the fallback took without them gives way.
        for (const std::string& id : m_fallbackAudio)
            if (!m_chosenAudio.count(id))
                changed |= m_selected.erase(id) > 0;
        m_fallbackAudio.clear();
    }
    bool chosenStays = false;
    for (const std::string& id : m_chosenAudio)
        chosenStays |= m_selected.count(id) > 0;
    // With a choice to make and a language not known yet, the fallback waits for the tags (or
    // for the decoder's last pad): switching audio streams after the decoder exposed one can
    // leave no audio pad at all. The demuxer's tags reach the streams one by one, so a pass that
    // knows some languages but not the chosen one waits too (a fallback taken then exposes the
    // first stream alone, which the next pass removes without exposing the chosen one).
    m_bAudioDeferred = m_source.wantAudio() && !m_strAudio.empty() && !audioSelected && !chosenStays &&
                       fallback.size() > 1 && languageUnknown && m_bLanguagesAwaited;
    if (m_source.wantAudio() && !m_strAudio.empty() && !audioSelected && !chosenStays && !m_bAudioDeferred) {
        for (const std::string& id : fallback) {
            if (m_selected.insert(id).second) {
                changed = true;
                m_fallbackAudio.insert(id);
            }
            if (live)
                break;
        }
    }
    if (!chosenId.empty())
        select(chosenId);
    ids.assign(m_selected.begin(), m_selected.end());
    return changed;
}

bool AutoPipeline::languageCodeMatches(const std::string& code, const std::string& selector)
{
    if (strcasecmp(code.c_str(), selector.c_str()) == 0)
        return true;
    const GstModule& g = gst();
    for (const gchar* form :
         {g.gst_tag_get_language_code_iso_639_2T(code.c_str()), g.gst_tag_get_language_code_iso_639_2B(code.c_str())})
        if (form && strcasecmp(form, selector.c_str()) == 0)
            return true;
    return false;
}

void AutoPipeline::selectAndSend(GstStreamCollection* collection, const std::string& heading, bool everyCollection)
{
    const GstModule& g = gst();
    std::vector<std::string> ids;
    // Each new collection of the decoder gets the set again: without one it adds a stream of
    // each kind the set lacks (the first audio stream while the chosen language is awaited),
    // and that stream's pad, once the chosen one replaces it, goes without a new one coming.
    if (!selectStreams(collection, ids) && !(everyCollection && !ids.empty()))
        return;
    QOVLOG_DEBUG(gstreamerLogger(), "%s:\n%s", heading.c_str(), describeCollection(collection).c_str());
    // Passes run on a streaming thread and on the main loop. One thread sends at a time, always
    // the latest set, so an older set never arrives last; the other returns without waiting
    // (blocking here could hold up the decoder's own thread).
    {
        std::lock_guard<std::mutex> lock(m_selectionLock);
        m_bSendPending = true;
        if (m_bSending)
            return;
        m_bSending = true;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_selectionLock);
            if (!m_bSendPending) {
                m_bSending = false;
                return;
            }
            m_bSendPending = false;
            ids.assign(m_selected.begin(), m_selected.end());
        }
        QOVLOG_DEBUG(gstreamerLogger(), "Sending select streams event for: %s", join(ids, ", ").c_str());
        GList* list = nullptr;
        for (const std::string& id : ids)
            list = g.g_list_append(list, const_cast<char*>(id.c_str()));
        GstEvent* event = g.gst_event_new_select_streams(list);
        g.g_list_free(list);
        g.gst_element_send_event(m_decoder.get(), event);
    }
}

// The decoder posts its collection before the demuxer's tags reach the streams (a Matroska
// file's languages come later), so the first pass may know no language at all.
void AutoPipeline::watchCollection(GstStreamCollection* collection)
{
    const GstModule& g = gst();
    std::lock_guard<std::mutex> lock(m_selectionLock);
    if (m_collection.get() == collection)
        return;
    if (m_collection && m_uCollectionNotify != 0)
        g.g_signal_handler_disconnect(m_collection.get(), m_uCollectionNotify);
    m_collection = GLibPtr<GstStreamCollection>(GST_STREAM_COLLECTION_CAST(g.gst_object_ref(collection)));
    m_uCollectionNotify = g.g_signal_connect_data(collection, "stream-notify::tags",
                                                  G_CALLBACK((QOV_CALLBACK(AutoPipeline, onCollectionStreamNotify))),
                                                  this, nullptr, GConnectFlags(0));
}

void AutoPipeline::onCollectionStreamNotify(GstStreamCollection* collection, GstStream*, GParamSpec*)
{
    // The thread that set the tags may hold the decoder's locks, which the select-streams event
    // takes: the pass runs on the main loop.
    {
        std::lock_guard<std::mutex> lock(m_selectionLock);
        if (m_bPassPosted || collection != m_collection.get())
            return;
        m_bPassPosted = true;
    }
    postSelectionPass();
}

void AutoPipeline::postSelectionPass()
{
    const GstModule& g = gst();
    g.gst_bus_post(bus(), g.gst_message_new_application(GST_OBJECT_CAST(pipeline()),
                                                        g.gst_structure_new_empty(kSelectionPassMessage)));
}

GstBusSyncReply AutoPipeline::onBusMessage(GstBus*, GstMessage* message)
{
    messagePosted(message);
    const GstModule& g = gst();
    try {
        const std::string from = nameOf(GST_MESSAGE_SRC(message));
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_COLLECTION) {
            GstStreamCollection* collection = nullptr;
            g.gst_message_parse_stream_collection(message, &collection);
            if (collection) {
                QOVLOG_TRACE(gstreamerLogger(), "Got a stream collection from %s:\n%s", from.c_str(),
                             describeCollection(collection).c_str());
                if (from.rfind("decodebin3", 0) == 0) {
                    bool audio = false, video = false;
                    for (guint i = 0, n = g.gst_stream_collection_get_size(collection); i < n; ++i) {
                        const GstStreamType type =
                            g.gst_stream_get_stream_type(g.gst_stream_collection_get_stream(collection, i));
                        audio |= (type & GST_STREAM_TYPE_AUDIO) != 0;
                        video |= (type & GST_STREAM_TYPE_VIDEO) != 0;
                    }
                    m_source.setCollectionKinds(audio, video);
                    watchCollection(collection);
                    selectAndSend(collection, "Got a stream collection from " + from, true);
                }
                g.gst_object_unref(collection);
            }
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAMS_SELECTED) {
            GstStreamCollection* collection = nullptr;
            g.gst_message_parse_streams_selected(message, &collection);
            if (collection) {
                QOVLOG_DEBUG(gstreamerLogger(), "Got a stream selected from %s:\n%s", from.c_str(),
                             describeCollection(collection).c_str());
                g.gst_object_unref(collection);
            }
            if (from.rfind("decodebin3", 0) == 0)
                m_source.checkTuned();
        }
    } catch (const std::exception& e) {
        QOVLOG_WARN(gstreamerLogger(), "%s", e.what());
    }
    return GST_BUS_PASS;
}

} // namespace svg
