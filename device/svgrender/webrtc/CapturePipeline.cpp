/*
 * Builds the encoding half of a GStreamer capture pipeline: source, optional converter or caps
 * filter, encoder, optional parser, then an RTP payloader. CapturePipeline owns the audio chain,
 * and its software and VA subclasses choose the video encoder and hand it to the shared linkVideo.
 * The chains meet the payloader through audioOut and videoOut, which hold the last element of a
 * chain and stay null when that stream is absent. So initAudio and initVideo must run before
 * RTPPayloader::init, with their source already in container(). Setup errors leave as
 * std::runtime_error, and elements added by then are taken out by the destructors.
 */
#include "device/svgrender/webrtc/CapturePipeline.h"

#include "device/svgrender/webrtc/CaptureManager.h"

#include <gst/gst.h>

#include <stdexcept>

namespace webrtc {

namespace {

// Returns null when the factory is not available, so callers test the result or pass it to a
// function that does.
GstElement* make(const char* factory, const char* name)
{
    return gst_element_factory_make(factory, name);
}

void addOrThrow(GstElement* container, GstElement* e, const char* what)
{
    // The element holds no floating reference any more, so the bin takes one of its own.
    if (!gst_bin_add(GST_BIN(container), e))
        throw std::runtime_error(what);
}

// Both elements must already share a container, because GStreamer refuses to link elements without
// a common parent. That is why adding comes before linking throughout.
void linkOrThrow(GstElement* a, GstElement* b, const char* what)
{
    if (!gst_element_link(a, b))
        throw std::runtime_error(what);
}

} // namespace

CapturePipeline::CapturePipeline(const std::string& name, bool watchBus, bool useBinFlag)
    : GStreamerPipeline(name, gs_pWebRTCLogger, watchBus), useBin(useBinFlag)
{
    // Fixing the clock stops the pipeline from electing one offered by an element. The sources are
    // given times of the monotonic clock, which is also what the system clock counts by default,
    // so buffer times and pipeline time stay comparable.
    clock.reset(gst_system_clock_obtain());
    if (!clock || !gst_pipeline_set_clock(GST_PIPELINE(pipeline()), clock.get()))
        throw std::runtime_error("could not set the pipeline clock to system");
    if (useBin) {
        bin.reset(gst_bin_new("capturebin"));
        if (!bin)
            throw std::runtime_error("Failed to create capture bin");
    }
}

// Takes an element out of whatever bin holds it, which also drops the bin's reference; the
// caller's own reference keeps the element alive meanwhile. Null and parentless elements are
// accepted, so destructors can call it after a setup that stopped halfway.
void CapturePipeline::unparent(GstElement* e)
{
    if (!e)
        return;
    // The parent comes back with a new reference, which has to be released after the removal.
    GstObject* parent = gst_object_get_parent(GST_OBJECT(e));
    if (parent) {
        gst_bin_remove(GST_BIN(parent), e);
        gst_object_unref(parent);
    }
}

// Subclass destructors have already removed their video elements by now, while the container still
// existed. The audio elements leave next, and the bin itself goes after its contents.
CapturePipeline::~CapturePipeline()
{
    unparent(audioParser.get());
    unparent(audioEncoder.get());
    unparent(audioConvert.get());
    if (useBin)
        unparent(bin.get());
    audioParser.reset();
    audioEncoder.reset();
    audioConvert.reset();
    bin.reset();
    clock.reset();
    videoOut.reset();
    audioOut.reset();
}

// The result is borrowed. Sources, encoders and payloaders must all go through here, or their
// links would cross a bin boundary.
GstElement* CapturePipeline::container() const
{
    return useBin ? bin.get() : pipeline();
}

// Reads audioCodec, so that must be set beforehand. `rate` is in bits per second and is added to
// the pipeline's total only once the whole chain is linked.
void CapturePipeline::initAudio(const StreamingConfig::StreamParams& params, GstElement* source, int rate)
{
    const char* encoder = nullptr;
    const char* parser = nullptr;
    bool convert = false;
    switch (audioCodec) {
    case AudioCodecOpus:
        encoder = "opusenc";
        // The sources deliver interleaved 32-bit float, but this encoder and the MP2 one take
        // 16-bit integers, hence the converter. The AAC and AC3 encoders work on float and are
        // linked straight to the source.
        convert = true;
        break;
    case AudioCodecAAC:
        encoder = "avenc_aac";
        parser = "aacparse";
        break;
    case AudioCodecAC3:
        encoder = "avenc_ac3";
        parser = "ac3parse";
        break;
    case AudioCodecMP2:
        encoder = "avenc_mp2";
        parser = "mpegaudioparse";
        convert = true;
        break;
    default:
        // A codec without an encoder here means no audio: audioOut stays null, the total rate is
        // unchanged, and RTPPayloader::init skips the stream.
        return;
    }
    if (convert) {
        audioConvert.reset(make("audioconvert", "acvt"));
        if (!audioConvert)
            throw std::runtime_error("Failed to create audio format converter");
    }
    audioEncoder.reset(make(encoder, "aenc"));
    if (!audioEncoder)
        throw std::runtime_error("Failed to create audio encoder");
    // A parser that can't be made is not an error; the encoder then ends the chain itself.
    if (parser)
        audioParser.reset(make(parser, "aparse"));

    if (audioCodec == AudioCodecOpus) {
        // Any band other than wide and super wide gets the last value. These enum properties are
        // set from strings, which GStreamer converts to the property's own type.
        int band = params.audioBand == AudioBandWide ? 1103 : params.audioBand == AudioBandSuperWide ? 1104 : 1105;
        gst_util_set_object_arg(G_OBJECT(audioEncoder.get()), "audio-type", "2049");
        gst_util_set_object_arg(G_OBJECT(audioEncoder.get()), "bandwidth", std::to_string(band).c_str());
        g_object_set(audioEncoder.get(), "bitrate", rate, nullptr);
        gst_util_set_object_arg(G_OBJECT(audioEncoder.get()), "bitrate-type", "0");
    } else {
        // The libav encoders take a 64-bit integer, the others an int.
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(audioEncoder.get()), "bitrate");
        // g_object_set is variadic and reads the argument at the width of the property's type, so
        // passing an int for a 64-bit property would misread the argument list.
        if (spec && spec->value_type == G_TYPE_INT64)
            g_object_set(audioEncoder.get(), "bitrate", static_cast<gint64>(rate), nullptr);
        else
            g_object_set(audioEncoder.get(), "bitrate", rate, nullptr);
    }

