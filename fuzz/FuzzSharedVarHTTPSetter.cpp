// HTTP setter requests (request line and header lines) from arbitrary bytes: no crash, and the
// answer never sends a browser off this host nor lets a cross-site request set anything.
#include "device/sharedvar/internal/HTTPSetter.h"

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string request = "GET " + std::string(reinterpret_cast<const char*>(data), size);
    (void)SharedVar::hasHTTPVersion(request);
    SharedVar::HTTPSetterAnswer a = SharedVar::answerHTTPSetter(request);
    std::string reply = SharedVar::formatHTTPReply(a, "Thu, 01 Jan 1970 00:00:00 GMT");
    if (a.status != 204 && a.status != 302 && a.status != 400 && a.status != 403)
        abort();
    if (a.status == 302) {
        const std::string& l = a.location;
        if (l.empty() || l[0] != '/' || (l.size() > 1 && (l[1] == '/' || l[1] == '\\')) ||
            l.find_first_of("\r\n") != std::string::npos)
            abort();
    }
    if ((a.status == 400 || a.status == 403) && !a.params.empty())
        abort();
    if (reply.compare(0, 9, "HTTP/1.0 ") != 0 || reply.find("\r\n\r\n") == std::string::npos)
        abort();
    (void)SharedVar::formDecode(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
