// webrtc::CapturePipeline: one output's encode pipeline: behind the capture manager's raw audio
// and video sources, the converter, encoder and parser chains the stream parameters ask for,
// their last elements (audioOut, videoOut) left for the consumer. SoftwareCapturePipeline encodes
// video with openh264, vp8 and vp9; VACapturePipeline with the VA-API encoders. RTPPayloader puts
// the RTP payloaders behind both outputs. Built on the main thread before the pipeline leaves
// NULL; no lock of its own.
#pragma once

#include "device/svglib/media/GstHelpers.h"
#include "device/svgrender/StreamingConfig.h"
#include "utils/GLibPtr.h"

#include <string>

typedef struct _GstClock GstClock;
typedef struct _GstPad GstPad;

namespace webrtc {

class CapturePipeline : public GStreamerPipeline {
public:
    // `useBin`: the chains go into the bin "capturebin", which a consumer places itself.
    // Throws std::runtime_error.
    CapturePipeline(const std::string& name, bool watchBus, bool useBin);
    ~CapturePipeline() override;

    // The audio chain of audioCodec behind `source`; `bitrate` in bit/s.
    void initAudio(const StreamingConfig::StreamParams& params, GstElement* source, int bitrate);
    // The video chain of videoCodec behind `source`; nothing in the base.
    virtual void initVideo(const StreamingConfig::StreamParams& params, GstElement* source, int keyFrameDistance,
                           int bitrate);

    // The bin when useBin, else the pipeline element.
    GstElement* container() const;

    int audioCodec = 0;
    GLibPtr<GstElement> audioOut;
    int videoCodec = 0;
    GLibPtr<GstElement> videoOut;
    GLibPtr<GstClock> clock;
    bool useBin;
    int bitrate = 0;
    GLibPtr<GstElement> bin;
    GLibPtr<GstElement> audioConvert;
    GLibPtr<GstElement> audioEncoder;
    GLibPtr<GstElement> audioParser;

protected:
    // Adds and links the encoder (then caps filter, then parser) behind `source`; videoOut.
    void linkVideo(GstElement* source, GstElement* encoder, GstElement* caps, GstElement* parser, int bitrate);
    // Removes `e` from its parent when it has one.
    static void unparent(GstElement* e);
};

class SoftwareCapturePipeline : public CapturePipeline {
public:
    SoftwareCapturePipeline(const std::string& name, bool watchBus, bool useBin);
    ~SoftwareCapturePipeline() override;
    void initVideo(const StreamingConfig::StreamParams& params, GstElement* source, int keyFrameDistance,
                   int bitrate) override;

    GLibPtr<GstElement> videoEncoder;
    GLibPtr<GstElement> videoParser;
};

class VACapturePipeline : public CapturePipeline {
public:
    VACapturePipeline(const std::string& name, bool watchBus, bool useBin);
    ~VACapturePipeline() override;
    void initVideo(const StreamingConfig::StreamParams& params, GstElement* source, int keyFrameDistance,
                   int bitrate) override;

    GLibPtr<GstElement> videoEncoder;
    GLibPtr<GstElement> videoCaps;
    GLibPtr<GstElement> videoParser;
};

class RTPPayloader {
public:
    RTPPayloader() = default;
    ~RTPPayloader();
    RTPPayloader(const RTPPayloader&) = delete;
    RTPPayloader& operator=(const RTPPayloader&) = delete;

    // Payloaders behind audioOut (PT 96) and videoOut (PT 97); `aggregate` for WebRTC.
    void init(CapturePipeline* pipeline, bool aggregate);
    // New references, null without that payloader.
    GLibPtr<GstPad> getAudioSrcPad() const;
    GLibPtr<GstPad> getVideoSrcPad() const;

    GLibPtr<GstElement> audioPayloader;
    GLibPtr<GstElement> videoPayloader;
    CapturePipeline* pipeline = nullptr;
};

} // namespace webrtc