    GstElement* c = container();
    addOrThrow(c, audioEncoder.get(), "Failed to add audio encoder");
    if (audioConvert) {
        addOrThrow(c, audioConvert.get(), "Failed to add audio format converter");
        linkOrThrow(source, audioConvert.get(), "Failed to link audio format converter");
        linkOrThrow(audioConvert.get(), audioEncoder.get(), "Failed to link audio encoder");
    } else {
        linkOrThrow(source, audioEncoder.get(), "Failed to link audio encoder");
    }
    if (audioParser) {
        addOrThrow(c, audioParser.get(), "Failed to add audio parser");
        linkOrThrow(audioEncoder.get(), audioParser.get(), "Failed to link audio parser");
        audioOut = audioParser;
    } else {
        audioOut = audioEncoder;
    }
    bitrate += rate;
}

// The base class encodes no video: videoOut stays null and the rate is not counted.
void CapturePipeline::initVideo(const StreamingConfig::StreamParams&, GstElement*, int, int) {}

// The element pointers are borrowed from the subclass's members. A null encoder is reported here,
// so subclasses need no check of their own, while null caps or parser just shorten the chain. For
// example, openh264 with its parser gives source, venc, vparse, and videoOut ends as vparse.
void CapturePipeline::linkVideo(GstElement* source, GstElement* encoder, GstElement* caps, GstElement* parser, int rate)
{
    if (!encoder)
        throw std::runtime_error("Failed to create video encoder");
    GstElement* c = container();
    addOrThrow(c, encoder, "Failed to add video encoder");
    linkOrThrow(source, encoder, "Failed to link video encoder");
    // videoOut moves along the chain as it grows, always naming the element to link from next. It
    // needs a reference of its own because the subclass's member keeps and later releases another.
    videoOut.reset(GST_ELEMENT(gst_object_ref(encoder)));
    if (caps) {
        addOrThrow(c, caps, "Failed to add video encoder caps filter");
        linkOrThrow(videoOut.get(), caps, "Failed to link video encoder caps filter");
        videoOut.reset(GST_ELEMENT(gst_object_ref(caps)));
    }
    if (parser) {
        addOrThrow(c, parser, "Failed to add video parser");
        linkOrThrow(videoOut.get(), parser, "Failed to link video parser");
        videoOut.reset(GST_ELEMENT(gst_object_ref(parser)));
    }
    bitrate += rate;
}

