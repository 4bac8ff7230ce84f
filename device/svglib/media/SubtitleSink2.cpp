/*
 * Decodes subtitle packets on arrival and holds the resulting pages in a map ordered by start
 * time. init opens the decoder, send adds pages through addPage, and subtitlePageAt picks the page
 * for a paint time while destroying the ones before it. A page that has been passed over is
 * therefore gone if the paint time moves back.
 */
#include "device/svglib/media/SubtitleSink2.h"

#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/PaintCtx.h"

#include <iterator>
#include <utility>

namespace svg {

SubtitleSink2::SubtitleSink2() = default;

SubtitleSink2::~SubtitleSink2() = default;

bool SubtitleSink2::init(const std::shared_ptr<SubtitleStreamInfo>& info, int32_t selector, uint32_t width,
                         uint32_t height, const std::string& styleOverrides, PaintCtx* ctx, Container* container,
                         const std::string& medium)
{
    m_pDecoder.reset();
    m_pDevice = ctx ? ctx->getDevice() : nullptr;
    m_strMedium = medium;
    if (!info)
        return false;
    std::unique_ptr<SubtitleDecoder> decoder = SubtitleDecoder::createSubtitleDecoder(info);
    // m_pDecoder was cleared above and is set after a successful open, so a failed init leaves no
    // half-opened decoder for send.
    if (!decoder || !decoder->open(container, selector, width, height, styleOverrides))
        return false; // packets are ignored from now on
    m_pDecoder = std::move(decoder);
    return true;
}

void SubtitleSink2::reset()
{
    m_pDecoder.reset();
}

void SubtitleSink2::send(const Packet* packet, ticks, int32_t, int32_t)
{
    if (!m_pDecoder || !m_pDevice || !packet)
        return;
    addPage(m_pDecoder->decode(*packet, m_pDevice));
}

const Frame* SubtitleSink2::sendModel(const Packet*, bool, bool&, bool&)
{
    return nullptr;
}

void SubtitleSink2::addPage(std::unique_ptr<SubtitlePage> page)
{
    if (!page)
        return;
    const ticks start = page->start;
    m_mapPages[start] = std::move(page);
}

const SubtitlePage* SubtitleSink2::subtitlePageAt(ticks t)
{
    // An exact start wins; otherwise the page that started last before t is tried. With pages at 0
    // and 50, t = 60 takes the one at 50 if its end is above 60, and destroys the one at 0.
    auto it = m_mapPages.lower_bound(t);
    if (it != m_mapPages.end() && it->first == t) {
        m_mapPages.erase(m_mapPages.begin(), it);
        return it->second->regions.empty() ? nullptr : it->second.get();
    }
    if (it == m_mapPages.begin())
        return nullptr;
    auto last = std::prev(it);
    // The end is exclusive: a page ending at t is already over.
    if (t >= last->second->end) {
        m_mapPages.erase(m_mapPages.begin(), it);
        return nullptr;
    }
    m_mapPages.erase(m_mapPages.begin(), last);
    return last->second->regions.empty() ? nullptr : last->second.get();
}

void SubtitleSink2::clearAllCache(PaintCtx* ctx)
{
    m_pDevice = ctx ? ctx->getDevice() : nullptr;
    for (auto& entry : m_mapPages)
        for (SubtitleRegion& region : entry.second->regions)
            if (region.surface)
                region.surface->clearAllCache(ctx);
}

} // namespace svg
