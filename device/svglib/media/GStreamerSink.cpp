// The GStreamer source's stream sinks: appsink set-up, the slicer of each codec, bytes in the
// slicers' form, access units into the stream's queue, and the events that reach the appsink.
#include "device/svglib/media/internal/GStreamerSource2.h"

#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/GStreamerCaps.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svglib/streaming/Slicer.h"
#include "device/svglib/streaming/SlicerCodecs.h"
#include "utils/ClassCallback.h"
#include "utils/StringUtils.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace svg {

namespace {

// Cell size passed to every NullSlicer that passThrough builds in setNewStreamInfo.
constexpr uint32_t kPassThroughCell = 65536;
// Marks a buffer without a usable timestamp. new_sample starts from this value, and pushBuffer
// then leaves the slicer's PTS alone.
constexpr int64_t kNoTimeNs = MMSource2::Slicer::kNoTime;

// Reads n bytes as a big-endian number, so 00 00 01 02 with n = 4 gives 258. The caller must make
// sure that n bytes are there; nothing is checked here.
uint32_t readLength(const uint8_t* p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Gives one text line for a tag, or an empty string when the list does not hold it. The copied
// GValue owns its content and is unset before returning.
std::string tagLine(const GstTagList* tags, const gchar* tag)
{
    const GstModule& g = gst();
    GValue value = G_VALUE_INIT;
    if (!g.gst_tag_list_copy_value(&value, tags, tag))
        return std::string();
    std::string text;
    // Strings are read directly, because serializing them could add quotes and escapes. The
    // pointer from g_value_get_string belongs to the value, while the serialized text is a new
    // allocation that must go back through g_free.
    if (G_VALUE_TYPE(&value) == G_TYPE_STRING) {
        const char* s = g.g_value_get_string(&value);
        text = s ? s : "";
    } else {
        gchar* s = g.gst_value_serialize(&value);
        text = s ? s : "";
        g.g_free(s);
    }
    g.g_value_unset(&value);
    return strfmt("   %s: %s\n", g.gst_tag_get_nick(tag), text.c_str());
}

void collectTag(const GstTagList* tags, const gchar* tag, gpointer out)
{
    *static_cast<std::string*>(out) += tagLine(tags, tag);
}

// Sinks are told apart by serial, never by address (a new sink may reuse a gone one's).
uint64_t nextSinkSerial()
{
    // Counting starts at 1 because a StreamState feeder of 0 means that no sink has fed the stream
    // yet. The atomic keeps serials unique when sinks are made on several threads.
    static std::atomic<uint64_t> next{1};
    return next++;
}

} // namespace

// A null list gives an empty string, so callers can pass on whatever an event held. Otherwise
// collectTag appends one line per tag to out.
std::string describeTags(const GstTagList* tags)
{
    std::string out;
    if (tags)
        gst().gst_tag_list_foreach(tags, collectTag, &out);
    return out;
}

// The stream id is borrowed from the stream and may be null. Caps and tags come with a reference
// of their own, so each is released after its text is taken.
std::string describeStream(GstStream* stream)
{
    const GstModule& g = gst();
    std::string out = strfmt("type %s flags 0x%x\n", g.gst_stream_type_get_name(g.gst_stream_get_stream_type(stream)),
                             unsigned(g.gst_stream_get_stream_flags(stream)));
    const gchar* id = g.gst_stream_get_stream_id(stream);
    out += strfmt("  ID: %s\n", id ? id : "");
    if (GstCaps* caps = g.gst_stream_get_caps(stream)) {
        out += strfmt("  caps: %s\n", GStreamerCaps::capsText(caps).c_str());
        gstCapsUnref(caps);
    }
    if (GstTagList* tags = g.gst_stream_get_tags(stream)) {
        out += "  tags:\n" + describeTags(tags);
        g.gst_mini_object_unref(GST_MINI_OBJECT_CAST(tags));
    }
    return out;
}

// The collection keeps ownership of the streams it hands out here, so none of them is
// unreferenced.
std::string describeCollection(GstStreamCollection* collection)
{
    const GstModule& g = gst();
    std::string out;
    const guint n = g.gst_stream_collection_get_size(collection);
    for (guint i = 0; i < n; ++i)
        out += strfmt(" Stream %u ", i) + describeStream(g.gst_stream_collection_get_stream(collection, i));
    return out;
}

// Turns one buffer into the form the slicer takes. With an L of 1, 2 or 4 each unit's length
// prefix becomes a 00 00 00 01 start code; otherwise the codec decides. The result is in out, or
// in data itself when usedInPlace is set. False means the buffer must be skipped.
bool GStreamerSource2::Sink::convert(uint32_t L, QOVCodecType codec, uint8_t* data, size_t size, bool inPlace,
                                     std::vector<uint8_t>& out, bool& usedInPlace)
{
    out.clear();
    usedInPlace = false;
    if (L == 1 || L == 2 || L == 4) {
        // Every length first: a bad one skips the buffer before anything was changed.
        size_t units = 0, end = 0;
        // Dry run over the length prefixes that counts the units and sets end just behind the last
        // whole one. Comparing n with the bytes left, instead of adding it to at first, keeps a
        // huge length from running past the buffer.
        for (size_t at = 0; size - at >= L;) {
            const uint32_t n = readLength(data + at, L);
            if (n > size - at - L)
                return false;
            at += L + n;
            end = at;
            ++units;
        }
        // Fewer than L bytes hold no prefix, so they are passed on as they are. An empty buffer
        // ends here too, with an empty out.
        if (units == 0) {
            out.assign(data, data + size);
            return true;
        }
        // A four-byte prefix is as long as the start code, so it can be overwritten without moving
        // any payload. The length has to be read before memcpy destroys it, since it leads to the
        // next unit.
        if (L == 4 && inPlace) {
            for (size_t at = 0; size - at >= 4;) {
                const uint32_t n = readLength(data + at, 4);
                std::memcpy(data + at, "\0\0\0\1", 4);
                at += 4 + n;
            }
            usedInPlace = true;
            return true;
        }
        // Shorter prefixes make the data grow by 4 - L bytes per unit. With L = 2, the 8 bytes 00
        // 03 AA BB CC 00 01 DD hold two units and become 12 bytes: 00 00 00 01 AA BB CC 00 00 00
        // 01 DD.
        out.reserve(size + units * (4 - L));
        for (size_t at = 0; at < end;) {
            const uint32_t n = readLength(data + at, L);
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), data + at + L, data + at + L + n);
            at += L + n;
        }
        // This gives the copy the same bytes as the in-place path, which never touches the tail.
        // For L of 1 or 2 a leftover shorter than a prefix is dropped.
        if (L == 4)
            out.insert(out.end(), data + end, data + size); // bytes behind the last unit stay
        return true;
    }
    // Teletext gets one extra byte in front, so the output is always size + 1 bytes long.
    if (codec == QOV_CODEC_SUB_TELETEXT) {
        out.reserve(size + 1);
        out.push_back(0x10);
        out.insert(out.end(), data, data + size);
        return true;
    }
    // Only data starting with 20 00 is accepted. Those two bytes and the last one are cut off, so
    // 20 00 0F 10 FF becomes 0F 10. The size check keeps the range valid: three bytes give an
    // empty out, which pushBuffer does not push.
    if (codec == QOV_CODEC_SUB_RLEDVB) {
        if (size <= 2 || data[0] != 0x20 || data[1] != 0x00)
            return false;
        out.assign(data + 2, data + size - 1);
        return true;
    }
    out.assign(data, data + size);
    return true;
}

