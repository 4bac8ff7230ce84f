// The EGL output's canvas text: accepted only as two decimal numbers with one blank between them,
// each within 32 bits, and then read back exactly (leading zeros aside).
#include "device/svgrender/SVGDisplayEGL.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The number a run of digits spells, or more than 32 bits' worth.
uint64_t valueOf(const std::string& digits)
{
    uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + uint64_t(c - '0');
        if (v > 0xFFFFFFFFull)
            return 0x100000000ull;
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t w = 7, h = 9;
    const bool ok = SVGDisplayEGL::parseCanvas(text, w, h);
    const size_t blank = text.find(' ');
    bool shape = blank != std::string::npos && blank > 0 && blank + 1 < text.size();
    for (size_t i = 0; shape && i < text.size(); ++i)
        shape = i == blank || (text[i] >= '0' && text[i] <= '9');
    const bool fits = shape && valueOf(text.substr(0, blank)) <= 0xFFFFFFFFull &&
                      valueOf(text.substr(blank + 1)) <= 0xFFFFFFFFull;
    if (ok != fits)
        abort();
    if (ok && (w != valueOf(text.substr(0, blank)) || h != valueOf(text.substr(blank + 1))))
        abort();
    if (!ok && (w != 7 || h != 9))
        abort();
    return 0;
}
