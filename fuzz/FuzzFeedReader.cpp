// Feed texts over arbitrary bytes: Raptor's tag-soup reader with the Media RSS pass and the
// tree handler, the identifiers of link-less items, the HTML-to-text converter (with the image search) and the RFC 822 date reader.
// Nothing may read past its text; a converted text never grows past what its references allow.
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/scripthost/RSSParser.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string plain, image;
    svg::htmlToText(text.c_str(), plain, &image);
    // Each byte turns into at most four (a reference of a few bytes into one code point).
    if (plain.size() > 4 * text.size() + 4)
        abort();
    int64_t seconds = 0;
    svg::parseRFC822Date(text, seconds);
    svg::mediaRSSStatements(text, "http://base.example/");
    // The identifiers given to items without a link are the only change.
    std::string named = svg::withItemIdentifiers(text);
    const std::string mark = std::string("<link>") + svg::kGeneratedItemLink;
    for (size_t at; (at = named.find(mark)) != std::string::npos;) {
        const size_t end = named.find("</link>", at);
        if (end == std::string::npos)
            abort();
        named.erase(at, end + 7 - at);
    }
    if (named != text && text.find(mark) == std::string::npos)
        abort();
    svg::XMLDocument document;
    if (svg::XMLElement* root = svg::parseRSS(text, &document, "http://base.example/"))
        document.addDetached(root); // the document frees it
    return 0;
}