// Builds the appsink, its slicer and, if asked, a queue element named after the sink with "_q"
// added. Any failure throws, so a finished sink always has an appsink, a sink pad and a slicer.
GStreamerSource2::Sink::Sink(GStreamerSource2& source, bool complete, const std::shared_ptr<StreamInfo>& info,
                             const std::string& name, int32_t streamIndex, bool framed, int nal, bool withQueue,
                             const std::string& madeFromCaps)
    : m_source(source), m_uSerial(nextSinkSerial()), m_iStreamIndex(streamIndex), m_strName(name),
      m_strMadeFromCaps(madeFromCaps)
{
    const GstModule& g = gst();
    m_appSink = GstElementPtr(g.gst_element_factory_make("appsink", name.c_str()));
    if (!m_appSink)
        throw std::runtime_error("Failed to create app sink");
    auto* app = GST_APP_SINK_CAST(m_appSink.get());
    // With drop on and a limit of 60 buffers, a full appsink discards its oldest buffer instead of
    // blocking the upstream streaming thread.
    g.gst_app_sink_set_drop(app, TRUE);
    g.gst_app_sink_set_emit_signals(app, FALSE);
    g.gst_app_sink_set_max_buffers(app, 60);
    // Zero-initialised so that callbacks not set here stay null. The sink passes itself as user
    // data, so it must outlive the registration; the destructor clears it.
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = QOV_CALLBACK(GStreamerSource2::Sink, eos);
    callbacks.new_preroll = QOV_CALLBACK(GStreamerSource2::Sink, new_preroll);
    callbacks.new_sample = QOV_CALLBACK(GStreamerSource2::Sink, new_sample);
    g.gst_app_sink_set_callbacks(app, &callbacks, this, nullptr);
    m_sinkPad = GstPadPtr(g.gst_element_get_static_pad(m_appSink.get(), "sink"));
    if (!m_sinkPad)
        throw std::runtime_error("Failed to get sink pad");
    // The slicer must exist before data flows, because pushBuffer uses m_pSlicer without a null
    // check.
    setNewStreamInfo(complete, info, framed, nal);
    g.gst_pad_add_probe(m_sinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                        QOV_CALLBACK(GStreamerSource2::Sink, downstream_event), this, nullptr);
    if (withQueue) {
        m_queue = GstElementPtr(g.gst_element_factory_make("queue", (name + "_q").c_str()));
        if (!m_queue)
            throw std::runtime_error("Failed to create app queue");
    }
    // Pairs with the acquire loads at the start of the callbacks. A streaming thread that reads
    // true here also sees every member the constructor wrote. The loads discard the value; only
    // the ordering matters.
    m_bMade.store(true, std::memory_order_release);
}

