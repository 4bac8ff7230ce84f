// Response header texts from arbitrary bytes: status lines, challenges, Content-Range, freshness
// headers, SigV4 header values and the trace/log masking. No crash and no read outside the buffer.
#include "device/resac/http/AWSSigV4.h"
#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/http/HttpRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto exact = std::make_unique<char[]>(size ? size : 1);
    std::memcpy(exact.get(), data, size);
    int code = 0;
    std::string reason;
    (void)HttpRequest::parseStatusLine(exact.get(), size, code, reason);
    (void)HttpRequest::parseRealm(text);
    int64_t f, l, t;
    (void)HttpRequest::parseContentRange(text, f, l, t);
    size_t half = size / 2;
    (void)HttpRequest::computeCachingTime(text.substr(0, half), text.substr(half), 1700000000000000000LL);
    int64_t v;
    (void)HttpRequest::readDecimal(text, v);
    (void)HttpRequest::maskHeaderLine(text);
    (void)sigv4::canonicalHeaderValue(text);
    std::string block = text;
    HttpLogEntry::obfuscateHeaderBlock(block);
    if (block.size() != text.size())
        __builtin_trap();  // masking must keep the length
    return 0;
}
