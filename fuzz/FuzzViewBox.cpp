// viewBox and preserveAspectRatio texts from arbitrary bytes: no crash, no undefined behaviour; a
// parsed viewBox never has a negative size, and the aspect-ratio transform of a positive box into
// a positive viewport is finite with equal scales unless the text asks for "none".
#include "device/svglib/smil/ViewBoxSpec.h"
#include "device/svglib/smil/ViewPort.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::ViewBoxSpec vb;
    if (vb.parse(text.c_str()) && !vb.none && (vb.width < 0 || vb.height < 0))
        std::abort();
    const char* cursor = text.c_str();
    svg::ViewBoxSpec partial;
    if (svg::ViewBoxSpec::parseViewBox(cursor, partial) && (cursor < text.c_str() || cursor > text.c_str() + size))
        std::abort();

    svg::Matrix out;
    bool overflow = false;
    svg::ViewPort::computeViewportTransform(3, 4, 100, 50, svg::Matrix::identity, 0, 0, 640, 360, text.c_str(), out,
                                            overflow);
    if (!std::isfinite(out.a) || !std::isfinite(out.d) || !std::isfinite(out.e) || !std::isfinite(out.f))
        std::abort();
    if (out.a != out.d && text.find("none") == std::string::npos)
        std::abort();
    return 0;
}