// Takes the elements out of service before the slicer goes, since new_sample works on the slicer
// from a streaming thread. The order is: stop, remove from the pipeline, clear the callbacks, free
// the slicer.
GStreamerSource2::Sink::~Sink()
{
    const GstModule& g = gst();
    GstElement* pipeline = m_source.m_pPipeline ? m_source.m_pPipeline->pipeline() : nullptr;
    for (GstElementPtr* e : {&m_appSink, &m_queue}) {
        if (!*e)
            continue;
        // gst_object_get_parent returns a new reference, dropped below. An element without a
        // parent was never added to a bin, or has left it, and is not stopped here.
        GstObject* parent = g.gst_object_get_parent(GST_OBJECT_CAST(e->get()));
        if (parent) {
            // An element has to be in the NULL state before its bin lets go of it. It is removed
            // only if the pipeline is its direct parent, as gst_bin_remove works on direct
            // children.
            g.gst_element_set_state(e->get(), GST_STATE_NULL);
            if (pipeline && parent == GST_OBJECT_CAST(pipeline))
                g.gst_bin_remove(GST_BIN_CAST(pipeline), e->get());
            g.gst_object_unref(parent);
        }
    }
    if (m_appSink) {
        GstAppSinkCallbacks none{};
        g.gst_app_sink_set_callbacks(GST_APP_SINK_CAST(m_appSink.get()), &none, nullptr, nullptr);
    }
    m_pSlicer.reset();
}

// Logs a description in a form that fits its type; info.type must match the real class, as the
// casts rely on it. A zero rateDen prints 0 fps instead of dividing. Types other than video and
// audio are logged only for the verb "set".
void GStreamerSource2::Sink::logDescription(const char* verb, const StreamInfo& info)
{
    const char* header = m_pSlicer ? m_pSlicer->headerName() : "";
    if (info.type == STREAM_TYPE_VIDEO) {
        const auto& v = static_cast<const VideoStreamInfo&>(info);
        QOVLOG_INFO(gstreamerLogger(), "%s: %s %s: %ux%u @ %g fps PAR=%d:%d", m_strName.c_str(), header, verb, v.width,
                    v.height, v.rateDen ? double(v.rateNum) / v.rateDen : 0.0, v.sarNum, v.sarDen);
    } else if (info.type == STREAM_TYPE_AUDIO) {
        const auto& a = static_cast<const AudioStreamInfo&>(info);
        QOVLOG_INFO(gstreamerLogger(), "%s: %s %s: %u Hz, %u channels", m_strName.c_str(), header, verb, a.sampleRate,
                    a.channels);
    } else if (std::strcmp(verb, "set") == 0) {
        QOVLOG_INFO(gstreamerLogger(), "%s: %s", m_strName.c_str(), info.getDescription().c_str());
    }
}

