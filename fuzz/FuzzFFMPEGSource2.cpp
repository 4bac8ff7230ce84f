// Media files from the network through the FFmpeg demux source: the first byte picks the MIME
// type (MP4, Matroska, MPEG-TS, MPEG-PS, AVI, ASF, WAV), the rest is the file. Opens it, plays it
// a little through demuxToTime with recording sinks, jumps back (a seek) and on, then reads the
// rest packet by packet: no crash, no leak, and every packet inside its buffer.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/testing/MediaTestSupport.h"

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        svg::initFFMPEGSource2();
        svg::openFFMPEGModule(); // its opening sets FFmpeg's log level: quiet after it
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    static const char* const kTypes[] = {"video/mp4",       "video/x-matroska", "video/MP2T", "video/mpeg",
                                         "video/x-msvideo", "video/x-ms-asf",   "audio/wav"};
    const std::string mime = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    std::vector<uint8_t> bytes(data + 1, data + size);
    auto resAc = std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string(mime)), URI(), -1);

    using namespace std::chrono_literals;
    svg::FFMPEGSource2 source;
    bool hasVideo = false, hasAudio = false;
    if (!source.open(resAc, ContentType(mime), std::string(), hasVideo, hasAudio, 0ms, 0, 0, -1, -1, -1, -1,
                     std::string(), "CC1", nullptr))
        return 0;
    auto sinks = mediatest::attachRecordingSinks(source, false);
    mediatest::playThrough(source, 40ms, 30);
    source.demuxToTime(0ms, 0ms, svg::UTCClockValue(), 0ms, nullptr); // back: a seek
    mediatest::playThrough(source, 200ms, 10, 1000ms);                // on, with jumps
    svg::Packet* p = nullptr;
    for (int i = 0; i < 200 && source.getNextPacket(&p) == 0; ++i) {
        if (!p || (p->size && !p->data))
            std::abort();
        std::unique_ptr<svg::Packet> copy(p->dup());
        volatile uint8_t sum = 0;
        for (uint32_t k = 0; k < copy->size; ++k)
            sum = static_cast<uint8_t>(sum + copy->data[k]);
        (void)sum;
    }
    return 0;
}
