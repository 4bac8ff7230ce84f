#include "device/sharedvar/SharedVarURI.h"

#include "device/sharedvar/SharedVarLimits.h"
#include "utils/StringUtils.h"
#include "utils/URI.h"

#include <chrono>

namespace SharedVar {

namespace {

const char* schemeOf(Protocol p)
{
    switch (p) {
    case CoAP:
        return "coap";
    case CoAPS:
        return "coaps";
    case CoAPTCP:
        return "coap+tcp";
    case CoAPSTCP:
        return "coaps+tcp";
    default:
        return "";
    }
}

} // namespace

std::string URI::getString() const
{
    switch (protocol) {
    case Local:
        return name;
    case TCP:
    case QOVCoAP:
        return name + "@" + server;
    default:
        break;
    }
    // The server text is the authority as the user wrote it (host and port); the name is one
    // escaped path segment.
    ::URI path(::URI::Path::Root.slash(name, false));
    return std::string(schemeOf(protocol)) + "://" + server + path.toString();
}

std::string URI::unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t clampPeerTimestamp(int64_t ts, int64_t nowUs)
{
    int64_t limit = nowUs + Limits::kMaxPeerClockLeadUs;
    return ts > limit ? limit : ts;
}

} // namespace SharedVar