SoftwareCapturePipeline::SoftwareCapturePipeline(const std::string& name, bool watchBus, bool useBin)
    : CapturePipeline(name, watchBus, useBin)
{
}

// Runs before the base destructor, so the video elements leave the container before the bin is
// released.
SoftwareCapturePipeline::~SoftwareCapturePipeline()
{
    unparent(videoParser.get());
    unparent(videoEncoder.get());
    videoParser.reset();
    videoEncoder.reset();
}

void SoftwareCapturePipeline::initVideo(const StreamingConfig::StreamParams& params, GstElement* source,
                                        int keyFrameDistance, int rate)
{
    if (videoCodec == VideoCodecH264) {
        // Only automatic and baseline are accepted; any other profile fails the setup instead of
        // silently producing a different stream.
        if (params.videoProfile != VideoProfileAuto && params.videoProfile != VideoProfileBaseline)
            throw std::runtime_error("Requested video profile is not supported by openh264");
        videoEncoder.reset(make("openh264enc", "venc"));
        if (videoEncoder)
            g_object_set(videoEncoder.get(), "gop-size", static_cast<guint>(keyFrameDistance), "bitrate",
                         static_cast<guint>(rate), nullptr);
        videoParser.reset(make("h264parse", "vparse"));
        if (videoParser)
            g_object_set(videoParser.get(), "config-interval", -1, nullptr);
    } else if (videoCodec == VideoCodecVP8 || videoCodec == VideoCodecVP9) {
        videoEncoder.reset(make(videoCodec == VideoCodecVP8 ? "vp8enc" : "vp9enc", "venc"));
        if (videoEncoder) {
            gst_util_set_object_arg(G_OBJECT(videoEncoder.get()), "end-usage", "0");
            g_object_set(videoEncoder.get(), "keyframe-max-dist", keyFrameDistance, "target-bitrate", rate, nullptr);
        }
    } else {
        // Other codecs give no video and no error, since linkVideo is never reached.
        return;
    }
    linkVideo(source, videoEncoder.get(), nullptr, videoParser.get(), rate);
}

VACapturePipeline::VACapturePipeline(const std::string& name, bool watchBus, bool useBin)
    : CapturePipeline(name, watchBus, useBin)
{
}

VACapturePipeline::~VACapturePipeline()
{
    unparent(videoParser.get());
    unparent(videoCaps.get());
    unparent(videoEncoder.get());
    videoParser.reset();
    videoCaps.reset();
    videoEncoder.reset();
}

void VACapturePipeline::initVideo(const StreamingConfig::StreamParams& params, GstElement* source,
                                  int keyFrameDistance, int rate)
{
    // Dereferences videoEncoder, so it may be called only after the null check. The VA encoders
    // take kilobits per second, and the division truncates: 2500999 becomes 2500. The pipeline's
    // total still counts the full rate.
    auto setCommon = [&] {
        g_object_set(videoEncoder.get(), "bitrate", static_cast<guint>(rate / 1000), "keyframe-period",
                     static_cast<guint>(keyFrameDistance), "cpb-length", 1000u, nullptr);
        gst_util_set_object_arg(G_OBJECT(videoEncoder.get()), "rate-control", "2");
    };
    if (videoCodec == VideoCodecH264) {
        videoEncoder.reset(make("vaapih264enc", "venc"));
        if (videoEncoder) {
            setCommon();
            const char* profile = nullptr;
            if (params.videoProfile == VideoProfileMain) {
                g_object_set(videoEncoder.get(), "cabac", TRUE, nullptr);
                profile = "main";
            } else if (params.videoProfile == VideoProfileBaseline) {
                profile = "constrained-baseline";
            } else {
                // Every remaining profile value lands here. The 8x8 transform belongs to the high
                // profiles, so no caps filter is made that would restrict the output to a lower
                // one.
                g_object_set(videoEncoder.get(), "cabac", TRUE, "dct8x8", TRUE, nullptr);
            }
            // The encoder settles its profile by negotiating with what follows it, so a caps
            // filter directly behind it is what enforces the choice.
            if (profile) {
                videoCaps.reset(make("capsfilter", "venccaps"));
                if (!videoCaps)
                    throw std::runtime_error("Failed to create video encoder caps filter");
                GstCaps* caps = gst_caps_new_simple("video/x-h264", "profile", G_TYPE_STRING, profile, nullptr);
                g_object_set(videoCaps.get(), "caps", caps, nullptr);
                // The filter keeps its own reference to the caps, so the one made here must be
                // dropped.
                gst_caps_unref(caps);
            }
            videoParser.reset(make("h264parse", "vparse"));
            if (videoParser)
                g_object_set(videoParser.get(), "config-interval", 0, nullptr);
        }
    } else if (videoCodec == VideoCodecVP8) {
        videoEncoder.reset(make("vaapivp8enc", "venc"));
        if (videoEncoder)
            setCommon();
    } else {
        return;
    }
    linkVideo(source, videoEncoder.get(), videoCaps.get(), videoParser.get(), rate);
}

