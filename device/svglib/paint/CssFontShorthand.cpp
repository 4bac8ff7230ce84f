#include "device/svglib/paint/CssFontShorthand.h"

#include <cctype>
#include <cmath>
#include <list>
#include <locale>
#include <sstream>

namespace svg {

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// A number in the C locale at the start of s; false when there is none.
bool leadingNumber(const std::string& s, float& value, std::string& rest)
{
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    float v;
    if (!(in >> v) || !std::isfinite(v))
        return false;
    value = v;
    std::getline(in, rest, '\0');
    return true;
}

} // namespace

bool readCssFontShorthand(const std::string& text, Properties::FontParams& font)
{
    std::istringstream words(text);
    std::string word;
    std::string remainder;
    bool sized = false;
    while (words >> word) {
        const std::string w = lower(word);
        if (w == "italic") {
            font.style = Properties::FontStyleItalic;
        } else if (w == "oblique") {
            font.style = Properties::FontStyleOblique;
        } else if (w == "normal") {
            continue;
        } else if (w == "small-caps") {
            font.variant = 1;
        } else if (w == "bold") {
            font.weight = 700;
        } else if (w.size() == 3 && std::isdigit(static_cast<unsigned char>(w[0])) && w[1] == '0' && w[2] == '0' &&
                   w[0] != '0') {
            font.weight = (w[0] - '0') * 100;
        } else {
            float size = 0;
            std::string unit;
            if (!leadingNumber(w, size, unit) || !(size > 0))
                return false;
            const std::string u = unit.substr(0, unit.find('/'));
            if (u == "pt")
                size = size * 4 / 3;
            else if (!(u.empty() || u == "px"))
                return false;
            font.size = size;
            sized = true;
            std::getline(words, remainder, '\0');
            break;
        }
    }
    if (!sized)
        return false;
    std::string families = trim(remainder);
    if (families.empty())
        return true;
    std::string names;
    std::istringstream list(families);
    std::string name;
    while (std::getline(list, name, ',')) {
        name = trim(name);
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
            name = trim(name.substr(1, name.size() - 2));
        if (!name.empty())
            names += (names.empty() ? "" : ",") + name;
    }
    FontSet set;
    if (!names.empty() && set.parse(names.c_str()) && !set.names().empty())
        font.family = set;
    return true;
}

} // namespace svg
