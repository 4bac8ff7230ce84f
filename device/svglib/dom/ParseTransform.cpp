/*
 * Parses a transform text with one cursor over a NUL-terminated string. The call operator resets
 * the target, settles the empty text, none and ref(...) first, and otherwise loops over
 * name(arguments) items, multiplying each matrix into the target. parseItem reads the arguments
 * through the small readers, which move the caller's cursor and report success; the loop itself
 * checks the parentheses and the separators between items.
 */
#include "device/svglib/dom/ParseTransform.h"

#include "device/svglib/style/internal/CNumber.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string_view>

namespace svg {

namespace {

// Number and separator readers with the engine's attribute-reader contract: whitespace is
// space, tab, line feed and carriage return; numbers follow strtod in the C locale, narrowed to
// float.
bool isWsp(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

void skipWsp(const char*& p)
{
    while (isWsp(*p))
        ++p;
}

// On failure the cursor stays after the leading whitespace.
bool readFloatNoTrailing(const char*& p, float& out)
{
    skipWsp(p);
    char* end = nullptr;
    const double v = svg::internal::strtodC(p, &end);
    if (end == p)
        return false;
    out = static_cast<float>(v);
    p = end;
    return true;
}

// Swallows trailing whitespace too, so it suits a last argument; before a readCommaWsp it would
// eat the separator, and "1 2" would fail.
bool readFloat(const char*& p, float& out)
{
    if (!readFloatNoTrailing(p, out))
        return false;
    skipWsp(p);
    return true;
}

// A comma-wsp: whitespace, at most one comma, whitespace; it must start at one of them.
bool readCommaWsp(const char*& p)
{
    if (*p == ',') {
        ++p;
        skipWsp(p);
        return true;
    }
    if (!isWsp(*p))
        return false;
    skipWsp(p);
    if (*p == ',') {
        ++p;
        skipWsp(p);
    }
    return true;
}

bool startsWith(const char* p, std::string_view word)
{
    // The view ends at the NUL and substr clamps, so a text shorter than the word compares
    // unequal.
    return std::string_view(p).substr(0, word.size()) == word;
}

// ref(svg) or ref(svg[,] x comma-wsp y), the cursor after "ref".
bool parseRef(const char* p, ReffedMatrix& target)
{
    skipWsp(p);
    if (*p++ != '(')
        return false;
    skipWsp(p);
    if (!startsWith(p, "svg"))
        return false;
    p += 3;
    float x = 0, y = 0;
    skipWsp(p);
    if (*p != ')') {
        if (*p == ',')
            ++p;
        if (!readFloatNoTrailing(p, x) || !readCommaWsp(p) || !readFloat(p, y))
            return false;
        if (*p != ')')
            return false;
    }
    ++p;
    skipWsp(p);
    if (*p != '\0')
        return false;
    // The target is written only once the whole text has passed: ref(svg, 10 20) gives ref 1, e 10
    // and f 20, and ref(svg) leaves e and f at 0.
    target.ref = 1;
    target.e = x;
    target.f = y;
    return true;
}

// A first number and an optional second one, as in translate(tx[ ty]) and scale(sx[ sy]).
bool readOneOrTwo(const char*& p, float& first, float& second, bool& hasSecond)
{
    if (!readFloatNoTrailing(p, first))
        return false;
    // The result is ignored because the separator is optional here: "10-5" reads as 10 and -5.
    readCommaWsp(p);
    hasSecond = readFloat(p, second);
    return hasSecond || *p == ')';
}

// Reads the arguments of one item up to (not including) the closing parenthesis.
bool parseItem(std::string_view name, const char*& p, Matrix& item)
{
    if (name == "matrix") {
        float v[6];
        for (int i = 0; i < 5; ++i)
            if (!readFloatNoTrailing(p, v[i]) || !readCommaWsp(p))
                return false;
        if (!readFloat(p, v[5]))
            return false;
        item = Matrix(v[0], v[1], v[2], v[3], v[4], v[5]);
        return true;
    }
    if (name == "translate") {
        float tx, ty = 0;
        bool two = false;
        if (!readOneOrTwo(p, tx, ty, two))
            return false;
        item = Matrix(1, 0, 0, 1, tx, two ? ty : 0);
        return true;
    }
    if (name == "scale") {
        float sx, sy = 0;
        bool two = false;
        if (!readOneOrTwo(p, sx, sy, two))
            return false;
        // One number scales both axes: scale(2) gives 2 and 2, whereas translate(5) leaves ty at
        // 0.
        item = Matrix(sx, 0, 0, two ? sy : sx, 0, 0);
        return true;
    }
    if (name == "rotate") {
        float angle, cx, cy;
        if (!readFloatNoTrailing(p, angle))
            return false;
        // The separator may turn out to be mere trailing whitespace, as in rotate(30 ), so the
        // cursor is kept to go back to. From there a comma is refused, since only whitespace may
        // precede the parenthesis.
        const char* save = p;
        if (readCommaWsp(p) && readFloatNoTrailing(p, cx)) {
            if (!readCommaWsp(p) || !readFloat(p, cy))
                return false;
            // Moves the centre to the origin, rotates and moves back, so (cx, cy) stays fixed.
            item = Matrix(1, 0, 0, 1, cx, cy) * Matrix::rotation(angle) * Matrix(1, 0, 0, 1, -cx, -cy);
            return true;
        }
        p = save;
        skipWsp(p);
        if (*p != ')')
            return false;
        item = Matrix::rotation(angle);
        return true;
    }
    if (name == "skewX" || name == "skewY") {
        float angle;
        if (!readFloat(p, angle))
            return false;
        item = name == "skewX" ? Matrix::skewX(angle) : Matrix::skewY(angle);
        return true;
    }
    return false;
}

} // namespace

bool ParseTransform::operator()(const char* text, ReffedMatrix& target) const
{
    target = ReffedMatrix();
    if (!text)
        return false;
    const char* p = text;
    skipWsp(p);
    if (*p == '\0')
        return true;
    if (startsWith(p, "none")) {
        p += 4;
        skipWsp(p);
        return *p == '\0';
    }
    if (startsWith(p, "ref")) {
        if (parseRef(p + 3, target))
            return true;
        target = ReffedMatrix();
        return false;
    }
    while (true) {
        const char* nameStart = p;
        while (*p != '\0' && *p != '(' && !isWsp(*p))
            ++p;
        if (*p == '\0')
            return false;
        const std::string_view name(nameStart, static_cast<size_t>(p - nameStart));
        skipWsp(p);
        if (*p++ != '(')
            return false;
        skipWsp(p);
        Matrix item;
        if (!parseItem(name, p, item))
            return false;
        skipWsp(p);
        if (*p++ != ')')
            return false;
        // Items need a separator: scale(2)translate(3) stops here, before the scale is multiplied
        // in.
        if (*p != '\0' && *p != ',' && !isWsp(*p))
            return false;
        // Any run of commas and whitespace separates items, and one may also end the text.
        while (*p == ',' || isWsp(*p))
            ++p;
        // Items multiply on the right in text order, and ref stays 0.
        static_cast<Matrix&>(target) *= item;
        if (*p == '\0')
            return true;
    }
}

} // namespace svg
