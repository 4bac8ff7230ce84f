// The GStreamer source's pieces without a network: the byte conversion of the sinks (NAL length
// prefixes, teletext, DVB subtitles) as a table, the stream choice of the automatic pipeline over
// collections the test builds, the audio-selector index, the pipeline chosen by scheme, the queue
// bound, and a scheme no pipeline plays.
#include "device/svglib/media/internal/GStreamerSource2.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/GStreamerCaps.h"
#include "device/svglib/streaming/Slicer.h"
#include "utils/tests/LogCapture.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace svg;

namespace {

using Bytes = std::vector<uint8_t>;

struct ConvertCase {
    const char* what;
    uint32_t nal;
    QOVCodecType codec;
    Bytes in;
    bool ok;
    Bytes out;
};

const Bytes kFive = {0x65, 1, 2, 3, 4}, kThree = {0x41, 5, 6};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

} // namespace

TEST(GStreamerSinkTest, bytesBecomeWhatTheSlicersTake)
{
    const Bytes sc = {0, 0, 0, 1};
    Bytes teletext(46, 0x2A);
    Bytes dvb = {0x20, 0x00, 0x0F, 0x10, 0x11, 0x12, 0xFF};
    const ConvertCase cases[] = {
        {"4-byte lengths 5 and 3", 4, QOV_CODEC_H264, cat({{0, 0, 0, 5}, kFive, {0, 0, 0, 3}, kThree}), true,
         cat({sc, kFive, sc, kThree})},
        {"2-byte lengths 5 and 3", 2, QOV_CODEC_H264, cat({{0, 5}, kFive, {0, 3}, kThree}), true,
         cat({sc, kFive, sc, kThree})},
        {"1-byte lengths", 1, QOV_CODEC_HEVC, cat({{5}, kFive, {3}, kThree}), true, cat({sc, kFive, sc, kThree})},
        {"a 4-byte length past the end",
         4,
         QOV_CODEC_H264,
         cat({{0, 0, 0, 5}, kFive, {0, 0, 0, 9}, kThree}),
         false,
         {}},
        {"a 2-byte length past the end", 2, QOV_CODEC_H264, cat({{0, 6}, kFive}), false, {}},
        {"2-byte bytes behind the last unit", 2, QOV_CODEC_H264, cat({{0, 5}, kFive, {7}}), true, cat({sc, kFive})},
        {"no whole unit", 4, QOV_CODEC_H264, {0, 0, 1}, true, {0, 0, 1}},
        {"empty", 4, QOV_CODEC_H264, {}, true, {}},
        {"zero length units", 2, QOV_CODEC_H264, {0, 0, 0, 0}, true, cat({sc, sc})},
        {"teletext", 0, QOV_CODEC_SUB_TELETEXT, teletext, true, cat({{0x10}, teletext})},
        {"DVB", 0, QOV_CODEC_SUB_RLEDVB, dvb, true, {0x0F, 0x10, 0x11, 0x12}},
        {"DVB without its header", 0, QOV_CODEC_SUB_RLEDVB, {0x0F, 0x00, 0x01}, false, {}},
        {"DVB of two bytes", 0, QOV_CODEC_SUB_RLEDVB, {0x20, 0x00}, false, {}},
        {"anything else", 0, QOV_CODEC_AAC, {1, 2, 3}, true, {1, 2, 3}},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = c.in, out;
        bool inPlace = true;
        EXPECT_EQ(GStreamerSource2::Sink::convert(c.nal, c.codec, in.data(), in.size(), false, out, inPlace), c.ok);
        EXPECT_FALSE(inPlace);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(in, c.in); // a read-only buffer is never written
    }
    EXPECT_EQ(teletext.size() + 1, 47u);
}

