// svg::SubtitleSink2: the sink of one subtitle stream. The source hands it every subtitle packet
// right after demultiplexing (no timing model); it decodes each one at once and keeps the pages
// by start time until the video painter asks for the page valid at its paint time
// (subtitlePageAt), destroying pages that can no longer be shown. Player thread only.
#pragma once

#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/SubtitleDecoder.h"
#include "device/svglib/media/SubtitlePage.h"
#include "device/svglib/media/SubtitleStreamInfo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace svg {

class Container;
class PaintCtx;
class PaintDevice;

class SubtitleSink2 : public MMSource2::Sink {
public:
    SubtitleSink2();
    ~SubtitleSink2() override;

    // Decodes the packet into a page stored under its start time (replacing one of the same
    // start); ignored while there is no decoder or paint device. `delay`, `flags` are not used.
    void send(const Packet* packet, ticks delay, int32_t flags, int32_t ppm) override;
    // Subtitles have no timing model: no frame, nothing set.
    const Frame* sendModel(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override;
    uint32_t getPipeDepth() const override { return 0; }

    // (Re)creates the decoder for the stream: `selector` as the description's languageMatches
    // gave it, width × height the video stream's size, `styleOverrides` from the media
    // attributes, the paint device of `ctx`; `medium` names the medium in logs. False when the
    // decoder cannot open (the sink then ignores packets).
    bool init(const std::shared_ptr<SubtitleStreamInfo>& info, int32_t selector, uint32_t width, uint32_t height,
              const std::string& styleOverrides, PaintCtx* ctx, Container* container, const std::string& medium);
    // Drops the decoder; the pages stay.
    void reset();
    // The page to show at `t` (not owned; valid until the next call or send), or null. Pages
    // that can no longer be shown are destroyed.
    const SubtitlePage* subtitlePageAt(ticks t);
    // A device change: every region's bitmap follows `ctx`'s device.
    void clearAllCache(PaintCtx* ctx);

    bool hasDecoder() const { return m_pDecoder != nullptr; }
    size_t pageCount() const { return m_mapPages.size(); }
    // Stores a page as send does (tests and the decoder path).
    void addPage(std::unique_ptr<SubtitlePage> page);

private:
    std::unique_ptr<SubtitleDecoder> m_pDecoder; // null: packets are ignored
    PaintDevice* m_pDevice = nullptr;            // not owned; the paint context's device
    std::string m_strMedium;
    std::map<ticks, std::unique_ptr<SubtitlePage>> m_mapPages; // by start time
};

} // namespace svg
