// Document parsing and the element factory over arbitrary bytes: the first byte picks the
// decoded flag, the rest is the document. Every tree made is walked, copied, searched, edited
// and freed, as a played document's would be.
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "utils/XMLInput.h"
#include "utils/XMLUtils.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        svg::init(false);
        log4cxx::Logger::getLogger(XMLUtils::loggerName())->setLevel(log4cxx::Level::getOff());
        log4cxx::Logger::getLogger("qov.svglib")->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    svg::XMLDocument doc;
    int line = -1, column = -1;
    unsigned elements = 0;
    auto input = std::make_unique<XMLConstCharInput>(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!doc.parse(std::move(input), line, column, elements, data[0] & 1))
        return 0;
    svg::XMLElement* root = doc.documentElement();
    svg::XMLDocument copy;
    copy.setDocumentElement(static_cast<svg::XMLElement*>(root->clone(nullptr, true, &copy, nullptr)));
    svg::DOMIteratorShadow it(*root);
    svg::XMLNode* last = root;
    size_t steps = 0;
    do {
        svg::XMLNode* n = it.current();
        last = n;
        n->getPath(nullptr);
        if (n->isElement()) {
            auto* e = static_cast<svg::XMLElement*>(n);
            if (!e->id().empty())
                doc.getElementById(e->id());
            e->getBaseURI();
        }
        ++steps;
    } while (it.next(true) && steps < 100000);
    doc.compare(root, last);
    std::string text;
    root->getTextContent(text, true);
    // Move the last node to the front of the root, then remove the first child.
    if (last != root)
        root->insertBefore(last, root->firstChild(), nullptr, svg::ClockValue());
    if (root->firstChild())
        root->removeChild(root->firstChild(), nullptr, svg::ClockValue());
    return 0;
}