TEST(GStreamerSinkTest, writableFourByteBufferIsRewrittenOnlyWhenEveryLengthFits)
{
    Bytes good = cat({{0, 0, 0, 5}, kFive, {0, 0, 0, 3}, kThree});
    Bytes out;
    bool inPlace = false;
    ASSERT_TRUE(GStreamerSource2::Sink::convert(4, QOV_CODEC_H264, good.data(), good.size(), true, out, inPlace));
    EXPECT_TRUE(inPlace);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(good, cat({{0, 0, 0, 1}, kFive, {0, 0, 0, 1}, kThree}));
    // The second length is bad: the first unit's length must stay as it was.
    const Bytes bad = cat({{0, 0, 0, 5}, kFive, {0, 0, 0, 4}, kThree});
    Bytes copy = bad;
    EXPECT_FALSE(GStreamerSource2::Sink::convert(4, QOV_CODEC_H264, copy.data(), copy.size(), true, out, inPlace));
    EXPECT_FALSE(inPlace);
    EXPECT_EQ(copy, bad);
}

// A decoder that switches its pad to another stream before data flows sends other caps first
// than those the sink was made from: they are applied, equal ones are not.
TEST(GStreamerSinkTest, firstCapsEventIsSkippedOnlyWhenItRepeatsTheSinksCaps)
{
    ASSERT_TRUE(qov_gst_init());
    const char* k44 = "audio/mpeg, mpegversion=(int)4, framed=(boolean)true, stream-format=(string)raw, "
                      "codec_data=(buffer)120856e500, channels=(int)1, rate=(int)44100";
    const char* k48 = "audio/mpeg, mpegversion=(int)4, framed=(boolean)true, stream-format=(string)raw, "
                      "codec_data=(buffer)118856e500, channels=(int)1, rate=(int)48000";
    const struct {
        const char* what;
        const char* madeFrom; // null: not known
        const char* first;
        uint32_t rate;
    } cases[] = {
        {"the same caps", k44, k44, 44100},
        {"another stream's caps", k44, k48, 48000},
        {"caps of an unknown origin", nullptr, k48, 44100},
    };
    std::unique_ptr<GStreamerSource2> source(static_cast<GStreamerSource2*>(gstreamerSource2Factory(nullptr, "")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GstCaps* made = gst_caps_from_string(k44);
        bool complete = false, framed = false;
        int nal = 0;
        auto info = GStreamerCaps::infoFromCaps(made, "", false, complete, framed, nal);
        gst_caps_unref(made);
        std::string madeFrom;
        if (c.madeFrom) {
            GstCaps* m = gst_caps_from_string(c.madeFrom);
            madeFrom = GStreamerCaps::capsText(m);
            gst_caps_unref(m);
        }
        GStreamerSource2::Sink sink(*source, complete, info, "audio_0", -1, framed, nal, false, madeFrom);
        GstCaps* first = gst_caps_from_string(c.first);
        GstPadProbeInfo probe{};
        probe.type = GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM;
        probe.data = gst_event_new_caps(first);
        gst_caps_unref(first);
        EXPECT_EQ(sink.downstream_event(sink.sinkPad(), &probe), GST_PAD_PROBE_OK);
        gst_event_unref(GST_EVENT_CAST(probe.data));
        ASSERT_TRUE(sink.slicer());
        EXPECT_EQ(static_cast<const AudioStreamInfo&>(*sink.slicer()->streamInfo()).sampleRate, c.rate);
    }
}

// Two pads feed one audio stream while the decoder switches languages: a packet that follows
// the other sink's carries its own sink's description, so the stream ends described as the pad
// that stays.
TEST(GStreamerSinkTest, packetAfterAnotherSinksCarriesItsDescription)
{
    ASSERT_TRUE(qov_gst_init());
    std::unique_ptr<GStreamerSource2> source(static_cast<GStreamerSource2*>(gstreamerSource2Factory(nullptr, "")));
    auto describe = [](const char* text) {
        GstCaps* caps = gst_caps_from_string(text);
        bool complete = false, framed = false;
        int nal = 0;
        auto info = GStreamerCaps::infoFromCaps(caps, "", false, complete, framed, nal);
        gst_caps_unref(caps);
        return info;
    };
    auto english = describe("audio/mpeg, mpegversion=(int)4, framed=(boolean)true, stream-format=(string)raw, "
                            "codec_data=(buffer)120856e500, channels=(int)1, rate=(int)44100");
    auto french = describe("audio/mpeg, mpegversion=(int)4, framed=(boolean)true, stream-format=(string)raw, "
                           "codec_data=(buffer)118856e500, channels=(int)1, rate=(int)48000");
    source->streams.push_back(
        std::make_unique<GStreamerSource2::StreamState>(english, source->pllVariable, "audio", true));
    GStreamerSource2::Sink first(*source, true, english, "audio_1", 0, true, 0, false);
    GStreamerSource2::Sink second(*source, true, french, "audio_0", 0, true, 0, false);
    const uint8_t byte = 0;
    auto feed = [&](GStreamerSource2::Sink& sink) {
        MMSource2::SharedPacket p(0, nullptr, ticks::min(), ticks(0), 0, &byte, 1, true, 0, 0, false, kPocNone, nullptr,
                                  0);
        std::lock_guard<std::mutex> lock(source->sourceLock());
        sink.accessUnit(p, 0);
    };
    for (auto* sink : {&first, &first, &second, &second, &first})
        feed(*sink);
    auto& packets = static_cast<GStreamerSource2::StreamState&>(*source->streams[0]).packets;
    std::vector<uint32_t> rates;
    for (const auto& [p, d] : packets)
        rates.push_back(p.info ? static_cast<const AudioStreamInfo&>(*p.info).sampleRate : 0);
    EXPECT_EQ(rates, (std::vector<uint32_t>{0, 0, 48000, 0, 44100}));
}

TEST(GStreamerSourceTest, pipelineByScheme)
{
    const struct {
        const char* scheme;
        const char* type;
        const char* kind;
    } cases[] = {
        {"https", "application/x-icy", "webradio"},
        {"http", "application/x-icy", "webradio"},
        {"https", "audio/mpeg", "auto"},
        {"http", "", "auto"},
        {"rtsp", "application/x-icy", "auto"},
        {"rtp", "", "auto"},
        {"udp", "", "auto"},
        {"rtmp", "", "auto"},
        {"rtmps", "", "auto"},
        {"srt", "", "auto"},
        {"file", "", ""},
        {"HTTP", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GStreamerSource2::pipelineKind(c.scheme, c.type), c.kind) << c.scheme << " " << c.type;
}

TEST(GStreamerSourceTest, audioSelectorIndex)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"#2", 2},          {"#0", 0},           {"#", 0}, {"#x", 0},  {"#2x", 0}, {"#4294967295", 4294967295u},
        {"#4294967296", 0}, {"#99999999999", 0}, {"2", 0}, {"eng", 0}, {"", 0},    {"#-1", 0},
    };
    for (const auto& [text, index] : cases)
        EXPECT_EQ(AutoPipeline::audioIndexOf(text), index) << text;
}

