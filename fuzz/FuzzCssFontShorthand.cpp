// Font shorthands of label texts from documents and scripts: a read either fails or leaves a
// positive, finite size and a family list without empty names.
#include "device/svglib/paint/CssFontShorthand.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::Properties::FontParams font;
    font.size = 12;
    if (svg::readCssFontShorthand(text, font)) {
        if (!(font.size > 0) || !std::isfinite(font.size))
            std::abort();
        for (const std::string& family : font.family.names())
            if (family.empty())
                std::abort();
    }
    if (font.weight < 100 || font.weight > 900)
        std::abort();
    return 0;
}
