// The encode chains per codec: elements, their names and properties, where they live (the
// pipeline or "capturebin"), and the RTP payloaders behind them.
#include "StreamingTestSupport.h"
#include "device/svgrender/webrtc/CapturePipeline.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace streamtest;

namespace {

// Builds encode chains and inspects them without setting a pipeline playing. A test typically puts
// an idle appsrc into the pipeline's container, sets the codec field, calls initAudio or
// initVideo, then finds the elements by name and reads their properties back. RTPPayloader comes
// last, because it continues from the audioOut or videoOut that those calls leave behind. The
// appsrc has to sit in the same container as the chain, since GStreamer links only elements with a
// common parent.
GstElement* appsrcIn(webrtc::CapturePipeline& p)
{
    GstElement* src = gst_element_factory_make("appsrc", "src");
    // The bin takes over the new element's floating reference, so the pointer returned is borrowed
    // and must not be unreferenced.
    gst_bin_add(GST_BIN(p.container()), src);
    return src;
}

GstElement* child(webrtc::CapturePipeline& p, const char* name)
{
    return gst_bin_get_by_name(GST_BIN(p.container()), name); // a new reference or null
}

std::string factoryOf(GstElement* e)
{
    // Gives the factory's name, not the instance's. Null becomes an empty string, so a table can
    // expect an absent element without a special case.
    return e ? GST_OBJECT_NAME(gst_element_get_factory(e)) : "";
}

template <typename T> T prop(GstElement* e, const char* name)
{
    // T must be the property's exact C type (guint and gint are not interchangeable here), because
    // g_object_get writes through an untyped pointer.
    T v{};
    g_object_get(e, name, &v, nullptr);
    return v;
}

int enumProp(GstElement* e, const char* name)
{
    GValue v = G_VALUE_INIT;
    // The value is initialised with the property's own type, since plugins register their enums at
    // run time and no header here declares them. The property must exist: an unknown name yields a
    // null spec, which the macro would dereference.
    g_value_init(&v, G_PARAM_SPEC_VALUE_TYPE(g_object_class_find_property(G_OBJECT_GET_CLASS(e), name)));
    g_object_get_property(G_OBJECT(e), name, &v);
    int r = G_VALUE_HOLDS_ENUM(&v) ? g_value_get_enum(&v) : g_value_get_int(&v);
    g_value_unset(&v);
    return r;
}

} // namespace

TEST(CapturePipelineTest, audioChainsPerCodec)
{
    initGst();
    struct Case {
        AudioCodec codec;
        const char *convert, *encoder, *parser, *payloader;
    } cases[] = {
        {AudioCodecOpus, "audioconvert", "opusenc", nullptr, "rtpopuspay"},
        {AudioCodecAAC, nullptr, "avenc_aac", "aacparse", "rtpmp4apay"},
        {AudioCodecAC3, nullptr, "avenc_ac3", "ac3parse", "rtpac3pay"},
        {AudioCodecMP2, "audioconvert", "avenc_mp2", "mpegaudioparse", "rtpmpapay"},
    };
    for (const Case& c : cases) {
        webrtc::SoftwareCapturePipeline p("audio", false, false);
        // Set before initAudio, which picks the chain from this field; the parameters carry no
        // codec in this test.
        p.audioCodec = c.codec;
        StreamingConfig::StreamParams params;
        p.initAudio(params, appsrcIn(p), 96000);
        EXPECT_EQ(p.bitrate, 96000);
        GstElement* acvt = child(p, "acvt");
        EXPECT_EQ(factoryOf(acvt), c.convert ? c.convert : "") << c.encoder;
        GstElement* aenc = child(p, "aenc");
        EXPECT_EQ(factoryOf(aenc), c.encoder);
        GstElement* aparse = child(p, "aparse");
        EXPECT_EQ(factoryOf(aparse), c.parser ? c.parser : "");
        // audioOut is the end of the chain: the parser where there is one, otherwise the encoder
        // (Opus).
        EXPECT_EQ(p.audioOut.get(), c.parser ? aparse : aenc);
        webrtc::RTPPayloader pay;
        pay.init(&p, false);
        EXPECT_EQ(factoryOf(pay.audioPayloader.get()), c.payloader);
        // Audio uses 96 and video 97, both in RTP's dynamic range, so the two streams stay
        // distinguishable.
        EXPECT_EQ(prop<guint>(pay.audioPayloader.get(), "pt"), 96u);
        EXPECT_TRUE(pay.getAudioSrcPad());
        EXPECT_FALSE(pay.getVideoSrcPad());
        // Drops the references child() returned; absent elements are null and skipped.
        for (GstElement* e : {acvt, aenc, aparse})
            if (e)
                gst_object_unref(e);
    }
}