TEST(GStreamerSourceTest, queueBoundDropsEverythingAndMarksTheNextPacket)
{
    std::list<std::pair<MMSource2::SharedPacket, bool>> list;
    const uint8_t byte = 0;
    list.emplace_back(
        MMSource2::SharedPacket(0, nullptr, ticks(0), ticks(0), 0, &byte, 1, true, 0, 0, false, kPocNone, nullptr, 0),
        false);
    StreamingSource2::ms_uMaxVideoPktQueueSize = 16277216;
    StreamingSource2::ms_uMaxAudioPktQueueSize = 1024576;
    LogCapture log(loggerName(MEDIA_GSTREAMER));
    uint32_t queued = 16277216 - 100;
    bool dropped = true;
    GStreamerSource2::StreamState::boundPktList(STREAM_TYPE_VIDEO, list, queued, 100, dropped);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(list.size(), 1u);
    GStreamerSource2::StreamState::boundPktList(STREAM_TYPE_VIDEO, list, queued, 101, dropped);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(queued, 0u);
    EXPECT_NE(log.text().find("Maximum queue size for video exceeded (max=16277216)"), std::string::npos);
    // Subtitles count against the audio limit.
    queued = 1024576;
    GStreamerSource2::StreamState::boundPktList(STREAM_TYPE_SUBTITLE, list, queued, 1, dropped);
    EXPECT_TRUE(dropped);
    EXPECT_NE(log.text().find("exceeded (max=1024576)"), std::string::npos);
}

