// svg::SubtitleDecoder: turns the packets of one subtitle stream into svg::SubtitlePage objects
// (bitmap codecs through libavcodec, text codecs rendered by libass in the FFmpeg decoder).
// Player thread only; one decoder per stream and sink.
#pragma once

#include "device/svglib/media/SubtitlePage.h"
#include "device/svglib/media/SubtitleStreamInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace svg {

class Container;
class Packet;
class PaintDevice;

class SubtitleDecoder {
public:
    explicit SubtitleDecoder(std::shared_ptr<SubtitleStreamInfo> info);
    virtual ~SubtitleDecoder();
    SubtitleDecoder(const SubtitleDecoder&) = delete;
    SubtitleDecoder& operator=(const SubtitleDecoder&) = delete;

    // Prepares decoding: `selector` picks a DVB substream, a teletext page or an EIA-608 field;
    // width × height is the video picture (the frame text is laid out in); `styleOverrides` are
    // comma-separated ASS style settings ("FontName=Noto Mono,FontSize=30"). False (with a
    // media alert or a log line) when the stream cannot be decoded.
    virtual bool open(Container* container, int32_t selector, uint32_t width, uint32_t height,
                      const std::string& styleOverrides) = 0;
    // One packet; the page it completes (owned by the caller), or null when it gives none.
    virtual std::unique_ptr<SubtitlePage> decode(const Packet& packet, PaintDevice* device) = 0;

    // The decoder for the stream (always the FFmpeg one).
    static std::unique_ptr<SubtitleDecoder> createSubtitleDecoder(const std::shared_ptr<SubtitleStreamInfo>& info);

    const std::shared_ptr<SubtitleStreamInfo>& info() const { return m_pInfo; }

protected:
    std::shared_ptr<SubtitleStreamInfo> m_pInfo;
    Container* m_pContainer = nullptr; // not owned; media alerts
};

} // namespace svg
