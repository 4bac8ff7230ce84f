// svg::AutoNumberSpec: a number or "auto". Value type.
#pragma once

namespace svg {

struct AutoNumberSpec {
    float value = 0;       // 0 when auto
    bool isNumber = false; // false means "auto"

    // Empty text and exactly "auto" are auto; otherwise a whole number with optional white
    // space. A failure leaves auto.
    bool parse(const char* text);
    // Additive animation: numbers add; otherwise this takes the other's value.
    AutoNumberSpec& operator+=(const AutoNumberSpec& other);
};

// At the end of the text or at "auto" (no white space skipped before it): auto. Otherwise a
// number; on failure the value is unchanged.
bool parseFloat(const char*& cursor, AutoNumberSpec& out);

} // namespace svg
