/*
 * Converts text and numbers from a document into forms a text layout can take without overflow or
 * broken characters. The numeric conversions test for NaN first, then clamp, and cast last, since
 * casting an out-of-range double to int is undefined. The string functions treat a byte of the
 * form 10xxxxxx as the continuation of a character, so counting and skipping need no decoding.
 */
#include "device/svglib/text/internal/TextLimits.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/style/ColorSpec.h"

#include <glib.h>

#include <cmath>

namespace svg::internal {

int toPangoUnits(double v)
{
    if (std::isnan(v))
        return 0;
    // The product is formed in double, so a huge v is clamped by the comparisons below before the
    // cast; 1.5 gives 1536, and 2e6 gives kMaxPangoUnits.
    double u = 1024.0 * v;
    if (u >= kMaxPangoUnits)
        return kMaxPangoUnits;
    if (u <= -kMaxPangoUnits)
        return -kMaxPangoUnits;
    return static_cast<int>(u);
}

int truncateCoordinate(double v)
{
    if (std::isnan(v))
        return 0;
    // The limit is 1048576, whose 1024-fold is exactly kMaxPangoUnits.
    constexpr double limit = kMaxPangoUnits / 1024;
    if (v >= limit)
        return static_cast<int>(limit);
    if (v <= -limit)
        return -static_cast<int>(limit);
    return static_cast<int>(v);
}

void appendValidUTF8(std::string& out, const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    const char* bad = nullptr;
    // With an explicit length, g_utf8_validate also fails on an embedded NUL, which sends such
    // text to the loop below.
    if (g_utf8_validate(p, static_cast<gssize>(text.size()), &bad) && bad == end) {
        out += text;
        return;
    }
    out.reserve(out.size() + text.size() + 8);
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib answers -1 for an invalid sequence and -2 for one cut off at the end.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c == 0) {
            out += "\xEF\xBF\xBD";
            ++p;
            // One replacement per broken sequence: skip its continuation bytes.
            while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80)
                ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        out.append(p, next);
        p = next;
    }
}

std::string makeValidUTF8(const std::string& text)
{
    std::string out;
    appendValidUTF8(out, text);
    return out;
}

long charsToBytes(const std::string& text, long chars)
{
    if (chars < 0)
        return -1;
    // For "aé", 1 character gives byte 1, 2 give byte 3 and 3 give -1.
    size_t i = 0;
    for (long n = 0; n < chars; ++n) {
        if (i >= text.size())
            return -1;
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return static_cast<long>(i);
}

long bytesToChars(const std::string& text, size_t index)
{
    if (index > text.size())
        index = text.size();
    long n = 0;
    for (size_t i = 0; i < index; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++n;
    return n;
}

Properties::PaintParams solidPaint(const ColorSpec& color)
{
    Properties::PaintParams p;
    p.fill.type = PaintServer::SOLID;
    p.fill.color = color;
    return p;
}

Properties::PaintParams noPaint()
{
    return Properties::PaintParams(); // neither fill nor stroke
}

} // namespace svg::internal
