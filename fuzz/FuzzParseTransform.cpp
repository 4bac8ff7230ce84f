// transform texts from arbitrary bytes: no crash, no undefined behaviour, and whatever parses
// prints to a text that parses again.
#include "device/svglib/dom/ParseTransform.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::ReffedMatrix m;
    if (svg::ParseTransform()(text.c_str(), m)) {
        const std::string printed = m.unparse();
        svg::ReffedMatrix back;
        if (!svg::ParseTransform()(printed.c_str(), back))
            std::abort();
    }
    bool invertible = false;
    (void)m.inv(&invertible);
    float box[4];
    m.boundingBoxOfRect(0, 0, 100, 50, &box[0], &box[1], &box[2], &box[3]);
    return 0;
}
