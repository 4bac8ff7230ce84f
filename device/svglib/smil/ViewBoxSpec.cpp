/*
 * Parses viewBox text into a value and adds two such values for animation. parseViewBox reads from
 * a cursor and may stop before the end of the text; parse wraps it and demands that all the text
 * is used.
 */
#include "device/svglib/smil/ViewBoxSpec.h"

#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/internal/CNumber.h"

#include <cstring>

namespace svg {

namespace {

void skipWsp(const char*& p)
{
    while (isWsp(*p))
        ++p;
}

// One number as the C library's string-to-double reads it, in the C locale.
bool readNumber(const char*& p, double& out)
{
    char* end = nullptr;
    const double v = internal::strtodC(p, &end);
    // An end pointer that has not moved means that no number was found.
    if (end == p)
        return false;
    out = v;
    p = end;
    return true;
}

} // namespace

bool ViewBoxSpec::parseViewBox(const char*& cursor, ViewBoxSpec& out)
{
    const char*& p = cursor;
    skipWsp(p);
    // Only the four letters are compared, so "nonesuch" succeeds here with the cursor at "such";
    // parse then refuses it.
    if (strncmp(p, "none", 4) == 0) {
        p += 4;
        skipWsp(p);
        out = ViewBoxSpec{};
        return true;
    }
    double v[4];
    for (int i = 0; i < 4; ++i) {
        // One comma at most is skipped, so in "0,,5" the second comma reaches readNumber and the
        // parse fails.
        if (i > 0) {
            skipWsp(p);
            if (*p == ',')
                ++p;
            skipWsp(p);
        }
        if (!readNumber(p, v[i]))
            return false;
    }
    skipWsp(p);
    const float w = static_cast<float>(v[2]);
    const float h = static_cast<float>(v[3]);
    if (w < 0 || h < 0)
        return false;
    out.none = false;
    out.x = static_cast<float>(v[0]);
    out.y = static_cast<float>(v[1]);
    out.width = w;
    out.height = h;
    return true;
}

ViewBoxSpec& ViewBoxSpec::operator+=(const ViewBoxSpec& other)
{
    if (other.none)
        return *this;
    // Since "none" holds no box, the other value is taken whole, including its none flag.
    if (none) {
        *this = other;
        return *this;
    }
    x += other.x;
    y += other.y;
    width += other.width;
    height += other.height;
    return *this;
}

bool ViewBoxSpec::parse(const char* text)
{
    if (!text)
        return false;
    const char* p = text;
    // Works on a copy, because parseViewBox can succeed and still leave text behind, in which case
    // this value must not change.
    ViewBoxSpec v = *this;
    if (!parseViewBox(p, v) || *p != '\0')
        return false;
    *this = v;
    return true;
}

} // namespace svg
