// svg::LengthSpec: a length with its unit; absolute units are held in millimetres. Value type.
#pragma once

#include <cstdint>

namespace svg {

struct LengthSpec {
    enum Unit : int32_t { UnitUser = 0, UnitMillimetres = 1, UnitPercent = 2, UnitAuto = 3 };

    float value = 0;
    int32_t unit = UnitUser;

    // {0, auto}.
    static const LengthSpec Auto;

    // A whole length (white space allowed before the unit, not after it); a failure leaves auto.
    bool parse(const char* text);
    // Additive animation: other units, or an auto value here, take the other's value.
    LengthSpec& operator+=(const LengthSpec& other);

    friend bool operator==(const LengthSpec& a, const LengthSpec& b) { return a.value == b.value && a.unit == b.unit; }
};

// "auto" or a number with an optional unit; on failure the value is unchanged.
bool parseFloat(const char*& cursor, LengthSpec& out);

} // namespace svg