// Chooses a slicer for the codec and puts it in place of the current one. A complete description
// is also published to the stream; an incomplete one waits until accessUnit sees a description
// learnt from the bytes. locked says that the caller already holds m_source.m_mutex, which would
// deadlock if taken twice.
void GStreamerSource2::Sink::setNewStreamInfo(bool complete, const std::shared_ptr<StreamInfo>& info, bool framed,
                                              int nal, bool locked)
{
    // A sink keeps its media type for life. New caps on a subtitle sink change nothing: the
    // present slicer and description stay.
    if (m_pSlicer) {
        if (info->type != m_pSlicer->streamInfo()->type)
            throw std::runtime_error("Cannot change media type on pad");
        if (info->type == STREAM_TYPE_SUBTITLE)
            return;
    }
    const bool compliant = m_source.packetization == 1;
    // Built in a local first, so a format that throws below leaves the current slicer working. The
    // caps handler in downstream_event counts on this.
    std::unique_ptr<MMSource2::Slicer> slicer;
    auto passThrough = [&]() -> std::unique_ptr<MMSource2::Slicer> {
        return std::make_unique<MMSource2::NullSlicer>(m_iStreamIndex, info, kPassThroughCell);
    };
    // Framed input may skip parsing for some codecs, while others, such as VC1, AC3 and DTS,
    // always get their own slicer. A case that leaves slicer null ends in the exception below the
    // switch.
    switch (info->codec) {
    case QOV_CODEC_MPEG2:
        if (compliant && framed)
            slicer = passThrough();
        else
            slicer = std::make_unique<MMSource2::MPEG2Slicer>(m_iStreamIndex, info);
        break;
    case QOV_CODEC_MPEG4:
        if (compliant && framed)
            slicer = passThrough();
        else
            slicer = std::make_unique<MMSource2::MPEG4Slicer>(m_iStreamIndex, info);
        break;
    case QOV_CODEC_H264:
        if (compliant && framed)
            slicer = std::make_unique<MMSource2::H264NALNullSlicer>(m_iStreamIndex, info);
        else
            slicer = std::make_unique<MMSource2::H264NALSlicer>(m_iStreamIndex, info);
        break;
    case QOV_CODEC_VC1:
        slicer = std::make_unique<MMSource2::VC1Slicer>(m_iStreamIndex, info);
        break;
    case QOV_CODEC_AAC:
        // Without extra data the AAC configuration has to come from ADTS headers in the stream.
        // With extra data the frames carry no such header, so they are usable only if already
        // framed.
        if (info->extraData.empty())
            slicer = std::make_unique<MMSource2::ADTSSlicer>(m_iStreamIndex, info);
        else if (framed)
            slicer = passThrough();
        break;
    case QOV_CODEC_AC3:
    case QOV_CODEC_EAC3:
        slicer = std::make_unique<MMSource2::AC3Slicer>(m_iStreamIndex, info);
        break;
    case QOV_CODEC_DTS:
        slicer = std::make_unique<MMSource2::DTSSlicer>(m_iStreamIndex, info);
        break;
    case QOV_CODEC_MP3:
        slicer = std::make_unique<MMSource2::MPEGAudioSlicer>(m_iStreamIndex, info);
        break;
    case QOV_CODEC_AAC_LATM:
        slicer = std::make_unique<MMSource2::LATMSlicer>(m_iStreamIndex, info);
        break;
    default:
        if (framed)
            slicer = passThrough();
        break;
    }
    if (!slicer)
        throw std::runtime_error("This format is not supported in non-packetized form");
    m_pSlicer = std::move(slicer);
    // Stored along with the slicer because convert needs the prefix length of the same caps; 0
    // means there are no length prefixes to replace.
    m_uNALLengthSize = uint32_t(nal);
    m_pSlicer->init(&m_source, complete);
    m_pSlicer->setRequireSequenceParameters(!complete);
    if (!complete)
        return;
    logDescription("set", *m_pSlicer->streamInfo());
    // Deferred so that one code path serves both callers that hold the mutex and those that do
    // not. It guards the streams list and the StreamState changed below.
    std::unique_lock<std::mutex> lock(m_source.m_mutex, std::defer_lock);
    if (!locked)
        lock.lock();
    // The sink may have no stream slot, either through a negative index or because the list is
    // shorter. The slicer is then set up, but nothing is published.
    if (m_iStreamIndex < 0 || size_t(m_iStreamIndex) >= m_source.streams.size())
        return;
    auto& s = static_cast<StreamState&>(*m_source.streams[size_t(m_iStreamIndex)]);
    // A stream already tuned gets the new description through the slicer's pushSI. The first one
    // is stored directly and marks the stream tuned.
    if (s.tuned) {
        m_pSlicer->pushSI();
    } else {
        s.info = m_pSlicer->streamInfo();
        s.tuned = true;
    }
}

