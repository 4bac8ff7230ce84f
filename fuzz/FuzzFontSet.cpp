// font-family values from documents: parse, and a parsed set must survive unparse and parse.
#include "device/svglib/graphics/FontSet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);  // stops at an inner NUL, as a C string would
    svg::FontSet set;
    if (set.parse(text.c_str())) {
        svg::FontSet again;
        if (!again.parse(set.unparse().c_str()) || !(again == set)) {
            // Items hold no commas and no outer white space, so the written form reads back.
            std::abort();
        }
    } else if (!set.isEmpty()) {
        std::abort();
    }
    return 0;
}
