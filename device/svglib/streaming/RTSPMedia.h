// svg::RTSPSource2::MediaSubsessionState: one elementary stream over RTP. It takes each RTP
// payload apart by its payload format (H.264 single, STAP-A and FU-A; MPEG4-GENERIC access
// units; MPEG audio and AC-3 headers; PCM and the rest whole), cuts the frames into access units
// with the codec's slicer, reports the stream once its first timed unit arrives, maps the times
// onto the local clock and queues the packets for the source's reader. JPEG and MP4A-LATM are
// taken apart by RTPDepacketizers.h. Also the two helpers
// that turn description parameters into codec configuration. Source thread; the queue under
// the source's packet mutex.
#pragma once

#include "device/svglib/streaming/RTSPSource2.h"
#include "device/svglib/streaming/Slicer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svg {

class AudioStreamInfo;
class JPEGDepacketizer;
class LATMDepacketizer;
class VideoStreamInfo;

// Pairs of hexadecimal digits to bytes; empty for a null or empty text, an odd count or any
// other character.
std::vector<uint8_t> parseHexa(const char* text);
// "sprop-parameter-sets" to an Annex B stream: 00 00 01 before each decoded set; a set that
// decodes to nothing ends the list (its start code stays).
std::vector<uint8_t> parseH264ConfigStr(const char* text);

class RTSPSource2::MediaSubsessionState : public RTSPSource2::SubsessionState {
public:
    MediaSubsessionState(RTSPSource2* source, const Subsession& subsession, std::shared_ptr<StreamInfo> info,
                         int32_t streamIndex);
    ~MediaSubsessionState() override;

    bool getFrameOut(int32_t index, MMSource2& source, const Packet** out, bool& discontinuity) override;
    int32_t numStreamInfo() const override { return m_iStreamIdx < 0 ? 1 : 0; }
    std::string name(int32_t i) const override { return i == 0 ? m_strName : std::string(); }
    std::shared_ptr<StreamInfo> streamInfo(int32_t i) const override;
    void setStreamIdx(int32_t i, int32_t index) override;
    // One RTP payload: taken apart by the payload format, each frame then sliced and queued.
    void pushFrameIn(int64_t timestampNs, int64_t nptNs, uint32_t durationUs, int64_t ptsUs) override;

    // Maps the times of the packets queued while the source buffered (packet mutex held).
    void mapQueued();
    int32_t streamIndex() const { return m_iStreamIdx; }
    const MMSource2::Slicer& slicer() const { return *m_pSlicer; }
    size_t queued() const;

private:
    void pushFrame(const uint8_t* data, uint32_t size, int64_t timestampNs, int64_t nptNs, uint32_t durationUs,
                   int64_t ptsUs);
    void logStream(const char* verb) const;

    int32_t m_iStreamIdx;
    std::unique_ptr<MMSource2::Slicer> m_pSlicer;
    PacketList m_queue;
    uint32_t m_uQueued = 0;
    MMSource2::SharedPacket m_current;
    bool m_bDiscontinuity = false;
    std::vector<uint8_t> m_fragment; // an FU-A NAL unit being reassembled (bounded by the buffer size)
    bool m_bFragmentBroken = false;
    std::unique_ptr<JPEGDepacketizer> m_pJPEG; // "JPEG": pictures rebuilt from their fragments
    std::unique_ptr<LATMDepacketizer> m_pLATM; // "MP4A-LATM": AAC frames out of the mux elements
    std::vector<uint8_t> m_samples;           // "L16": the samples in the decoder's byte order
};

} // namespace svg
