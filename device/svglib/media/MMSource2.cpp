/*
 * Supplies the neutral behaviour of a demux source: the defaults refuse to open, report no
 * metadata and ignore tuning, so a kind of source overrides just what it supports. Stream access
 * goes through the shared `streams` vector, whose index is checked here before use. Release runs
 * from the smart pointer's deleter through the virtual detach, which gives a subclass the chance
 * to finish its own work before the object is deleted.
 */
#include "device/svglib/media/MMSource2.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"

#include <utility>

namespace svg {

void MMSource2Release::operator()(MMSource2* source) const
{
    if (source)
        source->detach();
}

MMSource2::Sink::~Sink() = default;

MMSource2::StreamState::StreamState(StreamInfoPtr description) : info(std::move(description)) {}

MMSource2::StreamState::~StreamState() = default;

MMSource2::MMSource2(SourceType type) : sourceType(type) {}

MMSource2::~MMSource2() = default;

BitstreamParser* MMSource2::getStreamParser(int32_t)
{
    return nullptr;
}

void MMSource2::tuneDelay(ticks) {}

const unsigned char* MMSource2::getExtraData(int32_t index, size_t& size)
{
    // Set before the checks so that every early return reports zero bytes.
    size = 0;
    if (index < 0 || static_cast<size_t>(index) >= streams.size() || !streams[index]->info)
        return nullptr;
    const std::vector<uint8_t>& bytes = streams[index]->info->extraData;
    size = bytes.size();
    // An empty vector's data() may be non-null, so emptiness is turned into an explicit null.
    return bytes.empty() ? nullptr : bytes.data();
}

std::string MMSource2::getMetaData(const std::string&)
{
    return std::string();
}

std::string MMSource2::getStreamMetaData(int32_t, const std::string&)
{
    return std::string();
}

bool MMSource2::setSink(int32_t index, Sink* sink)
{
    if (index < 0 || static_cast<size_t>(index) >= streams.size())
        return false;
    // Replaces any earlier sink without notifying it. The pointer is merely borrowed, so a sink
    // must be detached with null before it is destroyed.
    streams[index]->sink = sink;
    return true;
}

int32_t MMSource2::currentState() const
{
    return state();
}

void MMSource2::setPrimaryStreamIdx(int32_t) {}

void MMSource2::setMaxDemuxingBufferSize(uint32_t) {}

void MMSource2::fixVideoStreamInfo(VideoStreamInfo&) {}

bool MMSource2::open(const std::shared_ptr<ResAc>&, const ContentType&, const std::string&, bool&, bool&, ticks,
                     uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, const std::string&, const std::string&,
                     Container*)
{
    return false;
}

bool MMSource2::open(const URI&, const std::string&, const std::string&, bool, bool, ticks, ticks, StreamingTransport,
                     StreamingPacketization, uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
                     const std::string&, const std::string&, Container*)
{
    return false;
}

void MMSource2::detach()
{
    // Requires an object created with new, and nothing may touch the source after this call.
    delete this;
}

bool MMSource2::isGStreamerScheme(const std::string& scheme)
{
    for (const char* s : {"http", "https", "rtsp", "rtp", "udp", "rtmp", "rtmps", "srt"})
        if (scheme == s)
            return true;
    return false;
}

MMSource2* (*MMSource2::ms_pfnRTSPSourceFactory)(TopLevel*, const std::string&) = nullptr;

bool MMSource2::isRTSPScheme(const std::string& scheme)
{
    return scheme == "rtsp" || scheme == "rtp" || scheme == "udp";
}

} // namespace svg