// `pipeline` is only tested here, not dereferenced; the bin is found through the payloader itself.
// A payloader that no longer has a parent is merely released.
RTPPayloader::~RTPPayloader()
{
    for (GLibPtr<GstElement>* p : {&audioPayloader, &videoPayloader}) {
        if (*p && pipeline) {
            GstObject* parent = gst_object_get_parent(GST_OBJECT(p->get()));
            if (parent) {
                gst_bin_remove(GST_BIN(parent), p->get());
                gst_object_unref(parent);
            }
        }
        p->reset();
    }
}

// Extends each chain that has an end element; a null audioOut or videoOut skips that stream.
// `aggregate` affects H.264 only.
void RTPPayloader::init(CapturePipeline* p, bool aggregate)
{
    pipeline = p;
    GstElement* c = pipeline->container();
    if (pipeline->audioOut) {
        const char* factory = nullptr;
        switch (pipeline->audioCodec) {
        case AudioCodecOpus:
            factory = "rtpopuspay";
            break;
        case AudioCodecAAC:
            factory = "rtpmp4apay";
            break;
        case AudioCodecAC3:
            factory = "rtpac3pay";
            break;
        case AudioCodecMP2:
            factory = "rtpmpapay";
            break;
        default:
            throw std::runtime_error("Audio format can't be used with RTP");
        }
        audioPayloader.reset(make(factory, "apay"));
        if (!audioPayloader)
            throw std::runtime_error("Failed to create audio payloader");
        // Audio and video need different payload types so that a receiver can tell them apart;
        // both numbers lie in RTP's dynamic range, which starts at 96.
        g_object_set(audioPayloader.get(), "pt", 96u, nullptr);
        addOrThrow(c, audioPayloader.get(), "Failed to add audio payloader");
        linkOrThrow(pipeline->audioOut.get(), audioPayloader.get(), "Failed to link audio payloader");
    }
    if (pipeline->videoOut) {
        if (pipeline->videoCodec == VideoCodecH264) {
            videoPayloader.reset(make("rtph264pay", "vpay"));
            if (videoPayloader) {
                g_object_set(videoPayloader.get(), "config-interval", 0, nullptr);
                gst_util_set_object_arg(G_OBJECT(videoPayloader.get()), "aggregate-mode", aggregate ? "1" : "0");
            }
        } else if (pipeline->videoCodec == VideoCodecVP8 || pipeline->videoCodec == VideoCodecVP9) {
            videoPayloader.reset(make(pipeline->videoCodec == VideoCodecVP8 ? "rtpvp8pay" : "rtpvp9pay", "vpay"));
            if (videoPayloader)
                gst_util_set_object_arg(G_OBJECT(videoPayloader.get()), "picture-id-mode", "0");
        }
        // Catches both an unavailable payloader element and a video codec with no RTP mapping
        // above.
        if (!videoPayloader)
            throw std::runtime_error("Failed to create video payloader");
        g_object_set(videoPayloader.get(), "pt", 97u, nullptr);
        addOrThrow(c, videoPayloader.get(), "Failed to add video payloader");
        linkOrThrow(pipeline->videoOut.get(), videoPayloader.get(), "Failed to link video payloader");
    }
}

// The pad arrives with a new reference, which the returned pointer owns. It is null when init made
// no audio payloader, so callers must check.
GLibPtr<GstPad> RTPPayloader::getAudioSrcPad() const
{
    return GLibPtr<GstPad>(audioPayloader ? gst_element_get_static_pad(audioPayloader.get(), "src") : nullptr);
}

GLibPtr<GstPad> RTPPayloader::getVideoSrcPad() const
{
    return GLibPtr<GstPad>(videoPayloader ? gst_element_get_static_pad(videoPayloader.get(), "src") : nullptr);
}

} // namespace webrtc
