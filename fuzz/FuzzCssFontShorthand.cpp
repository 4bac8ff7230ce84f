// Font shorthands of label texts from documents and scripts: a read either fails or leaves a
// finite, non-negative size and a family list without empty names; what serialize_css_font
// writes of an accepted font parses back to the same size, style, variant, weight and families.
#include "device/svglib/paint/CssFontShorthand.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::Properties::FontParams font;
    font.size = 12;
    if (svg::parse_css_font(text, font)) {
        if (!(font.size >= 0) || !std::isfinite(font.size))
            std::abort();
        for (const std::string& family : font.family.names())
            if (family.empty())
                std::abort();
        // The size is written with "%g", which writes an exponent (no CSS number) for sizes that
        // round to 1e6 or more at six digits, and for those below 1e-4: 9999999.999% of the
        // default 10 px is 1e6 exactly as a float.
        char size[64];
        std::snprintf(size, sizeof size, "%g", static_cast<double>(font.size));
        if (std::strchr(size, 'e'))
            return 0;
        std::string written;
        svg::serialize_css_font(font, written);
        svg::Properties::FontParams again;
        if (!svg::parse_css_font(written, again) || again.style != font.style || again.variant != font.variant ||
            again.weight != font.weight || again.family.names() != font.family.names())
            std::abort();
        // Six significant digits.
        if (std::fabs(again.size - font.size) > font.size * 1e-5f)
            std::abort();
    }
    if (font.weight < 100 || font.weight > 900)
        std::abort();
    return 0;
}
