// svg::ElementNames: the two element-name tables of the parser and the factory, SVG names (60
// entries) and SMIL names (36 entries), from local-name quark to element kind. Built once on
// first use, then read-only from any thread.
#pragma once

#include "device/svglib/dom/SVGElement.h"
#include "utils/Quark.h"

namespace svg {

class ElementNames {
public:
    static constexpr int kSVGNameCount = 60;
    static constexpr int kSMILNameCount = 36;
    // False, `kind` unchanged, for a name not in the table.
    static bool parseElement(const Quark& localName, SVGElement& kind);
    static bool parseSmilElement(const Quark& localName, SVGElement& kind);
    static int svgTableSize();
    static int smilTableSize();
};

} // namespace svg
