/*
 * Splits a comma-separated family list into trimmed, lower-cased names and joins such names back
 * with commas. Parsing collects into a local list and moves it into the set only after the whole
 * text was read, so a failed parse leaves the set empty and not half filled.
 */
#include "device/svglib/graphics/FontSet.h"

namespace svg {

const FontSet FontSet::empty;

namespace {

bool isFontSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

} // namespace

bool FontSet::parse(const char* text)
{
    m_vNames.clear();
    if (!text || !*text)
        return true;
    std::vector<std::string> items;
    const char* p = text;
    for (;;) {
        while (isFontSpace(*p))
            ++p;
        if (*p == '\0' || *p == ',')
            return false;
        const char* begin = p;
        while (*p != '\0' && *p != ',')
            ++p;
        const char* end = p;
        // Only the ends are trimmed; spaces inside a name stay.
        while (end > begin && isFontSpace(end[-1]))
            --end;
        std::string item(begin, end);
        // Only ASCII letters fold; other bytes (UTF-8 names) pass through untouched.
        for (char& c : item)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        items.push_back(std::move(item));
        if (*p == '\0')
            break;
        ++p; // the comma
        // A comma as the last character ends the list: "Arial," gives one name, while "Arial, "
        // goes round again and fails on the missing item.
        if (*p == '\0')
            break;
    }
    m_vNames = std::move(items);
    return true;
}

std::string FontSet::unparse() const
{
    std::string out;
    for (const std::string& name : m_vNames) {
        if (!out.empty())
            out += ',';
        out += name;
    }
    return out;
}

} // namespace svg
