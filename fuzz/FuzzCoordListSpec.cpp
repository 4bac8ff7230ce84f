// Coordinate lists from arbitrary bytes: parsing must neither crash nor hang, and the text form
// of whatever was read parses again into the same numbers (to the four decimals it keeps).
#include "device/svglib/graphics/CoordListSpec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::CoordListSpec list;
    (void)list.parse(text.c_str());
    const std::string written = list.unparse();
    svg::CoordListSpec back;
    if (list.count() == 0) {
        if (written != "none")
            std::abort();
        return 0;
    }
    if (!back.parse(written.c_str()) || back.count() != list.count())
        std::abort();
    for (uint64_t i = 0; i < list.count(); ++i) {
        const float v = list[i], b = back[i];
        if (std::isnan(v) != std::isnan(b))
            std::abort();
        if (std::isnan(v) || v == b)
            continue;
        const double slack = 5e-5 + std::fabs(static_cast<double>(v)) * 2.4e-7;
        if (std::isinf(v) || std::fabs(static_cast<double>(v) - b) > slack)
            std::abort();
    }
    return 0;
}