TEST(CapturePipelineTest, opusProperties)
{
    initGst();
    // The expected values are libopus's own constants for wide, super-wide and full band.
    struct Case {
        AudioBand band;
        int bandwidth;
    } cases[] = {{AudioBandWide, 1103}, {AudioBandSuperWide, 1104}, {AudioBandFull, 1105}};
    for (const Case& c : cases) {
        webrtc::SoftwareCapturePipeline p("opus", false, false);
        p.audioCodec = AudioCodecOpus;
        StreamingConfig::StreamParams params;
        params.audioBand = c.band;
        p.initAudio(params, appsrcIn(p), 64000);
        GstElement* enc = p.audioEncoder.get();
        EXPECT_EQ(enumProp(enc, "bandwidth"), c.bandwidth);
        EXPECT_EQ(enumProp(enc, "audio-type"), 2049);
        EXPECT_EQ(enumProp(enc, "bitrate-type"), 0);
        EXPECT_EQ(prop<gint>(enc, "bitrate"), 64000);
    }
}

TEST(CapturePipelineTest, softwareVideoChains)
{
    initGst();
    // There are three outcomes: a chain, an exception with the given text, or, for HEVC, neither.
    // Auto is accepted by openh264 just as Baseline is, while Main and High are refused.
    struct Case {
        VideoCodec codec;
        VideoProfile profile;
        const char *encoder, *parser, *payloader; // encoder null: no chain
        const char* error;
    } cases[] = {
        {VideoCodecH264, VideoProfileAuto, "openh264enc", "h264parse", "rtph264pay", nullptr},
        {VideoCodecH264, VideoProfileBaseline, "openh264enc", "h264parse", "rtph264pay", nullptr},
        {VideoCodecH264, VideoProfileMain, nullptr, nullptr, nullptr, "Requested video profile is not supported by openh264"},
        {VideoCodecH264, VideoProfileHigh, nullptr, nullptr, nullptr, "Requested video profile is not supported by openh264"},
        {VideoCodecVP8, VideoProfileAuto, "vp8enc", nullptr, "rtpvp8pay", nullptr},
        {VideoCodecVP9, VideoProfileAuto, "vp9enc", nullptr, "rtpvp9pay", nullptr},
        {VideoCodecHEVC, VideoProfileAuto, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        webrtc::SoftwareCapturePipeline p("video", false, false);
        p.videoCodec = c.codec;
        StreamingConfig::StreamParams params;
        params.videoProfile = c.profile;
        GstElement* src = appsrcIn(p);
        if (c.error) {
            try {
                p.initVideo(params, src, 14, 2000000);
                ADD_FAILURE() << "no error for profile " << c.profile;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        p.initVideo(params, src, 14, 2000000);
        if (!c.encoder) {
            EXPECT_FALSE(p.videoOut);
            // The bit rate passed in is recorded only when a chain is built, so it stays 0 here.
            EXPECT_EQ(p.bitrate, 0);
            continue;
        }
        EXPECT_EQ(factoryOf(p.videoEncoder.get()), c.encoder);
        EXPECT_EQ(p.videoOut.get(), c.parser ? p.videoParser.get() : p.videoEncoder.get());
        EXPECT_EQ(p.bitrate, 2000000);
        if (c.codec == VideoCodecH264) {
            // The same two arguments arrive under different property names: gop-size and bitrate
            // for openh264enc, keyframe-max-dist and target-bitrate for the VP8 and VP9 encoders,
            // and with different integer types.
            EXPECT_EQ(prop<guint>(p.videoEncoder.get(), "gop-size"), 14u);
            EXPECT_EQ(prop<guint>(p.videoEncoder.get(), "bitrate"), 2000000u);
            // With -1 h264parse sends the parameter sets with every IDR frame, so a viewer who
            // joins late can start decoding at the next one.
            EXPECT_EQ(prop<gint>(p.videoParser.get(), "config-interval"), -1);
        } else {
            EXPECT_EQ(prop<gint>(p.videoEncoder.get(), "keyframe-max-dist"), 14);
            EXPECT_EQ(prop<gint>(p.videoEncoder.get(), "target-bitrate"), 2000000);
            EXPECT_EQ(enumProp(p.videoEncoder.get(), "end-usage"), 0);
        }
        for (bool aggregate : {false, true}) {
            webrtc::RTPPayloader pay;
            pay.init(&p, aggregate);
            EXPECT_EQ(factoryOf(pay.videoPayloader.get()), c.payloader);
            EXPECT_EQ(prop<guint>(pay.videoPayloader.get(), "pt"), 97u);
            if (c.codec == VideoCodecH264) {
                // The flag selects the payloader's zero-latency aggregation (1) or none (0).
                EXPECT_EQ(enumProp(pay.videoPayloader.get(), "aggregate-mode"), aggregate ? 1 : 0);
            }
        }
    }
}

// The result depends on the machine: where VA encoder plugins are installed, the H.264 and VP8
// cases would not throw.
TEST(CapturePipelineTest, hardwareEncodersAreMissingHere)
{
    initGst();
    // Without the VA plugins the encoders cannot be made; VP9 and HEVC build nothing.
    for (VideoCodec codec : {VideoCodecH264, VideoCodecVP8}) {
        webrtc::VACapturePipeline p("va", false, false);
        p.videoCodec = codec;
        StreamingConfig::StreamParams params;
        try {
            p.initVideo(params, appsrcIn(p), 14, 2500000);
            ADD_FAILURE() << "made a VA encoder";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to create video encoder");
        }
    }
    for (VideoCodec codec : {VideoCodecVP9, VideoCodecHEVC}) {
        webrtc::VACapturePipeline p("va", false, false);
        p.videoCodec = codec;
        p.initVideo(StreamingConfig::StreamParams(), appsrcIn(p), 14, 2500000);
        // These codecs are passed over without an exception, so a caller has to check videoOut
        // rather than rely on a catch.
        EXPECT_FALSE(p.videoOut);
    }
}

TEST(CapturePipelineTest, useBinKeepsTheChainsInCapturebin)
{
    initGst();
    webrtc::SoftwareCapturePipeline inBin("binned", false, true);
    ASSERT_TRUE(inBin.bin);
    EXPECT_STREQ(GST_OBJECT_NAME(inBin.bin.get()), "capturebin");
    // The bin is not yet inside any pipeline; it stays parentless until someone adds it.
    EXPECT_EQ(GST_OBJECT_PARENT(inBin.bin.get()), nullptr);
    inBin.audioCodec = AudioCodecAAC;
    inBin.initAudio(StreamingConfig::StreamParams(), appsrcIn(inBin), 64000);
    // GST_OBJECT_PARENT reads the pointer without taking a reference, so nothing is released here,
    // unlike after child().
    EXPECT_EQ(GST_OBJECT_PARENT(inBin.audioEncoder.get()), GST_OBJECT(inBin.bin.get()));

    webrtc::SoftwareCapturePipeline flat("flat", false, false);
    EXPECT_FALSE(flat.bin);
    flat.audioCodec = AudioCodecAAC;
    flat.initAudio(StreamingConfig::StreamParams(), appsrcIn(flat), 64000);
    EXPECT_EQ(GST_OBJECT_PARENT(flat.audioEncoder.get()), GST_OBJECT(flat.pipeline()));
}

TEST(CapturePipelineTest, payloadersOnAPipelineWithoutChainsAddNothing)
{
    initGst();
    webrtc::SoftwareCapturePipeline p("empty", false, false);
    webrtc::RTPPayloader pay;
    pay.init(&p, true);
    EXPECT_FALSE(pay.getAudioSrcPad());
    EXPECT_FALSE(pay.getVideoSrcPad());
    // No payloader is created ahead of need: without audioOut and videoOut the pipeline stays
    // empty.
    EXPECT_EQ(GST_BIN_NUMCHILDREN(GST_BIN(p.pipeline())), 0);
}
