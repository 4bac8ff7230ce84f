/*
 * Reads number lists from attribute text, writes them back and compares them, all on the float
 * vector the class derives from.
 */
#include "device/svglib/graphics/CoordListSpec.h"

#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/internal/CNumber.h"

namespace svg {

const CoordListSpec CoordListSpec::empty;
const CoordListSpec CoordListSpec::zero{0.0f};

bool CoordListSpec::parse(const char* text)
{
    *this = CoordListSpec(); // emptied and its storage released
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const char* p = text;
    // For "1,,2" the first pass stores 1 and takes one comma; the next finds no number at the
    // second comma and returns false, leaving [1]. The text must not be null.
    while (*p != '\0') {
        char* end = nullptr;
        // strtod in the "C" locale whatever the process locale says.
        double v = internal::strtodC(p, &end);
        if (end == p)
            return false;
        p = end;
        while (blank(*p))
            ++p;
        if (*p == ',')
            ++p;
        // Needed so that "1, " reaches the terminator instead of failing on the blank.
        while (blank(*p))
            ++p;
        append(static_cast<float>(v));
    }
    return true;
}

std::string CoordListSpec::unparse() const
{
    if (count() == 0)
        return "none";
    std::string out;
    for (uint64_t i = 0; i < count(); ++i) {
        if (i > 0)
            out += ',';
        vector<float> one;
        one.append((*this)[i]);
        out += toString(one);
    }
    return out;
}

bool CoordListSpec::operator==(const CoordListSpec& other) const
{
    if (count() != other.count())
        return false;
    // Float equality applies: a list holding NaN differs even from itself.
    for (uint64_t i = 0; i < count(); ++i)
        if (!((*this)[i] == other[i]))
            return false;
    return true;
}

} // namespace svg
