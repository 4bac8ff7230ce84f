// udev's encoded property values: decoding never grows the text and leaves escape-free text as
// it was.
#include "device/svglib/media/internal/UVCSource2.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = svg::unescapeUdevValue(text.c_str());
    const std::string prefix = text.substr(0, text.find('\0'));
    if (decoded.size() > prefix.size())
        std::abort();
    if (prefix.find('\\') == std::string::npos && decoded != prefix)
        std::abort();
    return 0;
}
