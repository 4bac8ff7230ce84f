#include "device/svglib/graphics/CoordListSpec.h"

#include "device/svglib/style/AttributeParsers.h"

namespace svg {

const CoordListSpec CoordListSpec::empty;
const CoordListSpec CoordListSpec::zero{0.0f};

bool CoordListSpec::parse(const char* text)
{
    clear();
    const char* p = text;
    while (isWsp(*p))
        ++p;
    if (*p == '\0')
        return true;
    for (;;) {
        float v = 0;
        if (!parseFloat(p, v))
            return false;
        append(v);
        if (*p == '\0')
            return true;
        if (*p == ',') {
            ++p;
            while (isWsp(*p))
                ++p;
            if (*p == '\0')
                return false; // a comma must stand between two numbers
        }
    }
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
    for (uint64_t i = 0; i < count(); ++i)
        if (!((*this)[i] == other[i]))
            return false;
    return true;
}

} // namespace svg
