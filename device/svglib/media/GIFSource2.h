// svg::GIFSource2: the demux source of an animated GIF file. It checks the header, declares one
// video stream of the codec GIF and cuts the byte stream into one packet per image: consecutive
// slices of the file (the first one starts with the header; the trailer is never delivered),
// timed by each image's graphic-control delay. It decodes no pixels (svg::GIFVideoSurface does)
// and cannot seek. Runs on the thread that plays the medium, like every file source; its open
// may run on a worker instead (openFed, then handOver on the playing thread).
#pragma once

#include "device/svglib/media/FileSource2.h"
#include "device/svglib/media/Packet.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace svg {

class OpenFeed;

class GIFSource2 : public FileSource2 {
public:
    // Bytes one image (with the extensions before it) may span: the buffer that holds it
    // doubles while the image's end is looked for, so a larger one ends the stream.
    static constexpr size_t kMaxImageBytes = size_t(64) << 20;
    // Size of each read and the buffer's first capacity.
    static constexpr size_t kReadChunk = 4096;
    // Bytes asked of the accessor's availability check before a packet is cut.
    static constexpr size_t kAvailabilityWindow = 262144;
    // A frame without a delay (or with 0) lasts this many hundredths of a second.
    static constexpr int kDefaultDelay = 10;

    GIFSource2();
    ~GIFSource2() override;

    bool isOpen() const override;
    URI uri() const override;
    // Uses the accessor, the device type, the frame rate (0/0: 100 per second), `subtitles` and
    // the container; true when the GIF header was accepted.
    bool open(const std::shared_ptr<ResAc>& resAc, const ContentType& type, const std::string& deviceType,
              bool& hasVideo, bool& hasAudio, ticks audioDelay, uint32_t fpsNum, uint32_t fpsDen, int32_t program,
              int32_t audioPID, int32_t videoPID, int32_t subtitlesPID, const std::string& audio,
              const std::string& subtitles, Container* container) override;
    // The same open on a worker: the header through `feed`, no accessor, no document. The
    // source is the playing thread's only once handOver gave it the accessor the feed was
    // filled from (it goes on at the feed's position).
    bool openFed(const std::shared_ptr<OpenFeed>& feed, const std::string& deviceType, uint32_t fpsNum,
                 uint32_t fpsDen, const std::string& subtitles);
    bool handOver(const std::shared_ptr<ResAc>& resAc);
    // 0 with the next image's packet (valid until the next call), 1 while the accessor has no
    // data ready (the bytes of an image still on their way included: never a read that waits),
    // 2 at the end (trailer, unknown block, cut file, read or memory failure, an
    // image over kMaxImageBytes).
    StreamStatus getNextPacket(Packet** packet) override;

private:
    bool openWith(const std::string& deviceType, uint32_t fpsNum, uint32_t fpsDen, const std::string& subtitles,
                  Container* container);
    // Reads up to `most` (at most kReadChunk) more bytes at the end, doubling the capacity first
    // when needed; the count read (0 on failure, and the buffer is gone after a failed
    // allocation).
    size_t fill(size_t most);
    // Makes the `count` bytes from the read position present; false when they cannot be had.
    bool need(size_t count);
    // Skips data sub-blocks through the block terminator; false when the data ends first.
    bool skipSubBlocks();

    std::shared_ptr<ResAc> m_pResAc;
    std::shared_ptr<OpenFeed> m_pFeed; // the header's bytes while a worker opens it (openFed)
    ticks m_tNext{0};            // presentation time of the next packet
    unsigned char* m_pBuffer = nullptr; // malloc'ed
    size_t m_nPos = 0;           // read position
    size_t m_nBytes = 0;         // bytes held
    size_t m_nCapacity = 0;
    bool m_bFirst = true;        // the first packet has not been delivered
    bool m_bEnded = false;       // every later call reports the end
    bool m_bShort = false;       // need stopped where the accessor has no byte yet
    ConstPacket m_oPacket;       // points into m_pBuffer
};

} // namespace svg