// Pulls one sample, finds its time and hands the buffer to pushBuffer. A buffer that fails is
// logged and still answered with GST_FLOW_OK, so one bad buffer does not stop the stream.
GstFlowReturn GStreamerSource2::Sink::new_sample(GstAppSink* sink)
{
    m_bMade.load(std::memory_order_acquire);
    const GstModule& g = gst();
    // Taken before the pull, so the wall clock follows the arrival and not the time spent on
    // processing.
    const int64_t now = UTCClockValue::now().count();
    // The sample is owned here and released at the end. The buffer taken from it is borrowed and
    // must not be used after that.
    GstSample* sample = g.gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    GstBuffer* buffer = g.gst_sample_get_buffer(sample);
    if (buffer) {
        // PTS is preferred, then DTS, then the running time, which is clock time minus base time:
        // a clock at 105 s with a base of 100 s gives 5 s. With no clock either, the time stays
        // kNoTimeNs.
        int64_t time = kNoTimeNs;
        if (GST_BUFFER_PTS_IS_VALID(buffer))
            time = int64_t(GST_BUFFER_PTS(buffer));
        else if (GST_BUFFER_DTS_IS_VALID(buffer))
            time = int64_t(GST_BUFFER_DTS(buffer));
        else if (GstClock* clock = g.gst_element_get_clock(GST_ELEMENT_CAST(sink))) {
            time = int64_t(g.gst_clock_get_time(clock)) - int64_t(g.gst_element_get_base_time(GST_ELEMENT_CAST(sink)));
            g.gst_object_unref(clock);
        }
        // The caller is GStreamer's C code, so no C++ exception may leave this callback.
        try {
            pushBuffer(buffer, time, now);
        } catch (const std::exception& e) {
            QOVLOG_WARN(gstreamerLogger(), "%s: %s", m_strName.c_str(), e.what());
        }
    }
    g.gst_mini_object_unref(GST_MINI_OBJECT_CAST(sample));
    return GST_FLOW_OK;
}

// Feeds one buffer through convert and the slicer, then queues each access unit that comes out.
// One buffer may yield none, one or several.
void GStreamerSource2::Sink::pushBuffer(GstBuffer* buffer, int64_t time, int64_t now)
{
    const GstModule& g = gst();
    // Discontinuity, PTS and wall clock are set before the push, so that they apply to the bytes
    // of this buffer.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT))
        m_pSlicer->signalDiscontinuity();
    if (time != kNoTimeNs)
        m_pSlicer->setPTS(time);
    m_pSlicer->setWallClock(now + 300000000);
    // A shared buffer is read only; only one this sink alone holds is rewritten in place.
    const bool writable = m_uNALLengthSize == 4 && g.gst_mini_object_is_writable(GST_MINI_OBJECT_CAST(buffer));
    GstMapInfo map;
    if (!g.gst_buffer_map(buffer, &map, GstMapFlags(writable ? GST_MAP_READWRITE : GST_MAP_READ)))
        return;
    bool inPlace = false;
    // m_scratch is a member so that its memory is reused from buffer to buffer. When convert
    // returns false nothing is pushed, but units already waiting in the slicer are still pulled
    // below.
    const bool ok =
        convert(m_uNALLengthSize, m_pSlicer->streamInfo()->codec, map.data, map.size, writable, m_scratch, inPlace);
    if (ok && inPlace)
        m_pSlicer->push(map.data, uint32_t(map.size));
    else if (ok && !m_scratch.empty())
        m_pSlicer->push(m_scratch.data(), uint32_t(m_scratch.size()));
    // Unmapped only after the push, because in the in-place case the slicer reads straight from
    // the mapping. The pulls come later and so rely on push having taken the bytes it needs.
    g.gst_buffer_unmap(buffer, &map);
    MMSource2::SharedPacket packet;
    int64_t wallClock = 0;
    while (m_pSlicer->pull(packet, wallClock)) {
        // Locked per access unit and not around the slicing, so other users of the source wait
        // only briefly.
        std::lock_guard<std::mutex> lock(m_source.m_mutex);
        accessUnit(packet, wallClock);
    }
}

