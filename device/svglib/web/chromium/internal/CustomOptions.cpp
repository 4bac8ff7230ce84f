#include "device/svglib/web/chromium/internal/CustomOptions.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace svg::chromium {

namespace {

std::string trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

} // namespace

bool isHeaderForbidden(const std::string& name)
{
    static const char* const kNames[] = {"Accept-Charset", "Accept-Encoding", "Access-Control-Request-Headers",
                                         "Access-Control-Request-Method", "Connection", "Content-Length", "Cookie",
                                         "Cookie2", "Date", "DNT", "Expect", "Host", "Keep-Alive", "Origin", "Referer",
                                         "Set-Cookie", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Via"};
    for (const char* n : kNames)
        if (strcasecmp(n, name.c_str()) == 0)
            return true;
    return strncasecmp(name.c_str(), "Proxy-", 6) == 0 || strncasecmp(name.c_str(), "Sec-", 4) == 0;
}

std::multimap<std::string, std::string> parseCustomHeaders(const std::string& text)
{
    std::multimap<std::string, std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
            continue;
        std::string name = trimmed(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        // A name the browser would refuse to send (or that could split the request) is dropped.
        const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
            return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
        });
        const bool clean = std::none_of(value.begin(), value.end(), [](unsigned char c) { return c == '\r' || c == '\n' || c == 0; });
        if (!token || !clean || isHeaderForbidden(name))
            continue;
        out.emplace(std::move(name), std::move(value));
    }
    return out;
}

} // namespace svg::chromium
