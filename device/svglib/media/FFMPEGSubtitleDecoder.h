// svg::FFMPEGSubtitleDecoder: the subtitle decoder of every subtitle codec. Bitmap codecs (DVD,
// Blu-ray, DivX, DVB, and teletext asked for bitmaps) decode with libavcodec into palette pages;
// text codecs (SRT, ASS, mov_text, WebVTT, plain UTF-8, EIA-608) decode with libavcodec into ASS
// events that libass renders ("Noto Mono" by default, style overrides from the media
// attributes) into tinted coverage pages. FFmpeg is reached through the media-ffmpeg module;
// libass is linked. Player thread only.
#pragma once

#include "device/svglib/media/SubtitleDecoder.h"

#include <memory>
#include <string>

namespace svg {

class FFMPEGSubtitleDecoder : public SubtitleDecoder {
public:
    // Reached by the fallback frame of a page without a known end.
    static constexpr int64_t kOpenEndedMillis = 300000;
    // libass events kept: at kMaxTrackEvents the oldest kTrimmedEvents go.
    static constexpr int kMaxTrackEvents = 100;
    static constexpr int kTrimmedEvents = 50;

    explicit FFMPEGSubtitleDecoder(std::shared_ptr<SubtitleStreamInfo> info);
    ~FFMPEGSubtitleDecoder() override;

    bool open(Container* container, int32_t selector, uint32_t width, uint32_t height,
              const std::string& styleOverrides) override;
    std::unique_ptr<SubtitlePage> decode(const Packet& packet, PaintDevice* device) override;
    // Frees libass and the codec; open may be called again.
    void close();

    // The decoder options given at the last open, "name=value" joined by commas (logs, tests).
    const std::string& optionsText() const { return m_strOptions; }
    // Events libass holds (0 for bitmap streams).
    int trackEvents() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_p;
    std::string m_strOptions;
};

} // namespace svg