namespace {

class GStreamerSelectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qov_gst_init()); }

    GStreamerSelectionTest() : context(g_main_context_new()) { g_main_context_push_thread_default(context); }
    ~GStreamerSelectionTest() override
    {
        pipeline.reset();
        source.reset();
        for (GstStreamCollection* c : collections)
            gst_object_unref(c);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // A source that wants these kinds (its own thread ends at once: "file" plays nowhere).
    void make(const std::string& scheme, const std::string& audio, const std::string& subtitles, bool wantAudio = true,
              bool wantVideo = true)
    {
        source.reset(static_cast<GStreamerSource2*>(gstreamerSource2Factory(nullptr, "")));
        source->open(URI::fromString("file:///none"), "", "", wantAudio, wantVideo, ticks(0), ticks(0), 0, 0, 0, 0, -1,
                     -1, -1, -1, audio, subtitles, nullptr);
        pipeline =
            std::make_unique<AutoPipeline>(*source, URI::fromString(scheme + "://127.0.0.1/x"), audio, subtitles);
    }

    GstStreamCollection* collection(std::initializer_list<GstStream*> streams)
    {
        GstStreamCollection* c = gst_stream_collection_new("test");
        for (GstStream* s : streams)
            gst_stream_collection_add_stream(c, s);
        collections.push_back(c);
        return c;
    }

    static GstStream* stream(const char* id, GstStreamType type, const char* caps, const char* languageTag = nullptr,
                             const char* language = nullptr, GstStreamFlags flags = GST_STREAM_FLAG_NONE)
    {
        GstCaps* c = gst_caps_from_string(caps);
        GstStream* s = gst_stream_new(id, c, type, flags);
        gst_caps_unref(c);
        if (languageTag) {
            GstTagList* t = gst_tag_list_new(languageTag, language, nullptr);
            gst_stream_set_tags(s, t);
            gst_tag_list_unref(t);
        }
        return s;
    }
    static GstStream* audioStream(const char* id, const char* code = nullptr)
    {
        return stream(id, GST_STREAM_TYPE_AUDIO, "audio/mpeg, mpegversion=(int)1",
                      code ? GST_TAG_LANGUAGE_CODE : nullptr, code);
    }
    static GstStream* videoStream(const char* id) { return stream(id, GST_STREAM_TYPE_VIDEO, "video/x-h264"); }

    std::vector<std::string> select(GstStreamCollection* c, bool* changed = nullptr)
    {
        std::vector<std::string> ids;
        const bool ch = pipeline->selectStreams(c, ids);
        if (changed)
            *changed = ch;
        return ids;
    }

    GMainContext* context;
    std::unique_ptr<GStreamerSource2> source;
    std::unique_ptr<AutoPipeline> pipeline;
    std::vector<GstStreamCollection*> collections;
};

using Ids = std::vector<std::string>;

} // namespace

TEST_F(GStreamerSelectionTest, hashNumberSelectsThatAudioStreamOrFallsBack)
{
    make("http", "#2", "");
    EXPECT_EQ(select(collection({audioStream("a1"), audioStream("a2"), audioStream("a3"), videoStream("v")})),
              (Ids{"a2", "v"}));
    make("http", "#2", "");
    EXPECT_EQ(select(collection({audioStream("only")})), (Ids{"only"}));
    // Letters or a number past 32 bits: the index is 0, the text never matches a language, and
    // the fallback takes every audio stream (only the first on a live scheme).
    for (const char* selector : {"#x", "#99999999999"}) {
        make("http", selector, "");
        EXPECT_EQ(pipeline->audioIndex(), 0u);
        EXPECT_EQ(select(collection({audioStream("a1", "en"), audioStream("a2", "fr")})), (Ids{"a1", "a2"}));
        make("udp", selector, "");
        EXPECT_EQ(select(collection({audioStream("a1", "en"), audioStream("a2", "fr")})), (Ids{"a1"}));
    }
}

TEST_F(GStreamerSelectionTest, languageIsComparedIgnoringCaseThenByName)
{
    make("http", "FRA", "");
    EXPECT_EQ(select(collection({audioStream("a1", "eng"), audioStream("a2", "fra")})), (Ids{"a2"}));
    make("http", "French", "");
    EXPECT_EQ(select(collection({audioStream("a1", "eng"),
                                 stream("a2", GST_STREAM_TYPE_AUDIO, "audio/x-ac3", GST_TAG_LANGUAGE_NAME, "french")})),
              (Ids{"a2"}));
    // A code present hides the name.
    make("http", "French", "");
    GstStream* both = audioStream("a3", "fre");
    GstTagList* t = gst_tag_list_new(GST_TAG_LANGUAGE_CODE, "fre", GST_TAG_LANGUAGE_NAME, "French", nullptr);
    gst_stream_set_tags(both, t);
    gst_tag_list_unref(t);
    EXPECT_EQ(select(collection({both, audioStream("a4", "eng")})), (Ids{"a3", "a4"})); // both by fallback
}

