// The media check over arbitrary files: the first byte picks the model (and the HDR flag) and the
// MIME type (MP4, Matroska, MPEG-TS, AVI, ASF, WAV, ADTS), the rest is the file, demuxed by the
// FFmpeg source and judged stream by stream with the codec rules: no crash, hang or leak.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/bitstream/MediaCheck.h"
#include "device/svglib/media/FFMPEGSource2.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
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
    static const char* const kTypes[] = {"video/mp4",      "video/x-matroska", "video/MP2T", "video/x-msvideo",
                                         "video/x-ms-asf", "audio/wav",        "audio/aac"};
    const unsigned pick = data[0];
    const std::string mime = kTypes[(pick & 7) % (sizeof kTypes / sizeof kTypes[0])];
    const int target = 2 + ((pick >> 3) & 3) + ((pick & 0x80) ? TargetFlagHDR : 0);
    std::vector<uint8_t> bytes(data + 1, data + size);
    auto resAc = std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string(mime)), URI(), -1);
    bool videoOK, hasVideo, audioOK, hasAudio, warning;
    std::string videoMessage, audioMessage, description;
    svg::ClockValue duration;
    int width, height;
    checkMediaForPlayer(static_cast<ProjectTarget>(target), resAc, ContentType(mime), videoOK, hasVideo, videoMessage,
                        audioOK, hasAudio, audioMessage, description, duration, warning, width, height);
    return 0;
}
