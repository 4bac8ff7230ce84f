// The query of a websocket request on a protected WebRTC end point: the first line is the key,
// the rest the query text the token check splits and decodes.
#include "device/svgrender/webrtc/WebServer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t nl = text.find('\n');
    const std::string key = nl == std::string::npos ? std::string("k") : text.substr(0, nl);
    const std::string query = nl == std::string::npos ? text : text.substr(nl + 1);
    bool required = webrtc::WebServer::tokenRequired(query, true, key);
    // Whatever else the query holds, its own token opens it.
    if (!key.empty() && key.find_first_of("&=%+") == std::string::npos &&
        webrtc::WebServer::tokenRequired(query + "&authToken=" + key, true, key))
        __builtin_trap();
    (void)required;
    return 0;
}