// Queues one packet for its stream after completing its description, duration and timing. The
// caller must hold m_source.m_mutex.
void GStreamerSource2::Sink::accessUnit(MMSource2::SharedPacket& packet, int64_t wallClock)
{
    GStreamerSource2& src = m_source;
    if (m_iStreamIndex < 0 || size_t(m_iStreamIndex) >= src.streams.size())
        return;
    auto& s = static_cast<StreamState&>(*src.streams[size_t(m_iStreamIndex)]);
    const std::shared_ptr<StreamInfo>& current = m_pSlicer->streamInfo();
    // While the decoder changes its selection two pads may feed one stream: the first packet
    // after the other sink's carries this sink's description (else the stream kept the
    // description of a pad already gone).
    if (s.feeder != m_uSerial) {
        if (s.feeder != 0 && !packet.info && current)
            packet.info = current;
        s.feeder = m_uSerial;
    }
    if (packet.info) {
        if (!(s.info && s.info->isCompatible(*packet.info)))
            logDescription("received", *packet.info);
        // The first description the slicer learnt from the bytes makes the stream tuned, also
        // when the caps already described it alike (else such a stream would never tune).
        if (!s.tuned && packet.pts != ticks::min())
            src.notifySinkTunedLocked(*this);
    }
    // A packet without a duration of its own gets the frame duration of the current description.
    if (packet.duration <= ticks(0) && current)
        packet.duration = current->frameDuration;
    if (packet.pts != ticks::min()) {
        // The source's PTS bookkeeping gets the time as received. That has to happen here, because
        // packet.pts is overwritten with the corrected time further down.
        const ticks t = packet.pts;
        src.updateSubsessionPTS(m_iStreamIndex, t, t);
        src.updatePTS(m_iStreamIndex, true, t, ticks(wallClock));
    }
    // The stream's PLL corrects the time first and the source's PLL corrects that result; ppm
    // carries the sum of both rates. While startup is pending, packets keep their received times.
    if (!src.startupPending && packet.pts != ticks::min()) {
        packet.pts = src.sourcePll.adjustTS(s.pll.adjustTS(packet.pts));
        packet.ppm = s.pll.ppmInt + src.sourcePll.ppmInt;
    }
    const bool audio = current && current->type == STREAM_TYPE_AUDIO;
    // Muted audio leaves only at this point, so tuning and the PTS updates above go on while
    // nothing is queued.
    if (audio && MediaPlayer::ms_bAudioMute)
        return;
    // The queue is bounded before the new packet goes in. If that dropped anything, the next
    // packet queued carries the discontinuity mark.
    bool dropped = false;
    StreamState::boundPktList(current ? current->type : STREAM_TYPE_AUDIO, s.packets, s.queued, packet.size, dropped);
    if (dropped)
        s.pendingDiscontinuity = true;
    // While paused the queue is kept empty. The flag stays set until a packet is queued again, so
    // the first one after the pause is marked as discontinuous.
    if (gs_bPaused.load()) {
        s.packets.clear();
        s.queued = 0;
        s.pendingDiscontinuity = true;
        return;
    }
    s.packets.emplace_back(packet, s.pendingDiscontinuity);
    // queued is the byte total of packets, so both must change together, as they do in the pause
    // branch.
    s.queued += packet.size;
    s.pendingDiscontinuity = false;
}

// The end of the stream is only logged; no marker goes into the stream's queue.
void GStreamerSource2::Sink::eos(GstAppSink*)
{
    m_bMade.load(std::memory_order_acquire);
    QOVLOG_DEBUG(gstreamerLogger(), "%s: RX EOS ON PAD", m_strName.c_str());
}

// The preroll sample is not pulled here; samples are taken in new_sample.
GstFlowReturn GStreamerSource2::Sink::new_preroll(GstAppSink*)
{
    return GST_FLOW_OK;
}

