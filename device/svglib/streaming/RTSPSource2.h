// svg::RTSPSource2: the live source of rtp:// and udp:// streams (MPEG-2 transport stream by
// default) and of "application/sdp" data URIs. Its thread "RTSP Async Connect" obtains the
// session description, sets up one subsession state per media line, receives the datagrams on
// its own sockets (multicast joined on the player's active interface), and queues the access
// units that the states cut; the player thread pulls them with getNextPacket under the thread's
// lock. Owned through MMSource2UPtr: detach hands the source to its thread, which deletes it.
#pragma once

#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/StreamingSource2.h"
#include "utils/QOVThread.h"

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace svg {

class AudioStreamInfo;
class RTSPClient;
class TopLevel;

class RTSPSource2 : public StreamingSource2, public QOVThread {
public:
    // One media line of the session description, as the subsession states read it.
    struct Subsession {
        std::string medium;   // "video", "audio", ...
        std::string codec;    // payload name, upper case ("MP2T", "H264")
        std::string protocol; // "RTP" or "UDP"
        std::string address;  // connection address ("0.0.0.0" when none)
        uint16_t port = 0;    // client (receive) port
        int payloadType = -1;
        uint32_t rtpFrequency = 0; // RTP timestamp rate; 0 without RTP
        uint32_t channels = 1;
        double frameRate = 0;
        uint32_t width = 0, height = 0;
        std::string config; // the fmtp "config" parameter
        // The sender the description names (an "a=source:" attribute, as an rtp:// or udp://
        // URI's "source" query item gives, or the first source of an including
        // "a=source-filter:"); IPv4, empty when none.
        std::string source;
        std::map<std::string, std::string> attributes; // fmtp parameters and a= attributes by name
        std::string sdpLines; // this media line and the lines that follow it
    };

    // The receive side of one subsession: buffer, RTP timestamp extension, packet-list bound.
    class SubsessionState {
    public:
        enum Type : int32_t { TYPE_MEDIA = 0, TYPE_MPEG2TS = 1 };
        using PacketList = std::list<std::pair<MMSource2::SharedPacket, bool>>;

        SubsessionState(RTSPSource2* source, Type type, const Subsession& subsession, bool tuned,
                        uint32_t bufferSize);
        virtual ~SubsessionState();
        SubsessionState(const SubsessionState&) = delete;
        SubsessionState& operator=(const SubsessionState&) = delete;

        // The next queued packet of source stream `index`; the caller holds the packet mutex.
        virtual bool getFrameOut(int32_t index, MMSource2& source, const Packet** out, bool& discontinuity) = 0;
        virtual int32_t numStreamInfo() const = 0;
        virtual std::string name(int32_t i) const = 0;
        virtual std::shared_ptr<StreamInfo> streamInfo(int32_t i) const = 0;
        virtual void setStreamIdx(int32_t i, int32_t index) = 0;
        // The first m_uFrameSize bytes of the buffer: one received frame.
        virtual void pushFrameIn(int64_t timestampNs, int64_t nptNs, uint32_t durationUs, int64_t ptsUs) = 0;
        virtual void onClose();

        // One frame of `size` bytes now in buffer(): times, timestamp extension, then pushFrameIn.
        void afterGetting(uint32_t size, uint32_t rtpTimestamp, int64_t ptsUs, uint32_t durationUs, int64_t nptNs);
        // Empties `list` when queued + adding would pass the stream type's bound (then `overflow`).
        void boundPktList(StreamType type, PacketList& list, uint32_t& queued, uint32_t adding, bool& overflow);

        // The RTP header of the payload about to be handed to afterGetting: its marker, and
        // whether packets were lost before it (a sequence gap; the first packet has none).
        void noteRTPHeader(uint16_t sequence, bool marker, uint32_t ssrc);
        bool marker() const { return m_bMarker; }
        bool sequenceGap() const { return m_bSequenceGap; }
        // An RTCP datagram of this subsession: a sender report of its RTP stream gives the
        // mapping of RTP timestamps to the sender's wall clock. False when it holds none.
        bool onRTCP(const uint8_t* data, size_t size);
        bool rtcpSynchronised() const { return m_bRTCPSynced; }
        // The presentation time of a frame (µs since the epoch): from the last sender report
        // once there is one, else the reception time.
        int64_t presentationUs(uint32_t rtpTimestamp, int64_t receivedUs) const;
        // The PLAY answer's RTP-Info named this subsession: its times need no sender report.
        bool playTimeFromRTPInfo() const { return m_bRTPInfoFresh; }
        // Reports can reach this subsession (its RTCP port or channel is open); without, an
        // RTSP session does not wait for them.
        void setRTCPAvailable(bool available) { m_bRTCPAvailable = available; }

        // Which datagrams are the stream's (addresses and ports in host order). With a known
        // sender (the RTSP server, or the source the description names) only its datagrams;
        // without one, those of the first sender (address, port and SSRC) until it has been
        // silent for kSenderSilenceUs, so that two senders never mix into one stream.
        static constexpr int64_t kSenderSilenceUs = 3'000'000;
        void setKnownSender(uint32_t address);
        bool acceptDatagram(uint32_t address, uint16_t port, bool hasSSRC, uint32_t ssrc, int64_t nowUs);
        // RTCP: from the known sender, or from the address of the sender taken.
        bool acceptReport(uint32_t address);
        // Datagrams dropped as another sender's (read by the tests).
        uint64_t foreignDatagrams() const { return m_uForeign.load(); }
        // The local RTP port, 0 before the socket is bound or when interleaved.
        uint16_t localPort() const { return m_uLocalPort.load(); }
        void setLocalPort(uint16_t port) { m_uLocalPort = port; }

        uint8_t* buffer() { return m_pBuffer; }
        uint32_t bufferSize() const { return m_uBufferSize; }
        bool closed() const { return m_bClosed; }
        bool tuned() const { return m_bTuned; }
        Type type() const { return m_type; }
        const Subsession& subsession() const { return m_subsession; }
        int64_t lastRTPTimestamp() const { return m_nLastRTPTimestamp; }
        void setCapture(uint32_t index) { m_uCapture = index; }
        uint32_t capture() const { return m_uCapture; }
        // The play point of the PLAY answer's RTP-Info: the packets from `seq` on are played,
        // and RTP time `rtptime` is normal play time `startNs`.
        void setRTPInfo(bool hasSeq, uint16_t seq, bool hasTime, uint32_t rtptime, int64_t startNs);
        bool hasRTPInfo() const { return m_bRTPInfoTime; }
        // A packet sent before the play point (its sequence number precedes the RTP-Info one,
        // until the first packet from the play point on has come).
        bool beforePlayPoint(uint16_t seq);

    protected:
        Subsession m_subsession;
        uint8_t* m_pBuffer = nullptr;
        uint32_t m_uBufferSize = 0;
        uint32_t m_uFrameSize = 0;
        bool m_bClosed = false;
        bool m_bTuned = false;
        RTSPSource2* m_pSource;
        std::string m_strName;
        Type m_type;
        int64_t m_nLastRTPTimestamp = 0;
        uint32_t m_uCapture = 0;
        bool m_bMarker = false;
        bool m_bSequenceGap = false;
        bool m_bHaveSequence = false;
        uint16_t m_uSequence = 0;
        uint32_t m_uSSRC = 0;
        std::atomic<bool> m_bRTPInfoFresh{false}; // set by the session's thread
        bool m_bRTCPAvailable = false;
        bool m_bKnownSender = false;
        uint32_t m_uKnownSender = 0;
        bool m_bSenderTaken = false, m_bSenderSSRC = false;
        uint32_t m_uSenderAddress = 0, m_uSenderSSRC = 0;
        uint16_t m_uSenderPort = 0;
        int64_t m_nSenderLastUs = 0;
        uint32_t m_uLoggedAddress = 0, m_uLoggedSSRC = 0; // the last foreign sender logged
        uint16_t m_uLoggedPort = 0;
        std::atomic<uint64_t> m_uForeign{0};
        std::atomic<uint16_t> m_uLocalPort{0};
        std::atomic<bool> m_bRTCPSynced{false}; // read by the tests on other threads
        uint32_t m_uSRTimestamp = 0; // the last sender report: RTP time and wall clock (µs)
        int64_t m_nSRWallClockUs = 0;
        bool m_bRTPInfoSeq = false, m_bRTPInfoTime = false, m_bRTPInfoBase = false;
        uint16_t m_uRTPInfoSeq = 0;
        uint32_t m_uRTPInfoTime = 0;
        int64_t m_nRTPInfoBase = 0; // the play point's RTP time, extended like m_nLastRTPTimestamp
        int64_t m_nPlayStartNs = 0;
    };

    // The fixed RTP header with its contributing sources, extension and padding.
    struct RTPHeader {
        uint32_t payloadOffset = 0, payloadSize = 0;
        uint32_t timestamp = 0, ssrc = 0;
        uint16_t sequence = 0;
        bool marker = false;
    };
    // False for a datagram that is not RTP version 2 or whose lengths do not fit.
    static bool parseRTPHeader(const uint8_t* data, uint32_t size, RTPHeader& header);

    // A sender report of an RTCP compound datagram (the first one in it).
    struct SenderReport {
        uint32_t ssrc = 0;
        uint64_t ntp = 0; // 32.32 fixed-point seconds since 1900
        uint32_t rtpTimestamp = 0;
        int64_t unixUs() const;
    };
    // Walks the compound datagram with every length checked; false when it holds no report.
    static bool parseSenderReport(const uint8_t* data, size_t size, SenderReport& report);

    // Capture records of "packets.dmp": a 32-byte little-endian header, then the frame.
    static constexpr uint32_t kCaptureMagic = 0xBADCAFE0;
    static constexpr uint32_t kMaxCapturedStreams = 16; // the stream index has 4 bits
    struct CaptureRecord {
        uint32_t magicAndStream = 0;
        uint32_t size = 0;
        uint32_t rtpTimestamp = 0;
        uint32_t durationUs = 0;
        int64_t nptUs = 0;
        int64_t ptsUs = 0;
    };

    class MPEG2TSSubsessionState;
    class MediaSubsessionState;

    // Payload descriptions: the stream description of an elementary subsession from its payload
    // name and attributes. Video: true when complete now (`info` may be replaced by the parsed
    // configuration's); audio: always true. An unknown payload leaves the codec unknown.
    static bool getVideoStreamInfoForCodec(const std::string& codec, std::shared_ptr<StreamInfo>& info,
                                           const Subsession& subsession, const std::string& platform);
    static bool getAudioStreamInfoForCodec(const std::string& codec, AudioStreamInfo& info,
                                           const Subsession& subsession);

    // Sources in existence (constructor up, destructor down).
    static std::atomic<uint32_t> ms_uRTSPCount;
    // Waits for every source to go, 15 s at most (then an error line).
    static void fini();

    RTSPSource2(TopLevel* topLevel, const std::string& syncVar);
    ~RTSPSource2() override;

    bool open(const URI& uri, const std::string& contentType, const std::string& deviceType, bool wantAudio,
              bool wantVideo, ticks audioDelay, ticks buffering, StreamingTransport transport,
              StreamingPacketization packetization, uint32_t fpsNum, uint32_t fpsDen, int32_t program, int32_t audioPID,
              int32_t videoPID, int32_t subtitlesPID, const std::string& audio, const std::string& subtitles,
              Container* container) override;
    int getNextPacket(int32_t index, const Packet*& packet, bool& discontinuity) override;
    void afterBuffering() override;
    void detach() override;

    // For the subsession states (source thread).
    void notifySubsessionTuned(SubsessionState* state);
    void notifySubsessionClosed(SubsessionState* state);
    void notifyProgramChanged();
    bool quitting() const { return m_bQuit.load(); }
    // Whether the start-up buffering still holds times back: on the source thread (which moves
    // it) and, through an atomic copy, on the reader's.
    bool isBuffering() const { return startupPending; }
    bool readerBuffering() const { return m_bReaderBuffering.load(); }
    // Maps a stream time through the stream's loop and the source's; `ppm` gets both corrections.
    ticks mapTime(int32_t index, ticks pts, int32_t& ppm);
    // The lock of the packet queues (the thread object's).
    std::mutex& packetMutex() { return m_mutex; }
    const std::string& sdp() const { return m_strSDP; }
    const std::vector<std::unique_ptr<SubsessionState>>& subsessionStates() const { return m_subsessions; }

    // The session description made for rtp:// and udp:// URIs; empty with `error` set when the
    // URI has no port.
    static std::string makeSDP(const URI& uri, std::string& error);
    // The RTSP URL of an rtsp:// or http:// URI; for http (RTSP tunnelled over HTTP) `tunnelPort`
    // gets the URI's port, 80 without one, else 0.
    static std::string rtspTarget(const URI& uri, uint16_t& tunnelPort);
    // The media lines of a description; empty when it has none.
    static std::vector<Subsession> parseSDP(const std::string& sdp);

    // Capture (the session's description and every accepted frame) and its read-back; the
    // directory of the last capture started by this source.
    bool startCapture();
    const std::string& captureDirectory() const { return m_strCaptureDir; }
    void writeCaptureRecord(const SubsessionState& state, const uint8_t* frame, uint32_t size, uint32_t rtpTimestamp,
                            uint32_t durationUs, int64_t nptNs, int64_t ptsUs);
    bool readingBack() const { return m_pReadBackFile != nullptr; }
    bool rtspSession() const { return m_pRTSP != nullptr; }
    // The pending record of a read-back (its times mapped) for the state's afterGetting.
    const CaptureRecord& readBackRecord() const { return m_readBackRecord; }
    // Hands the records due by `nowNs` to their states; sleeps (in slices that look at the stop
    // flag) until the next one is due. False once the replay has ended.
    bool readBack(int64_t nowNs);

    // Session steps, on the source thread (public for the tests, which drive them without one).
    void describe();
    void continueAfterDescribe(int code, const std::string& text);
    void setupSubsessions();

protected:
    void run() override;

private:
    std::unique_ptr<SubsessionState> setupMPEG2TSSubsession(const Subsession& subsession, uint32_t& bufferSize);
    std::unique_ptr<SubsessionState> setupMediaSubsession(const Subsession& subsession, uint32_t& bufferSize);
    bool openSockets();
    // SETUP of every subsession (UDP to its socket's port, or interleaved), then PLAY.
    bool startRTSPSession();
    bool interleaved() const;
    // GET_PARAMETER keeps the session alive (not over the "tcp" transport).
    bool keepsAlive() const;
    // The play points of the PLAY answer's RTP-Info for the states whose control URL it names.
    void applyRTPInfo(const std::string& rtpInfo, double startS);
    // The datagram of `size` bytes now in state `i`'s buffer: RTP header off, then afterGetting.
    // `from` (host order) is checked against the state's sender; null: the RTSP connection's.
    void deliver(size_t i, uint32_t size, const uint32_t* fromAddress = nullptr, uint16_t fromPort = 0);
    void receiveLoop();
    void closeSockets();
    void finishSession();
    // Any thread: the client's waits end (interrupt before PLAY, windDown after); takes m_clientLock.
    void giveUpClient();
    bool prepareReadBack();
    bool stopRequested();
    void endReadBack();

    std::string m_strSDP;
    std::atomic<bool> m_bQuit{false};
    std::atomic<bool> m_bReaderBuffering{true}; // cleared under m_mutex once the queued times are mapped
    std::vector<std::unique_ptr<SubsessionState>> m_subsessions;
    std::vector<int> m_sockets;                // one per state, -1 when none
    std::vector<int> m_rtcpSockets;            // one per state (the RTP port + 1), -1 when none
    std::vector<uint32_t> m_receiveBufferSizes; // socket receive buffers by state, 0: as it is
    std::FILE* m_pCaptureFile = nullptr;
    std::FILE* m_pReadBackFile = nullptr;
    std::string m_strCaptureDir;
    std::unique_ptr<RTSPClient> m_pRTSP; // rtsp:// sessions only
    std::mutex m_clientLock; // guards m_pRTSP's making against detach's interrupt (taken after m_mutex)
    std::atomic<bool> m_bPlaying{false}; // the session's PLAY was answered
    std::atomic<bool> m_bGivenUp{false}; // by detach or the destructor before the session failed
    std::vector<int> m_channelStates;    // interleaved channel -> state index, -1 when none
    int64_t m_nReadBackOffset = INT64_MIN;
    CaptureRecord m_readBackRecord;
    bool m_bRecordPending = false;
    bool m_bFirstRecord = true;
    bool m_bCaptureLimitLogged = false;
    bool m_bDetachRequested = false; // guarded by m_mutex
    bool m_bRunFinished = false;     // guarded by m_mutex
};

// Engine shutdown: waits until no source of this kind is left.
void finiRTSPSource2();

} // namespace svg
