// Session descriptions: the input is read as a description into media lines, the first media
// line's lines and the whole text into a transport-stream state's selections, and as a URI's
// query into a made-up description, which must read back as one media line.
#include "device/svglib/streaming/RTSPMPEG2TS.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto list = svg::RTSPSource2::parseSDP(text);
    static svg::RTSPSource2 source(nullptr, std::string());
    svg::RTSPSource2::Subsession s = list.empty() ? svg::RTSPSource2::Subsession() : list.front();
    svg::RTSPSource2::MPEG2TSSubsessionState state(&source, s, text, -1, -1, -1, -1, text.substr(0, 16), "");
    std::string query;
    for (char c : text.substr(0, 200))
        query += c == '#' || c == ' ' || c < 0x21 || c > 0x7E ? 'x' : c;
    const URI uri = URI::fromString("udp://239.0.0.1:5004?" + query);
    if (!uri.isEmpty()) {
        std::string error;
        const std::string sdp = svg::RTSPSource2::makeSDP(uri, error);
        if (!sdp.empty() && svg::RTSPSource2::parseSDP(sdp).size() != 1)
            std::abort();
    }
    return 0;
}
