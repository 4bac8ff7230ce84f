// An RTSP server's answers as the client reads them: the input as a Transport header (a usable
// one names a server port or a channel in range) and as a control URL (which resolves to itself
// or below the base).
#include "device/svglib/streaming/RTSPClient.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::RTSPClient::SetupResult r;
    if (svg::RTSPClient::parseTransport(text, r) && r.serverRTPPort == 0 && (r.rtpChannel < 0 || r.rtpChannel > 255))
        std::abort();
    const std::string base = "rtsp://127.0.0.1/a/";
    const std::string url = svg::RTSPClient::resolveControl(base, text);
    if (url != text && url.compare(0, base.size(), base) != 0)
        std::abort();
    return 0;
}