TEST_F(GStreamerSelectionTest, liveSchemesTakeOnlyTheFirstAudioStream)
{
    for (const char* scheme : {"rtsp", "rtp", "udp", "srt"}) {
        make(scheme, "", "");
        EXPECT_EQ(select(collection({audioStream("a1"), audioStream("a2"), videoStream("v")})), (Ids{"a1", "v"}))
            << scheme;
    }
    make("rtmp", "", "");
    EXPECT_EQ(select(collection({audioStream("a1"), audioStream("a2")})), (Ids{"a1", "a2"}));
}

TEST_F(GStreamerSelectionTest, unwantedKindsAreNeverSelected)
{
    make("http", "", "", true, false);
    EXPECT_EQ(select(collection({videoStream("v"), audioStream("a")})), (Ids{"a"}));
    make("http", "", "", false, true);
    EXPECT_EQ(select(collection({videoStream("v"), audioStream("a")})), (Ids{"v"}));
}

TEST_F(GStreamerSelectionTest, bitmapSubtitlesArePreferredInTheWantedLanguage)
{
    make("http", "", "eng");
    GstStreamCollection* c = collection({
        videoStream("v"),
        stream("t1", GST_STREAM_TYPE_TEXT, "application/x-subrip", GST_TAG_LANGUAGE_CODE, "en"),
        stream("t2", GST_STREAM_TYPE_TEXT, "subpicture/x-pgs", GST_TAG_LANGUAGE_CODE, "en"),
        stream("t3", GST_STREAM_TYPE_TEXT, "subpicture/x-dvd", GST_TAG_LANGUAGE_CODE, "en"),
        stream("t4", GST_STREAM_TYPE_TEXT, "subpicture/x-pgs", GST_TAG_LANGUAGE_CODE, "fr"),
    });
    EXPECT_EQ(select(c), (Ids{"t2", "v"}));
    EXPECT_EQ(pipeline->subtitleLanguage(), "eng");
    // Without a subtitle selector none is looked at; unknown media types never count.
    make("http", "", "");
    EXPECT_EQ(select(collection({stream("t1", GST_STREAM_TYPE_TEXT, "subpicture/x-pgs")})), (Ids{}));
    make("http", "", "und");
    EXPECT_EQ(select(collection({stream("t1", GST_STREAM_TYPE_TEXT, "text/x-unknown"),
                                 stream("t2", GST_STREAM_TYPE_UNKNOWN, "application/x-ass")})),
              (Ids{"t2"}));
}

TEST_F(GStreamerSelectionTest, aSecondIdenticalCollectionChangesNothing)
{
    make("http", "", "");
    bool changed = false;
    EXPECT_EQ(select(collection({audioStream("a"), videoStream("v")}), &changed), (Ids{"a", "v"}));
    EXPECT_TRUE(changed);
    EXPECT_EQ(select(collection({audioStream("a"), videoStream("v")}), &changed), (Ids{"a", "v"}));
    EXPECT_FALSE(changed);
    // Selections accumulate over collections.
    EXPECT_EQ(select(collection({videoStream("v2")}), &changed), (Ids{"a", "v", "v2"}));
    EXPECT_TRUE(changed);
}

