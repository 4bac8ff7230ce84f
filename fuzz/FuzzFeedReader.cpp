// Feed texts over arbitrary bytes: Raptor's tag-soup reader with the Media RSS pass and the
// tree handler, the HTML-to-text converter (with the image search) and the RFC 822 date reader.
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
    svg::XMLDocument document;
    if (svg::XMLElement* root = svg::parseRSS(text, &document, "http://base.example/"))
        document.addDetached(root); // the document frees it
    return 0;
}
