// A peer's "ice-candidate" message: the media line index and the candidate line, and the mDNS
// host name cut out of the line for resolution.
#include "device/svgrender/webrtc/SessionManager.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    using Session = webrtc::SessionManager::Session;
    std::string before, host, after;
    if (Session::splitMDNS(text, before, host, after)) {
        // The rebuilt line with the name put back is the line itself.
        if (before + host + after != text || host.size() < 6 || host.compare(host.size() - 6, 6, ".local") != 0)
            __builtin_trap();
    }
    JSON::Ptr m = JSON::parse(text);
    uint32_t index = 0;
    std::string candidate;
    if (m && Session::candidateIndex(m.get(), index, candidate) && Session::splitMDNS(candidate, before, host, after) &&
        before + host + after != candidate)
        __builtin_trap();
    return 0;
}
