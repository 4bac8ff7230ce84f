// svg::FFMPEGSource2: the demux source of media files and progressive HTTP resources. It reads a
// container through libavformat with every byte coming from a resource accessor through a custom
// AVIO context, picks the demuxer from the MIME type (probing 1,024 bytes only when the table
// offers several), describes the container's streams and hands their packets to the file-source
// base: H.264/HEVC packets in start-code form, a packet holding two access units as two packets,
// times in ticks from the start of the file. Folder-private (FFmpeg types stay behind forward
// declarations); made by svg::FFMPEGSource2Factory. No thread, no lock: everything runs on the
// thread that plays the medium (FFmpeg may log from others).
#pragma once

#include "device/svglib/media/FileSource2.h"
#include "device/svglib/media/Packet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace svg {

class OpenFeed;

class FFMPEGSource2 : public FileSource2 {
public:
    // AVIO buffer; container analysis bounds; probe size; the smallest availability window.
    static constexpr int kIOBufferSize = 65536;
    static constexpr int64_t kProbeSize = 1048576;
    static constexpr int64_t kMaxAnalyzeDuration = 2000000; // microseconds
    static constexpr int kProbeBytes = 1024;
    static constexpr int kMinProbeBytes = 32;
    static constexpr uint64_t kMinAvailabilityWindow = 262144;
    // Without a start time from the container's analysis: timestamps below this on the first
    // packet are kept; a larger first time becomes time 0.
    static constexpr int64_t kStartOffsetThreshold = 1000000000;
    // A program or transport stream's picture or sound stream lasts as its container when that
    // is longer by at most this: unstamped last pictures are a few frames (0.08 to 0.28 s in the
    // files met); a wild time stamp at the end of one stream does not hold the item for hours.
    static constexpr int64_t kMaxContainerStretch = 1000000000;

    // The packet handed out by getNextPacket: owns one AVPacket; data and size view its buffer
    // (all of it, or one half after a split). dup takes a new reference to the same buffer.
    class Packet : public svg::Packet {
    public:
        Packet();
        ~Packet() override;
        svg::Packet* dup() const override;
        // Back to an empty packet (the AVPacket unreferenced).
        void clear();
        AVPacket* av = nullptr;
    };

    class AVFormatStreamState : public FileSource2::StreamState {
    public:
        AVFormatStreamState(StreamInfoPtr info, const std::string& deviceType, Container* container);
        AVStream* stream = nullptr; // not owned
        int nalLengthSize = 0;      // 0, 1, 2 or 4: the length prefix of the stream's NAL units
        bool stampsPts = false;     // a packet of the stream came with a presentation time
    };

    FFMPEGSource2();
    ~FFMPEGSource2() override;

    bool isOpen() const override;
    const unsigned char* getExtraData(int32_t index, size_t& size) override;
    std::string getMetaData(const std::string& key) override;
    std::string getStreamMetaData(int32_t index, const std::string& key) override;
    bool setSink(int32_t index, Sink* sink) override;
    URI uri() const override;
    using MMSource2::open;
    bool open(const std::shared_ptr<ResAc>& resAc, const ContentType& type, const std::string& deviceType,
              bool& hasVideo, bool& hasAudio, ticks audioDelay, uint32_t fpsNum, uint32_t fpsDen, int32_t program,
              int32_t audioPID, int32_t videoPID, int32_t subtitlesPID, const std::string& audio,
              const std::string& subtitles, Container* container) override;
    // The same open on a worker thread: every byte through `feed`, no accessor, no document
    // (alerts go to the thread's capture). The source is the player thread's only once
    // handOver gave it the accessor the feed was filled from, at the feed's position.
    bool openFed(const std::shared_ptr<OpenFeed>& feed, const ContentType& type, const std::string& deviceType,
                 bool& hasVideo, bool& hasAudio, ticks audioDelay, uint32_t fpsNum, uint32_t fpsDen, int32_t program,
                 int32_t audioPID, int32_t videoPID, int32_t subtitlesPID, const std::string& audio,
                 const std::string& subtitles);
    bool handOver(const std::shared_ptr<ResAc>& resAc);
    bool seek(ticks target) override;
    // The time seek when it lands on the first packet a fresh open read, else a byte seek to the
    // start when that does (a transport or program stream: a time seek to its start misses its
    // first pictures); false when neither does.
    bool seekToStart() override;
    // From the container's index of the primary stream: its key picture at or before the
    // target (unset for a container without one, a program or transport stream).
    ticks seekLanding(ticks target) override;
    StreamStatus getNextPacket(svg::Packet** packet) override;

