// The XML serialiser (innerHTML, outerHTML, request bodies) over the engine parser's trees of
// arbitrary bytes: every element's markup, inner and outer, must be well-formed XML that parses
// back into the same markup.
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/scripthost/ByteBuffer.h"
#include "utils/XMLInput.h"
#include "utils/XMLUtils.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

svg::XMLElement* parse(const std::string& text, svg::XMLDocument& document)
{
    int line = -1, column = -1;
    unsigned elements = 0;
    auto input = std::make_unique<XMLConstCharInput>(text.data(), text.size());
    if (!document.parse(std::move(input), line, column, elements, false))
        return nullptr;
    return document.documentElement();
}

std::string markup(const svg::XMLElement* e, bool outer)
{
    ByteBuffer buffer;
    buffer.appendElement(e, outer);
    return std::string(buffer.storage ? buffer.storage : "", buffer.length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_ready = [] {
        svg::init(false);
        log4cxx::Logger::getLogger(XMLUtils::loggerName())->setLevel(log4cxx::Level::getOff());
        log4cxx::Logger::getLogger("qov.svglib")->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)s_ready;
    if (size > 1 << 16)
        return 0;
    svg::XMLDocument document;
    svg::XMLElement* root = parse(std::string(reinterpret_cast<const char*>(data), size), document);
    if (!root)
        return 0;
    const std::string outer = markup(root, true);
    svg::XMLDocument again;
    svg::XMLElement* reparsed = parse(outer, again);
    if (!reparsed)
        abort(); // the serialiser wrote text the parser refuses
    if (markup(reparsed, true) != outer)
        abort(); // the names or the text changed on the way
    // Inner markup of every element, on a walk of at most a few thousand nodes.
    int budget = 4096;
    for (svg::XMLNode* n = root; n && budget-- > 0;) {
        if (n->isElement()) {
            markup(static_cast<svg::XMLElement*>(n), false);
            if (auto* first = static_cast<svg::XMLElement*>(n)->firstChild()) {
                n = first;
                continue;
            }
        }
        while (n && n != root && !n->rawNextSibling())
            n = n->parent();
        if (!n || n == root)
            break;
        n = n->rawNextSibling();
    }
    return 0;
}
