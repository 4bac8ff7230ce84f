// svg::RTSPSource2::MPEG2TSSubsessionState: the transport-stream subsession. It splits each
// received frame into 188-byte packets, checks continuity, follows the PCR, reads the PAT and
// PMT, selects one video, one audio and one subtitle stream by the element's preferences, puts
// the PES payloads through the streams' slicers, and queues the access units (times mapped to
// the local clock) until the source's reader takes them. Source thread; the queues under the
// source's packet mutex.
#pragma once

#include "device/svglib/bitstream/MPEGTS.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/streaming/RTSPSource2.h"
#include "device/svglib/streaming/Slicer.h"

#include <memory>
#include <string>
#include <vector>

namespace svg {

class RTSPSource2::MPEG2TSSubsessionState : public RTSPSource2::SubsessionState {
public:
    static constexpr uint32_t kBufferSize = 65800; // 350 transport packets
    static constexpr int32_t kMaxReports = 1000;

    // Negative numbers and empty texts request nothing.
    MPEG2TSSubsessionState(RTSPSource2* source, const Subsession& subsession, const std::string& sdp, int32_t program,
                           int32_t audioPID, int32_t videoPID, int32_t subtitlesPID, const std::string& audio,
                           const std::string& subtitles);
    ~MPEG2TSSubsessionState() override;

    bool getFrameOut(int32_t index, MMSource2& source, const Packet** out, bool& discontinuity) override;
    int32_t numStreamInfo() const override;
    std::string name(int32_t i) const override;
    std::shared_ptr<StreamInfo> streamInfo(int32_t i) const override;
    void setStreamIdx(int32_t i, int32_t index) override;
    void pushFrameIn(int64_t timestampNs, int64_t nptNs, uint32_t durationUs, int64_t ptsUs) override;

    // The configuration readers (public for the tests).
    void parseSDP(const std::string& text, bool sessionPart);
    void parseAudio(const std::string& text);

    void setupVideoPID(int32_t pid, QOVCodecType codec);
    void setupAudioPID(int32_t pid, QOVCodecType codec, const std::string& language, uint8_t opusConfig);
    void setupSubtitlesPID(int32_t pid, std::shared_ptr<SubtitleStreamInfo> info);
    void resetVideoPID();
    void resetAudioPID();
    void resetSubtitlesPID();

    // What the tests look at.
    int32_t audioPID() const { return m_iAudioPID; }
    int32_t videoPID() const { return m_iVideoPID; }
    int32_t subtitlesPID() const { return m_iSubtitlesPID; }
    int32_t pmtPID() const { return m_iPMTPID; }
    int32_t requestedProgram() const { return m_iRequestedProgram; }
    const std::string& audioLanguage() const { return m_strAudioLanguage; }
    QOVCodecType requestedAudioCodec() const { return m_requestedAudioCodec; }
    uint32_t requestedAudioTrack() const { return m_uRequestedAudioTrack; }
    int64_t lastPCR() const { return m_nLastPCR; }
    uint64_t byteCount() const { return m_uByteCount; }
    const MMSource2::Slicer* videoSlicer() const { return m_pVideoSlicer.get(); }
    const MMSource2::Slicer* audioSlicer() const { return m_pAudioSlicer.get(); }
    const std::shared_ptr<SubtitleStreamInfo>& subtitlesInfo() const { return m_pSubtitlesInfo; }
    size_t queued(StreamType type) const;

private:
    struct Queue {
        PacketList list;
        uint32_t bytes = 0;
        bool discontinuity = false;
    };

    void parseTSPacket();
    void report(int32_t& counter, const char* message, const char* suppressed, int pid = -1);
    void pushPATPayload(bool unitStart, const uint8_t* data, unsigned size);
    void pushPMTPayload(bool unitStart, const uint8_t* data, unsigned size);
    void programChanged();
    void selectStreams();
    void logProgramMap();
    void pushVideoPayload(bool unitStart, const uint8_t* data, unsigned size);
    void pushAudioPayload(bool unitStart, const uint8_t* data, unsigned size);
    void pushSubtitlesPayload(bool unitStart, const uint8_t* data, unsigned size);
    // The PES header part shared by video and audio; false while the header is incomplete.
    bool takePES(PESHeader& pes, uint32_t& taken, MMSource2::Slicer& slicer, bool unitStart, const uint8_t*& data,
                 unsigned& size, int pid, bool reportMissing);
    void deliver(bool video);
    void enqueue(Queue& queue, StreamType type, int32_t index, MMSource2::SharedPacket& packet);
    void pushSubtitlePacket(MMSource2::SharedPacket& packet, int64_t ptsNs);
    void reportCorruptPES(int pid);
    void reportMissingPTS(int pid);

    // Reception.
    uint32_t m_uFrameOffset = 0;
    uint64_t m_uByteCount = 0;
    int64_t m_nFrameWallClock = 0;
    int64_t m_nPCRWallClock = -1;
    int64_t m_nLastPCR = -1;
    // Program tables.
    int32_t m_iPATVersion = -1;
    PATSection m_pat;
    int32_t m_iRequestedProgram = -1;
    int32_t m_iPMTPID = 0;
    int32_t m_iPMTVersion = -1;
    PMTSection m_pmt;
    // Audio.
    int32_t m_iAudioPID = 0, m_iRequestedAudioPID = 0;
    std::string m_strAudioLanguage;
    QOVCodecType m_requestedAudioCodec = QOV_CODEC_UNKNOWN;
    uint32_t m_uRequestedAudioTrack = 0;
    int32_t m_iAudioStreamIdx = -1;
    PESHeader m_audioPES;
    uint32_t m_uAudioTaken = 0;
    std::unique_ptr<MMSource2::Slicer> m_pAudioSlicer;
    ts_packet m_lastAudioPacket;
    // Video.
    int32_t m_iVideoPID = 0, m_iRequestedVideoPID = 0;
    int32_t m_iVideoStreamIdx = -1;
    PESHeader m_videoPES;
    uint32_t m_uVideoTaken = 0;
    std::unique_ptr<MMSource2::Slicer> m_pVideoSlicer;
    ts_packet m_lastVideoPacket;
    // Subtitles.
    int32_t m_iSubtitlesPID = 0, m_iRequestedSubtitlesPID = 0;
    std::string m_strSubtitlesLanguage;
    int32_t m_iSubtitlesStreamIdx = -1;
    std::shared_ptr<SubtitleStreamInfo> m_pSubtitlesInfo;
    PESHeader m_subtitlesPES;
    std::vector<uint8_t> m_subtitlesBuffer;
    int64_t m_nSubtitlesPTS = MMSource2::Slicer::kNoTime;
    bool m_bSubtitlesUnbounded = false;
    // Delivery.
    Queue m_audio, m_video, m_subtitlesQueue;
    MMSource2::SharedPacket m_current;
    // Reports.
    int32_t m_iTransportErrors = 0, m_iCorruptPES = 0, m_iMissingPTS = 0;
};

} // namespace svg
