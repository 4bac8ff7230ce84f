/*
 * Reads lengths such as "12", "2in", "50%" or "auto" and adds them for animation. The cursor-based
 * reader takes one length from the front of a text and leaves the rest to its caller, while the
 * member parser demands that nothing is left. Absolute units are converted on reading, so later
 * code meets only user units, millimetres, percentages and auto.
 */
#include "device/svglib/style/LengthSpec.h"

#include <cstring>

#include "device/svglib/style/AttributeParsers.h"

namespace svg {

const LengthSpec LengthSpec::Auto{0.f, LengthSpec::UnitAuto};

bool parseFloat(const char*& cursor, LengthSpec& out)
{
    const char* p = cursor;
    while (isWsp(*p))
        ++p;
    // Only four characters are compared, so "autox" reads as auto with the cursor on "x"; a caller
    // that wants the whole text must check what remains.
    if (std::strncmp(p, "auto", 4) == 0) {
        out = LengthSpec::Auto;
        cursor = p + 4;
        return true;
    }
    // The number goes into a local first, so out and the cursor stay unchanged on failure.
    float v = 0;
    if (!parseFloat(p, v)) // also skips the white space after the number
        return false;
    int32_t unit = LengthSpec::UnitUser;
    if (p[0] == '%') {
        unit = LengthSpec::UnitPercent;
        ++p;
    } else {
        // An inch is 25.4 mm, a pica a sixth and a point a seventy-second of it: "2in" becomes
        // 50.8 and "72pt" about 25.4. A suffix not listed is left unread, with the number taken as
        // user units.
        static const struct {
            char name[3];
            float factor; // to millimetres; 0 for user units
        } s_units[] = {{"cm", 10.f}, {"in", 25.4f}, {"mm", 1.f}, {"pc", 4.233333f}, {"pt", 0.35277778f}, {"px", 0.f}};
        for (const auto& u : s_units) {
            if (p[0] == u.name[0] && p[1] == u.name[1]) {
                if (u.factor != 0.f) {
                    unit = LengthSpec::UnitMillimetres;
                    v *= u.factor;
                }
                p += 2;
                break;
            }
        }
    }
    out.value = v;
    out.unit = unit;
    cursor = p;
    return true;
}

bool LengthSpec::parse(const char* text)
{
    const char* p = text;
    LengthSpec v;
    if (!parseFloat(p, v) || *p != '\0') {
        *this = Auto;
        return false;
    }
    *this = v;
    return true;
}

// 10 mm plus 5 mm gives 15 mm, but 10 mm plus 5 % gives 5 %, as there is no reference length here
// to convert with.
LengthSpec& LengthSpec::operator+=(const LengthSpec& other)
{
    if (unit != other.unit || unit == UnitAuto)
        *this = other;
    else
        value += other.value;
    return *this;
}

} // namespace svg
