// svg::testing::parseUncached: the element tree of a text as the document parser builds it,
// outside any document and past the parse cache (the caller owns the root). Tests only;
// header-only.
#pragma once

#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "utils/XMLInput.h"

#include <memory>
#include <string>

namespace svg::testing {

inline XMLElement* parseUncached(const std::string& text)
{
    int line, column;
    unsigned elements, textBytes, attributeBytes;
    std::string generator;
    XMLElement* root = nullptr;
    XMLDocument::parse(std::make_unique<XMLStringInput>(text), line, column, nullptr, root, elements, textBytes,
                       attributeBytes, generator, false);
    return root;
}

} // namespace svg::testing