    // Container stream index to stream-state index, -1 for a stream that is not used.
    const std::vector<int>& streamMap() const { return m_aStreamMap; }
    ticks startOffset() const { return m_tStartOffset; }
    ticks seekPreRoll() const { return m_tSeekPreRoll; }
    uint64_t availabilityWindow() const { return m_uAvailabilityWindow; }
    const std::string& demuxerName() const { return m_strDemuxer; }
    AVFormatContext* formatContext() const { return m_pFormat; }

    // What the AVIO callbacks read through: the accessor and the end it reached. The end is kept
    // until the next seek: an accessor that reached its end closes itself and would read again
    // from its first byte.
    // The accessor is the medium's, and its owner may move it under the demuxer (a get, asked as
    // a pass begins, puts it at its first byte): `at` is the offset the demuxer's buffer goes on
    // from, and the accessor is put back there before it is read.
    struct IOState {
        std::shared_ptr<ResAc> resAc;
        std::shared_ptr<OpenFeed> feed; // while a worker opens, in place of the accessor
        bool atEnd = false;
        int64_t at = 0;
        // The accessor at `at` (seeking it there where it was moved); false when that failed.
        bool placed();
    };
    static int avioReadCallback(void* opaque, uint8_t* buffer, int size);
    static int64_t avioSeekCallback(void* opaque, int64_t offset, int whence);

private:
    bool openWith(const std::shared_ptr<ResAc>& resAc, const std::shared_ptr<OpenFeed>& feed, const ContentType& type,
                  const std::string& deviceType, bool& hasVideo, bool& hasAudio, ticks audioDelay, uint32_t fpsNum,
                  uint32_t fpsDen, const std::string& subtitles, Container* container);
    bool initIOContext(const std::shared_ptr<ResAc>& resAc, const std::shared_ptr<OpenFeed>& feed);
    void uninitIOContext();
    void addStream(AVStream* stream, const std::string& deviceType, Container* container, uint32_t fpsNum,
                   uint32_t fpsDen, bool& hasVideo, bool& hasAudio);
    ticks toTicks(int64_t value, const AVStream* stream) const;
    // The packet's presentation time in its stream's time base, its decoding time where that is
    // the same; AV_NOPTS_VALUE when it is not known.
    static int64_t presentationTime(const AVPacket& pkt, AVFormatStreamState& state);
    // The time of the played streams' first pictures and sounds, as the container's analysis
    // found it; unset when it is not known or 0.
    ticks containerStartTime() const;
    // A program or transport stream's picture and sound streams last as long as its container.
    void stretchToContainer();
    // The primary stream's timestamp a seek to `target` asks the container for (the pre-roll,
    // the start offset and the reorder depth applied); false without a usable time base.
    bool containerTarget(const AVFormatStreamState& primary, ticks target, int64_t& where) const;
    // Rewrites the current packet's NAL units to start-code form; false when it must be skipped.
    bool rewriteNALUnits(const AVFormatStreamState& state);
    AVFormatStreamState* stateOf(int containerIndex) const;
    // Reads on to the next packet of a stream with a sink and tells whether it is m_oFirst.
    bool nextIsFirst();
    // Keeps pkt as m_oFirst unless one is known already.
    void noteFirst(const AVPacket& pkt);

    // The first packet of a stream with a sink read after the open (by getNextPacket, or by the
    // seek that learns the start offset), as the demuxer gave it: what a rewind must read first
    // again.
    struct FirstPacket {
        bool known = false;
        int streamIndex = -1;
        int64_t pts = 0;
        int size = 0;
        int flags = 0;
        std::vector<uint8_t> head; // its first kFirstPacketHead bytes
    };
    static constexpr size_t kFirstPacketHead = 64;

    IOState m_oIO;
    std::string m_strContentType;
    std::string m_strDemuxer;
    AVFormatContext* m_pFormat = nullptr;
    AVIOContext* m_pIOContext = nullptr;
    ticks m_tStartOffset = ticks::min();
    ticks m_tSeekPreRoll{0};
    uint64_t m_uAvailabilityWindow = 0;
    Packet m_oPacket;
    std::vector<int> m_aStreamMap;
    // Names of the first picture and sound codecs left out by open (empty: none), for its warning.
    std::string m_strUnsupportedVideo, m_strUnsupportedAudio;
    const unsigned char* m_pSplit = nullptr; // start of the second access unit of the current packet
    FirstPacket m_oFirst;
};

} // namespace svg
