// Fuzz target of the colour and paint parsers (ColorSpec::parse with and without alpha,
// PaintSpec::parse, TransparentColorSpec::parse) and of the text forms they write back.
// Input: a mode byte (rendering mode, HDR mode), then the attribute text.
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/PaintSpec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto mode = static_cast<svg::RenderingMode>(data[0] & 3);
    const auto hdr = static_cast<svg::HDRMode>((data[0] >> 2) % 3);
    svg::ColorSpec::setRenderingMode(mode, hdr, (data[0] & 0x10) ? 203.f : 400.f);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1); // stops at a NUL inside

    svg::ColorSpec c;
    float alpha = 0;
    if (c.parse(text.c_str(), &alpha)) {
        const std::string back = c.unparse(alpha);
        svg::ColorSpec again;
        float alpha2 = 0;
        // Finite colours written back must read again.
        if (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::fabs(c[0]) < 1e6f &&
            std::fabs(c[1]) < 1e6f && std::fabs(c[2]) < 1e6f)
            check(again.parse(back.c_str(), &alpha2));
    }
    c.parse(text.c_str(), nullptr);

    svg::PaintSpec p;
    if (p.parse(text.c_str())) {
        const std::string back = p.unparse();
        check(!back.empty());
    }
    svg::TransparentColorSpec t;
    check(t.parse(text.c_str()));
    return 0;
}
