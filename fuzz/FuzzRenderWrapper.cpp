// The documents the renderer generates around a media URI and its content type, and the one it
// shows for a link it cannot open, from arbitrary URI and type text: each must stay well-formed
// XML (libxml2 parses it without error) and hold the texts, whatever bytes they carry.
#include "device/svgrender/SVGRender.h"

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool wellFormed(const std::string& doc)
{
    xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "wrapper.svg", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!d)
        return false;
    xmlFreeDoc(d);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // First byte: the class; next two: the output size; the rest: URI text, a NUL, type text.
    static const char* const kClasses[] = {"video", "image", "audio", "page"};
    const char* cls = kClasses[data[0] % 4];
    const unsigned w = data[1] * 8u, h = data[2] * 8u;
    std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const size_t cut = rest.find('\0');
    const std::string uri = rest.substr(0, cut);
    const std::string type = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    const std::string doc = SVGRender::wrapperDocument(cls, uri, type, w, h);
    if (!wellFormed(doc)) {
        std::fwrite(doc.data(), 1, doc.size(), stderr);
        std::abort();
    }
    if (!wellFormed(SVGRender::fileNotFoundDocument(uri, w, h)))
        std::abort();
    // Plain text arrives unchanged apart from the escaped characters.
    bool plain = true;
    for (char c : uri)
        plain = plain && c >= 'a' && c <= 'z';
    if (plain && !uri.empty() && doc.find(uri) == std::string::npos)
        std::abort();
    (void)SVGRender::contentClass(type);
    return 0;
}
