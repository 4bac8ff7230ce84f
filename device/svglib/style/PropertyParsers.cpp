/*
 * Turns attribute text into typed property values: choices through a keyword map, font sizes
 * through a keyword table or the number parser, dash arrays through a coordinate list. Each
 * functor returns false on text it can't accept and writes its output just before returning true,
 * so a failed parse leaves the caller's value as it was.
 */
#include "device/svglib/style/PropertyParsers.h"

#include "device/svglib/graphics/CoordListSpec.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace svg {

bool ParseChoice::operator()(const char* text, int& out) const
{
    int32_t v = 0;
    if (!map || !map->lookup(text, v))
        return false;
    out = v;
    return true;
}

const StringToChoiceMap::Entry ParseFontSize::ms_aStringToFontSize[kKeywordCount] = {
    {Quark("xx-small"), 0}, {Quark("x-small"), 1}, {Quark("small"), 2},  {Quark("medium"), 3},  {Quark("large"), 4},
    {Quark("x-large"), 5},  {Quark("xx-large"), 6}, {Quark("larger"), 7}, {Quark("smaller"), 8},
};
const StringToChoiceMap ParseFontSize::ms_mapStringToFontSize(ms_aStringToFontSize, kKeywordCount);
// 12 * 1.2^k for k = -3..3 as single-precision values, then the stored forms of "larger" and
// "smaller".
const float ParseFontSize::ms_aFontSizes[kKeywordCount] = {
    std::bit_cast<float>(0x40DE38E3u), std::bit_cast<float>(0x41055555u), 10.0f, 12.0f,
    std::bit_cast<float>(0x41666667u), std::bit_cast<float>(0x418A3D71u), std::bit_cast<float>(0x41A5E355u),
    -2.0f, -1.0f,
};

bool ParseFontSize::operator()(const char* text, float& out) const
{
    int32_t row = 0;
    // Every keyword of the own table starts with a small letter; numbers skip it.
    const bool maybeKeyword = (text[0] >= 'a' && text[0] <= 'z') || map != &ms_mapStringToFontSize;
    // The row check guards the table index, because a map other than the built-in one may give
    // values outside 0..8. A word that matches no keyword goes on to the number parser.
    if (maybeKeyword && map && map->lookup(text, row) && row >= 0 && row < kKeywordCount) {
        out = ms_aFontSizes[row];
        return true;
    }
    float v = 0;
    // Written as !(v > 0) so that NaN is refused together with zero and negative numbers.
    if (!ParseNumber()(text, v) || !(v > 0) || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool ParseDashArray::operator()(const char* text, CoordListSpec& out) const
{
    if (std::strcmp(text, "none") == 0) {
        out.clear();
        return true;
    }
    CoordListSpec list;
    if (!list.parse(text))
        return false;
    double sum = 0;
    for (uint64_t i = 0; i < list.count(); ++i) {
        if (list[i] < 0)
            return false;
        sum += list[i];
    }
    if (sum == 0) {
        out.clear();
        return true;
    }
    if (list.count() % 2 != 0) {
        // The count is taken before the loop because append grows the list: 5,3,2 becomes
        // 5,3,2,5,3,2.
        const uint64_t n = list.count();
        for (uint64_t i = 0; i < n; ++i)
            list.append(list[i]);
    }
    out = list;
    return true;
}

} // namespace svg
