// The push outputs: webrtc::IPTVStreamer sends an MPEG transport stream of the encoded screen and
// audio by UDP to unicast or multicast destinations, as plain datagrams of 7 × 188 bytes
// (UDPTVStreamer) or in RTP with PT 33 and a random synchronisation source (RTPTVStreamer);
// webrtc::RTMPStreamer publishes FLV to an RTMP server. Each owns one capture pipeline and
// switches it between PLAYING (start) and READY (stop). Main thread; no lock.
#pragma once

#include "device/svgrender/StreamingConfig.h"
#include "utils/GLibPtr.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace qov {
// N bytes of the cryptographic random generator; QOVError INPUT_BAD_STATE "RAND_bytes" when it fails.
template <size_t N> std::array<uint8_t, N> random();
// The generator random<N> draws from (tests make it fail); returns 1 on success.
using RandomSource = int (*)(unsigned char* bytes, int count);
void setRandomSource(RandomSource source); // null: OpenSSL's
} // namespace qov

namespace webrtc {

class CaptureManager;
class CapturePipeline;

class IPTVStreamer {
public:
    // An initialised streamer (RTP when the stream asks for headers); throws after deleting what
    // it made.
    static std::unique_ptr<IPTVStreamer> make(const StreamingConfig::IPTVStream& stream, CaptureManager* manager);
    virtual ~IPTVStreamer();
    IPTVStreamer(const IPTVStreamer&) = delete;
    IPTVStreamer& operator=(const IPTVStreamer&) = delete;

    void init(const StreamingConfig::IPTVStream& stream, const std::shared_ptr<CapturePipeline>& pipeline);
    virtual void start();
    virtual void stop();

    const std::string& name() const { return config.name; }
    GstElement* muxer() const { return mux.get(); }
    GstElement* sink() const { return udpSink.get(); }
    CapturePipeline* capturePipeline() const { return pipeline.get(); }

protected:
    IPTVStreamer() = default;
    virtual void doInit() {}

    StreamingConfig::IPTVStream config;
    std::shared_ptr<CapturePipeline> pipeline;
    GLibPtr<GstElement> mux;
    GLibPtr<GstPad> audioPad;
    GLibPtr<GstPad> videoPad;
    GLibPtr<GstElement> udpSink;
};

class RTMPStreamer {
public:
    RTMPStreamer(const StreamingConfig::RTMPStream& stream, CaptureManager* manager);
    ~RTMPStreamer();
    RTMPStreamer(const RTMPStreamer&) = delete;
    RTMPStreamer& operator=(const RTMPStreamer&) = delete;

    void start();
    void stop();

    // The target as scheme, host and port only: the path of an RTMP URL holds the stream key.
    static std::string displayURL(const std::string& url);
    const std::string& url() const { return config.url; }
    GstElement* muxer() const { return mux.get(); }
    GstElement* rtmpSink() const { return sink.get(); }

private:
    void release() noexcept;

    StreamingConfig::RTMPStream config;
    std::shared_ptr<CapturePipeline> pipeline;
    GLibPtr<GstElement> mux;
    GLibPtr<GstPad> audioPad;
    GLibPtr<GstPad> videoPad;
    GLibPtr<GstElement> sink;
};

} // namespace webrtc

class UDPTVStreamer : public webrtc::IPTVStreamer {
protected:
    void doInit() override;
};

class RTPTVStreamer : public webrtc::IPTVStreamer {
public:
    ~RTPTVStreamer() override;
    GstElement* rtpPayloader() const { return payloader.get(); }

protected:
    void doInit() override;
    GLibPtr<GstElement> payloader;
};