// Watches the events that reach the appsink's pad. Caps lead to a new slicer, and stream,
// collection, tag and group events are reported to the pipeline if there is one. Every path
// returns GST_PAD_PROBE_OK, so the event itself always travels on.
GstPadProbeReturn GStreamerSource2::Sink::downstream_event(GstPad*, GstPadProbeInfo* info)
{
    m_bMade.load(std::memory_order_acquire);
    const GstModule& g = gst();
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event)
        return GST_PAD_PROBE_OK;
    StreamingPipeline* pipeline = m_source.pipeline();
    try {
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_CAPS: {
            // The caps still belong to the event and are not released here.
            GstCaps* caps = nullptr;
            g.gst_event_parse_caps(event, &caps);
            const std::string text = GStreamerCaps::capsText(caps);
            // The skip works once, for the caps the sink was built from, which would only rebuild
            // the same slicer. If those caps are known and the text differs, the event is applied
            // after all.
            if (m_bSkipNextCaps) {
                m_bSkipNextCaps = false;
                if (m_strMadeFromCaps.empty() || m_strMadeFromCaps == text)
                    break;
            }
            QOVLOG_DEBUG(gstreamerLogger(), "SINK %s --> CAPS EVENT --> %s", m_strName.c_str(), text.c_str());
            // Caught here and not only by the outer handler, so that the log can name the caps
            // that failed.
            try {
                bool complete = false, framed = false;
                int nal = 0;
                auto described = GStreamerCaps::infoFromCaps(caps, "", false, complete, framed, nal);
                setNewStreamInfo(complete, described, framed, nal);
            } catch (const std::exception& e) {
                // The sink keeps its slicer and description.
                QOVLOG_WARN(gstreamerLogger(), "Failed to apply new media stream caps '%s': %s", text.c_str(),
                            e.what());
            }
            break;
        }
        case GST_EVENT_STREAM_START: {
            guint group = 0;
            // An event without a group id is reported as group 0.
            if (!g.gst_event_parse_group_id(event, &group))
                group = 0;
            GstStream* stream = nullptr;
            g.gst_event_parse_stream(event, &stream);
            // gst_event_parse_stream returns a reference of its own. held takes it over and
            // releases it at the end of the case; it may be null.
            GstStreamPtr held(stream);
            if (stream)
                QOVLOG_DEBUG(gstreamerLogger(), "SINK %s --> STREAM START EVENT group id=%u: %s", m_strName.c_str(),
                             group, describeStream(stream).c_str());
            else
                QOVLOG_DEBUG(gstreamerLogger(), "SINK %s --> STREAM START EVENT group id=%u.", m_strName.c_str(),
                             group);
            if (pipeline)
                pipeline->onStreamStart(m_strName, group, held);
            break;
        }
        case GST_EVENT_STREAM_COLLECTION: {
            // Unlike caps and tags, the parsed collection comes with its own reference, so it is
            // released once the pipeline has been told.
            GstStreamCollection* collection = nullptr;
            g.gst_event_parse_stream_collection(event, &collection);
            if (collection) {
                QOVLOG_DEBUG(gstreamerLogger(), "SINK %s --> NEW STEAM COLLECTION EVENT:\n%s", m_strName.c_str(),
                             describeCollection(collection).c_str());
                if (pipeline)
                    pipeline->onStreamCollection(m_strName, collection);
                g.gst_object_unref(collection);
            }
            break;
        }
        case GST_EVENT_TAG: {
            // The tag list stays the event's property, so the pipeline gets a pointer that is
            // borrowed for the duration of the call.
            GstTagList* tags = nullptr;
            g.gst_event_parse_tag(event, &tags);
            QOVLOG_DEBUG(gstreamerLogger(), "SINK %s --> TAGS EVENT:\n%s", m_strName.c_str(),
                         describeTags(tags).c_str());
            if (pipeline)
                pipeline->onTags(m_strName, tags);
            break;
        }
        case GST_EVENT_STREAM_GROUP_DONE: {
            guint group = 0;
            g.gst_event_parse_stream_group_done(event, &group);
            QOVLOG_DEBUG(gstreamerLogger(), "SINK %s --> STREAM GROUP DONE group id=%u", m_strName.c_str(), group);
            if (pipeline)
                pipeline->onStreamGroupDone(m_strName, group);
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        QOVLOG_WARN(gstreamerLogger(), "%s: %s", m_strName.c_str(), e.what());
    }
    return GST_PAD_PROBE_OK;
}

} // namespace svg
