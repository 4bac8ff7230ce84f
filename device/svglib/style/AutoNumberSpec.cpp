/*
 * Reads "auto" or a number, either as a whole text or at a cursor, and adds two such values for
 * additive animation.
 */
#include "device/svglib/style/AutoNumberSpec.h"

#include <cstring>

#include "device/svglib/style/AttributeParsers.h"

namespace svg {

bool AutoNumberSpec::parse(const char* text)
{
    value = 0;
    isNumber = false;
    if (*text == '\0')
        return true;
    // Equal first four characters mean text[4] is still inside the text or its NUL.
    if (std::strncmp(text, "auto", 4) == 0)
        return text[4] == '\0';
    const char* p = text;
    float v = 0;
    if (!parseFloat(p, v) || *p != '\0')
        return false;
    value = v;
    isNumber = true;
    return true;
}

AutoNumberSpec& AutoNumberSpec::operator+=(const AutoNumberSpec& other)
{
    if (isNumber && other.isNumber) {
        value += other.value;
    } else {
        // With either side auto the other operand replaces this one: auto + 5 is 5, 5 + auto is
        // auto.
        isNumber = other.isNumber;
        value = other.value;
    }
    return *this;
}

bool parseFloat(const char*& cursor, AutoNumberSpec& out)
{
    if (*cursor == '\0') {
        out = AutoNumberSpec();
        return true;
    }
    if (std::strncmp(cursor, "auto", 4) == 0) {
        out = AutoNumberSpec();
        cursor += 4;
        return true;
    }
    float v = 0;
    if (!parseFloat(cursor, v))
        return false;
    out.value = v;
    out.isNumber = true;
    return true;
}

} // namespace svg
