// Response bodies with a content-type text, decoded as the URL requests and XMLHttpRequest do:
// the charset parameter, the XML declaration and byte-order marks over arbitrary bytes. The
// first byte splits the input: that many bytes (mod 64) are the content type, the rest the body.
#include "device/resac/ContentType.h"
#include "device/svglib/scripthost/SVGGlobal.h"
#include "device/svglib/scripthost/XMLHttpRequest.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t typeLength = std::min<size_t>(data[0] % 64, size - 1);
    const std::string type(reinterpret_cast<const char*>(data + 1), typeLength);
    const std::string body(reinterpret_cast<const char*>(data + 1 + typeLength), size - 1 - typeLength);
    ContentType contentType(type);
    std::string out = "unchanged", charset, error;
    size_t produced = 0;
    const bool ok = svg::decodeToUTF8(body, contentType, out, charset, error, produced);
    if (!ok && (out != "unchanged" || error.empty()))
        abort();
    std::string alert;
    std::u16string text = svg::decodeResponseText(body.data(), body.size(), contentType.param("charset"),
                                                  contentType.mimeType(), true, alert);
    // No decoding makes more code units than the bytes it read (UTF-8 and single-byte sets give
    // at most one a byte; wider sets fewer).
    if (text.size() > body.size())
        abort();
    return 0;
}
