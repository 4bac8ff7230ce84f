// Conditional-processing attribute texts from arbitrary bytes: the first byte chooses the
// attribute, the rest is its value. No crash, no undefined behaviour; tokens never hold a
// separator, an empty value never matches, and a copy matches as its source does.
#include "device/svglib/graphics/Conditional.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool holdsSeparator(const svg::vector<std::string>& tokens, bool commas)
{
    for (const std::string& t : tokens)
        for (char c : t)
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || (commas && c == ','))
                return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    svg::Conditional c;
    switch (data[0] % 6) {
    case 0:
        c.parseRequiredFeatures(text.c_str());
        if (c.features() == 0)
            std::abort();
        break;
    case 1:
        c.parseRequiredExtensions(text.c_str());
        if (c.extensions() == 0)
            std::abort();
        break;
    case 2:
        c.parseSystemLanguage(text.c_str());
        if (holdsSeparator(c.languages(), true))
            std::abort();
        break;
    case 3:
        c.parseRequiredFormats(text.c_str());
        if (holdsSeparator(c.formats(), false))
            std::abort();
        break;
    case 4:
        c.parseRequiredFonts(text.c_str());
        if (holdsSeparator(c.fonts(), false))
            std::abort();
        break;
    default:
        c.parseMultiScreenId(text.c_str());
        if (holdsSeparator(c.screenIds(), true))
            std::abort();
        break;
    }
    const bool matches = c.match(nullptr);
    const svg::Conditional copy(c);
    if (copy.match(nullptr) != matches)
        std::abort();
    if (text.find_first_not_of(" \t\r\n,") == std::string::npos && matches && data[0] % 6 != 3 && data[0] % 6 != 4)
        std::abort(); // nothing but separators never matches (formats and fonts split at blanks only)
    for (const std::string& f : c.formats())
        (void)svg::Conditional::checkFormatStandIn(f);
    return 0;
}