TEST_F(GStreamerSelectionTest, languageCodesOfEitherFormMatchTheSelector)
{
    // Demuxers tag ISO 639-1 codes where one exists ("fr"); selectors name three letters.
    const struct {
        const char* code;
        const char* selector;
        bool match;
    } cases[] = {
        {"fr", "fra", true}, {"fr", "FRE", true},  {"fr", "fr", true},  {"fra", "fre", true},
        {"de", "ger", true}, {"en", "fra", false}, {"xx", "xx", true},  {"xx", "xxx", false},
        {"fr", "", false},   {"", "fra", false},   {"fr", "#1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoPipeline::languageCodeMatches(c.code, c.selector), c.match) << c.code << " " << c.selector;
}

// A udp:// or rtp:// URI names its one sender with "source"; udpsrc records each datagram's
// sender, and only that one's pass (an IPv4 peer of a dual-stack socket included).
TEST_F(GStreamerSelectionTest, onlyTheSenderTheURINamesPasses)
{
    const struct {
        const char* uri;
        uint32_t sender;
    } named[] = {{"udp://127.0.0.1:5000?source=127.0.0.2", 0x7F000002},
                 {"rtp://239.1.2.3:5004?x=1&source=10.0.0.9", 0x0A000009},
                 {"udp://127.0.0.1:5000", 0},
                 {"udp://127.0.0.1:5000?source=host.example", 0},
                 {"udp://127.0.0.1:5000?source=0.0.0.0", 0},
                 {"udp://127.0.0.1:5000?sources=1.2.3.4", 0}};
    for (const auto& c : named)
        EXPECT_EQ(AutoPipeline::namedSender(URI::fromString(c.uri)), c.sender) << c.uri;
    auto address = [](const char* text, uint16_t port) {
        GInetAddress* a = g_inet_address_new_from_string(text);
        GSocketAddress* s = g_inet_socket_address_new(a, port);
        g_object_unref(a);
        return s;
    };
    const struct {
        const char* from;
        uint32_t sender;
        bool allowed;
    } cases[] = {{"127.0.0.2", 0x7F000002, true},
                 {"127.0.0.1", 0x7F000002, false},
                 {"::ffff:127.0.0.2", 0x7F000002, true},
                 {"::1", 0x7F000002, false},
                 {"10.1.1.1", 0, true}};
    for (const auto& c : cases) {
        GSocketAddress* from = address(c.from, 40000);
        EXPECT_EQ(AutoPipeline::senderAllowed(from, c.sender), c.allowed) << c.from;
        g_object_unref(from);
    }
    EXPECT_FALSE(AutoPipeline::senderAllowed(nullptr, 0x7F000002)) << "no recorded sender";
    EXPECT_TRUE(AutoPipeline::senderAllowed(nullptr, 0));
}

// The decoder's first collections come before the demuxer's tags. With a choice of audio
// streams and a language not known, the fallback waits for the tags; once the decoder has exposed
// its last pad it waits no more, and the pass that then knows the languages keeps only the
// chosen stream.
TEST_F(GStreamerSelectionTest, fallbackAudioWaitsForTheLanguagesAndGivesWayToThem)
{
    const struct {
        const char* scheme;
        bool noMorePads;
        Ids untagged, tagged;
    } cases[] = {
        {"http", false, {"v"}, {"a2", "v"}},
        {"udp", false, {"v"}, {"a2", "v"}},
        {"http", true, {"a1", "a2", "v"}, {"a2", "v"}},
        {"udp", true, {"a1", "v"}, {"a2", "v"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + (c.noMorePads ? " after the last pad" : ""));
        make(c.scheme, "fra", "");
        if (c.noMorePads)
            pipeline->onNoMorePads(nullptr);
        bool changed = false;
        EXPECT_EQ(select(collection({audioStream("a1"), audioStream("a2"), videoStream("v")}), &changed), c.untagged);
        EXPECT_TRUE(changed);
        // The tags arrive stream by stream: with the chosen one's language still unknown the
        // audio keeps waiting.
        EXPECT_EQ(select(collection({audioStream("a1", "en"), audioStream("a2"), videoStream("v")}), &changed),
                  c.untagged);
        EXPECT_FALSE(changed);
        EXPECT_EQ(select(collection({audioStream("a1", "en"), audioStream("a2", "fr"), videoStream("v")}), &changed),
                  c.tagged);
        EXPECT_TRUE(changed);
        // Once chosen, a collection without the tags brings back no fallback.
        EXPECT_EQ(select(collection({audioStream("a1"), audioStream("a2"), videoStream("v")}), &changed), c.tagged);
        EXPECT_FALSE(changed);
    }
    // Languages known and none matches: the fallback takes the streams.
    make("http", "deu", "");
    EXPECT_EQ(select(collection({audioStream("a1"), audioStream("a2")})), (Ids{}));
    EXPECT_EQ(select(collection({audioStream("a1", "en"), audioStream("a2", "fr")})), (Ids{"a1", "a2"}));
    // A single audio stream is no choice: the fallback takes it at once.
    make("http", "fra", "");
    EXPECT_EQ(select(collection({audioStream("a1"), videoStream("v")})), (Ids{"a1", "v"}));
}

// The pass that follows the tags runs on the main loop, from the collection the decoder posted.
TEST_F(GStreamerSelectionTest, tagsReachingTheDecodersCollectionSendANewSelection)
{
    LogCapture log(loggerName(MEDIA_GSTREAMER));
    make("http", "fra", "");
    GstStream* english = audioStream("a1");
    GstStream* french = audioStream("a2");
    GstStreamCollection* c = collection({english, french, videoStream("v")});
    GstElement* decoder = gst_element_factory_make("identity", "decodebin3-0");
    GstMessage* message = gst_message_new_stream_collection(GST_OBJECT_CAST(decoder), c);
    EXPECT_EQ(pipeline->onBusMessage(pipeline->bus(), message), GST_BUS_PASS);
    gst_message_unref(message);
    // Two audio streams and no language yet: the audio waits.
    EXPECT_NE(log.text().find("Sending select streams event for: v"), std::string::npos) << log.text();
    for (auto [s, code] : {std::pair{english, "en"}, std::pair{french, "fr"}}) {
        GstTagList* t = gst_tag_list_new(GST_TAG_LANGUAGE_CODE, code, nullptr);
        gst_stream_set_tags(s, t);
        gst_tag_list_unref(t);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.text().find("Sending select streams event for: a2, v") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        g_main_context_iteration(context, FALSE);
    EXPECT_NE(log.text().find("Stream tags changed in the stream collection"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Sending select streams event for: a2, v"), std::string::npos) << log.text();
    pipeline.reset();
    gst_object_unref(decoder);
}

// Without a selection for a new collection the decoder adds a stream of each kind the set lacks
// (the first audio stream while the chosen language is awaited), so every collection it posts
// gets the set again, changed or not.
TEST_F(GStreamerSelectionTest, eachDecoderCollectionGetsTheSelectionAgain)
{
    LogCapture log(loggerName(MEDIA_GSTREAMER));
    make("http", "fra", "");
    GstElement* decoder = gst_element_factory_make("identity", "decodebin3-0");
    const std::string sent = "Sending select streams event for: v\n";
    auto count = [&] {
        size_t n = 0;
        for (size_t at = log.text().find(sent); at != std::string::npos; at = log.text().find(sent, at + 1))
            ++n;
        return n;
    };
    for (size_t round = 1; round <= 2; ++round) {
        GstMessage* message = gst_message_new_stream_collection(
            GST_OBJECT_CAST(decoder), collection({audioStream("a1"), audioStream("a2"), videoStream("v")}));
        EXPECT_EQ(pipeline->onBusMessage(pipeline->bus(), message), GST_BUS_PASS);
        gst_message_unref(message);
        EXPECT_EQ(count(), round) << log.text();
    }
    pipeline.reset();
    gst_object_unref(decoder);
}

TEST(GStreamerSourceTest, schemeWithoutPipelineEndsTheThreadAndStaysOpening)
{
    LogCapture log(loggerName(MEDIA_GSTREAMER));
    std::unique_ptr<GStreamerSource2> s(static_cast<GStreamerSource2*>(gstreamerSource2Factory(nullptr, "")));
    ASSERT_TRUE(s->open(URI::fromString("file://user:pw@host/x"), "", "", true, true, ticks(0), ticks(0), 0, 0, 0, 0,
                        -1, -1, -1, -1, "", "", nullptr));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.text().find("Unknown protocol") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(log.text().find("Failed to create streaming pipeline for 'file://user:***@host/x': Unknown protocol for "
                              "streaming: 'file'"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("pw"), std::string::npos);
    EXPECT_EQ(s->state(), 0);
    const Packet* p = nullptr;
    bool d = false;
    EXPECT_EQ(s->getNextPacket(0, p, d), 1);
}
