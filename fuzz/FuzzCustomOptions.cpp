// Fuzzes the custom header lines a page view applies to its loads: every pair kept has a token
// name that no page may not set, and a value without line breaks or NUL bytes.
#include "device/svglib/web/chromium/internal/CustomOptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, value] : svg::chromium::parseCustomHeaders(text)) {
        if (name.empty() || svg::chromium::isHeaderForbidden(name))
            abort();
        for (unsigned char c : name)
            if (c <= 32 || c >= 127 || c == ':')
                abort();
        for (unsigned char c : value)
            if (c == '\r' || c == '\n' || c == 0)
                abort();
        if (!value.empty() && (value.front() == ' ' || value.back() == ' '))
            abort();
    }
    return 0;
}
