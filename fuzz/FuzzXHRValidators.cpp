// The header and content-type validators of XMLHttpRequest and the data-URL send job over
// arbitrary bytes: a valid content type gives a lower-case token type with one '/', and a
// data job is finished at once with a status, never holding more bytes than its payload.
#include "device/svglib/scripthost/XHRSendJob.h"
#include "utils/URI.h"

#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str(); // up to the first NUL, as the callers pass script texts
    const bool token = svg::validateToken(c);
    if (token && (*c == '\0' || std::string(c).find_first_of(" \t\"(),/:;<=>?@[\\]{}") != std::string::npos))
        abort();
    svg::validateFieldValue(c);
    std::string mime, charset;
    if (svg::validateContentType(c, mime, charset)) {
        const size_t slash = mime.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == mime.size())
            abort();
        for (char ch : mime)
            if (ch >= 'A' && ch <= 'Z')
                abort();
    }
    const URI uri = URI::fromString("data:" + std::string(c));
    std::unique_ptr<svg::XHRSendJob> job(
        svg::XHRSendJob::create(nullptr, nullptr, size % 2 ? "GET" : "POST", uri, "", "", false, URI(), -1));
    if (job) {
        if (job->state != svg::XHRSendJob::Done && job->state != svg::XHRSendJob::Failed)
            abort();
        if (job->status != 200 && job->status != 404 && job->status != 501)
            abort();
        if (job->responseLength > job->responseCapacity)
            abort();
    }
    return 0;
}
