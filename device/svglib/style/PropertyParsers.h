// Parser functors of the property values: keyword choices, plain strings, objects with their own
// parse, font sizes (with the CSS size keywords) and dash arrays. Stateless apart from the
// keyword map a choice carries; any thread.
#pragma once

#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/StringToChoiceMap.h"

#include <string>

namespace svg {

class CoordListSpec;

// A keyword of its map, exactly, giving the keyword's value.
struct ParseChoice {
    const StringToChoiceMap* map = nullptr;
    bool operator()(const char* text, int& out) const;
};

// The text unchanged; never fails.
struct ParseString {
    bool operator()(const char* text, std::string& out) const
    {
        out = text;
        return true;
    }
};

// T's own parse(text).
template <class T> struct ParseObject {
    bool operator()(const char* text, T& out) const { return out.parse(text); }
};

// A size keyword ("xx-small" .. "xx-large" as 12 * 1.2^k, "larger" -2, "smaller" -1) or a
// number above 0.
struct ParseFontSize {
    static constexpr int32_t kKeywordCount = 9;
    static const StringToChoiceMap::Entry ms_aStringToFontSize[kKeywordCount];
    static const StringToChoiceMap ms_mapStringToFontSize;
    // The size of each keyword row, by row value.
    static const float ms_aFontSizes[kKeywordCount];

    const StringToChoiceMap* map = &ms_mapStringToFontSize;
    bool operator()(const char* text, float& out) const;
};

// "none" (empty), or a list of non-negative numbers: a zero sum gives the empty list, an odd
// count is repeated once.
struct ParseDashArray {
    bool operator()(const char* text, CoordListSpec& out) const;
};

} // namespace svg
