/*
 * Reads CSS colour text into components of the calling thread's target space and writes such
 * components back as text. parseColor tries a # literal, then a function notation, then a keyword;
 * each route passes three components and their space to from(), which converts them with a
 * ColorLiteralParser cached in the thread's TargetSpace. Stored colours are not converted again
 * when setRenderingMode changes the target, so the mode must be set before parsing. unparse must
 * likewise run under the mode the colour was made in.
 */
#include "device/svglib/style/ColorSpec.h"

#include <cmath>
#include <cstring>

#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/internal/CFormat.h"
#include "device/svglib/style/internal/CNumber.h"

namespace svg {

// Built from raw components rather than through from(), so these constants neither need nor create
// a target space.
const ColorSpec ColorSpec::black(0, 0, 0);
const ColorSpec ColorSpec::white(1, 1, 1);

// Quarks are interned by these initialisers before the maps below (same unit, later) index them.
const StringToChoiceMap::Entry ColorSpec::ms_aStringToColor[147] = {
    {Quark("aliceblue"), 0xF0F8FF},
    {Quark("antiquewhite"), 0xFAEBD7},
    {Quark("aqua"), 0x00FFFF},
    {Quark("aquamarine"), 0x7FFFD4},
    {Quark("azure"), 0xF0FFFF},
    {Quark("beige"), 0xF5F5DC},
    {Quark("bisque"), 0xFFE4C4},
    {Quark("black"), 0x000000},
    {Quark("blanchedalmond"), 0xFFEBCD},
    {Quark("blue"), 0x0000FF},
    {Quark("blueviolet"), 0x8A2BE2},
    {Quark("brown"), 0xA52A2A},
    {Quark("burlywood"), 0xDEB887},
    {Quark("cadetblue"), 0x5F9EA0},
    {Quark("chartreuse"), 0x7FFF00},
    {Quark("chocolate"), 0xD2691E},
    {Quark("coral"), 0xFF7F50},
    {Quark("cornflowerblue"), 0x6495ED},
    {Quark("cornsilk"), 0xFFF8DC},
    {Quark("crimson"), 0xDC143C},
    {Quark("cyan"), 0x00FFFF},
    {Quark("darkblue"), 0x00008B},
    {Quark("darkcyan"), 0x008B8B},
    {Quark("darkgoldenrod"), 0xB8860B},
    {Quark("darkgray"), 0xA9A9A9},
    {Quark("darkgreen"), 0x006400},
    {Quark("darkgrey"), 0xA9A9A9},
    {Quark("darkkhaki"), 0xBDB76B},
    {Quark("darkmagenta"), 0x8B008B},
    {Quark("darkolivegreen"), 0x556B2F},
    {Quark("darkorange"), 0xFF8C00},
    {Quark("darkorchid"), 0x9932CC},
    {Quark("darkred"), 0x8B0000},
    {Quark("darksalmon"), 0xE9967A},
    {Quark("darkseagreen"), 0x8FBC8F},
    {Quark("darkslateblue"), 0x483D8B},
    {Quark("darkslategray"), 0x2F4F4F},
    {Quark("darkslategrey"), 0x2F4F4F},
    {Quark("darkturquoise"), 0x00CED1},
    {Quark("darkviolet"), 0x9400D3},
    {Quark("deeppink"), 0xFF1493},
    {Quark("deepskyblue"), 0x00BFFF},
    {Quark("dimgray"), 0x696969},
    {Quark("dimgrey"), 0x696969},
    {Quark("dodgerblue"), 0x1E90FF},
    {Quark("firebrick"), 0xB22222},
    {Quark("floralwhite"), 0xFFFAF0},
    {Quark("forestgreen"), 0x228B22},
    {Quark("fuchsia"), 0xFF00FF},
    {Quark("gainsboro"), 0xDCDCDC},
    {Quark("ghostwhite"), 0xF8F8FF},
    {Quark("gold"), 0xFFD700},
    {Quark("goldenrod"), 0xDAA520},
    {Quark("gray"), 0x808080},
    {Quark("green"), 0x008000},
    {Quark("greenyellow"), 0xADFF2F},
    {Quark("grey"), 0x808080},
    {Quark("honeydew"), 0xF0FFF0},
    {Quark("hotpink"), 0xFF69B4},
    {Quark("indianred"), 0xCD5C5C},
    {Quark("indigo"), 0x4B0082},
    {Quark("ivory"), 0xFFFFF0},
    {Quark("khaki"), 0xF0E68C},
    {Quark("lavender"), 0xE6E6FA},
    {Quark("lavenderblush"), 0xFFF0F5},
    {Quark("lawngreen"), 0x7CFC00},
    {Quark("lemonchiffon"), 0xFFFACD},
    {Quark("lightblue"), 0xADD8E6},
    {Quark("lightcoral"), 0xF08080},
    {Quark("lightcyan"), 0xE0FFFF},
    {Quark("lightgoldenrodyellow"), 0xFAFAD2},
    {Quark("lightgray"), 0xD3D3D3},
    {Quark("lightgreen"), 0x90EE90},
    {Quark("lightgrey"), 0xD3D3D3},
    {Quark("lightpink"), 0xFFB6C1},
    {Quark("lightsalmon"), 0xFFA07A},
    {Quark("lightseagreen"), 0x20B2AA},
    {Quark("lightskyblue"), 0x87CEFA},
    {Quark("lightslategray"), 0x778899},
    {Quark("lightslategrey"), 0x778899},
    {Quark("lightsteelblue"), 0xB0C4DE},
    {Quark("lightyellow"), 0xFFFFE0},
    {Quark("lime"), 0x00FF00},
    {Quark("limegreen"), 0x32CD32},
    {Quark("linen"), 0xFAF0E6},
    {Quark("magenta"), 0xFF00FF},
    {Quark("maroon"), 0x800000},
    {Quark("mediumaquamarine"), 0x66CDAA},
    {Quark("mediumblue"), 0x0000CD},
    {Quark("mediumorchid"), 0xBA55D3},
    {Quark("mediumpurple"), 0x9370DB},
    {Quark("mediumseagreen"), 0x3CB371},
    {Quark("mediumslateblue"), 0x7B68EE},
    {Quark("mediumspringgreen"), 0x00FA9A},
    {Quark("mediumturquoise"), 0x48D1CC},
    {Quark("mediumvioletred"), 0xC71585},
    {Quark("midnightblue"), 0x191970},
    {Quark("mintcream"), 0xF5FFFA},
    {Quark("mistyrose"), 0xFFE4E1},
    {Quark("moccasin"), 0xFFE4B5},
    {Quark("navajowhite"), 0xFFDEAD},
    {Quark("navy"), 0x000080},
    {Quark("oldlace"), 0xFDF5E6},
    {Quark("olive"), 0x808000},
    {Quark("olivedrab"), 0x6B8E23},
    {Quark("orange"), 0xFFA500},
    {Quark("orangered"), 0xFF4500},
    {Quark("orchid"), 0xDA70D6},
    {Quark("palegoldenrod"), 0xEEE8AA},
    {Quark("palegreen"), 0x98FB98},
    {Quark("paleturquoise"), 0xAFEEEE},
    {Quark("palevioletred"), 0xDB7093},
    {Quark("papayawhip"), 0xFFEFD5},
    {Quark("peachpuff"), 0xFFDAB9},
    {Quark("peru"), 0xCD853F},
    {Quark("pink"), 0xFFC0CB},
    {Quark("plum"), 0xDDA0DD},
    {Quark("powderblue"), 0xB0E0E6},
    {Quark("purple"), 0x800080},
    {Quark("red"), 0xFF0000},
    {Quark("rosybrown"), 0xBC8F8F},
    {Quark("royalblue"), 0x4169E1},
    {Quark("saddlebrown"), 0x8B4513},
    {Quark("salmon"), 0xFA8072},
    {Quark("sandybrown"), 0xF4A460},
    {Quark("seagreen"), 0x2E8B57},
    {Quark("seashell"), 0xFFF5EE},
    {Quark("sienna"), 0xA0522D},
    {Quark("silver"), 0xC0C0C0},
    {Quark("skyblue"), 0x87CEEB},
    {Quark("slateblue"), 0x6A5ACD},
    {Quark("slategray"), 0x708090},
    {Quark("slategrey"), 0x708090},
    {Quark("snow"), 0xFFFAFA},
    {Quark("springgreen"), 0x00FF7F},
    {Quark("steelblue"), 0x4682B4},
    {Quark("tan"), 0xD2B48C},
    {Quark("teal"), 0x008080},
    {Quark("thistle"), 0xD8BFD8},
    {Quark("tomato"), 0xFF6347},
    {Quark("turquoise"), 0x40E0D0},
    {Quark("violet"), 0xEE82EE},
    {Quark("wheat"), 0xF5DEB3},
    {Quark("white"), 0xFFFFFF},
    {Quark("whitesmoke"), 0xF5F5F5},
    {Quark("yellow"), 0xFFFF00},
    {Quark("yellowgreen"), 0x9ACD32},
};
// The count repeats the array's bound; adding a name means changing both, and the declaration too.
const StringToChoiceMap ColorSpec::ms_mapStringToColor(ms_aStringToColor, 147);

// "xyz" and "xyz-d65" share one code. The names that unparse writes inside color() must stay in
// this table, or its output could not be read back.
const StringToChoiceMap::Entry ColorSpec::ms_aStringToColorSpace[14] = {
    {Quark("srgb"), CSS_SRGB},
    {Quark("srgb-linear"), CSS_SRGB_LINEAR},
    {Quark("display-p3"), CSS_DISPLAY_P3},
    {Quark("a98-rgb"), CSS_A98_RGB},
    {Quark("prophoto-rgb"), CSS_PROPHOTO_RGB},
    {Quark("rec2020"), CSS_REC2020},
    {Quark("xyz"), CSS_XYZ_D65},
    {Quark("xyz-d50"), CSS_XYZ_D50},
    {Quark("xyz-d65"), CSS_XYZ_D65},
    {Quark("rec2100-pq"), CSS_REC2100_PQ},
    {Quark("rec2100-hlg"), CSS_REC2100_HLG},
    {Quark("jzazbz"), CSS_JZAZBZ},
    {Quark("jzczhz"), CSS_JZCZHZ},
    {Quark("ictcp"), CSS_ICTCP},
};
const StringToChoiceMap ColorSpec::ms_mapStringToColorSpace(ms_aStringToColorSpace, 14);

const StringToChoiceMap* const ColorSpec::parseColorString = &ColorSpec::ms_mapStringToColor;
const StringToChoiceMap* const ColorSpec::parseColorSpace = &ColorSpec::ms_mapStringToColorSpace;

// Null on each thread until setRenderingMode or the first from() runs there, so a mode set on one
// thread has no effect on another.
thread_local std::unique_ptr<ColorSpec::TargetSpace> ColorSpec::ms_pTargetSpace;

namespace {

// One unit in the last place below the float nearest 1/255: 255 gives 0.99999994.
constexpr float kByteScale = 0.0039215684f;

const char* skipWsp(const char* p)
{
    while (isWsp(*p))
        ++p;
    return p;
}

// Returns -1 for a character that is no hex digit, including the terminating NUL, which is what
// ends the digit count in parseHex.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWith(const char* p, const char* prefix)
{
    // strncmp stops at a NUL in the text, so text shorter than the prefix is not read past its
    // end.
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// A finite number in single precision (the "C" grammar); p moves past it.
bool readNumber(const char*& p, float& out)
{
    char* end = nullptr;
    const float v = internal::strtofC(p, &end);
    // Text that holds no number leaves end at p. Infinities and NaN are refused as well, and on
    // failure neither out nor p changes.
    if (end == p || !std::isfinite(v))
        return false;
    out = v;
    p = end;
    return true;
}

// A number, or a number directly followed by "%" giving percent * scale.
bool readNumberOrPercent(const char*& p, float percentScale, float& out, bool* wasPercent = nullptr)
{
    if (!readNumber(p, out))
        return false;
    const bool percent = *p == '%';
    // The sign must touch the number: "50 %" leaves the blank and the sign for the next step,
    // which rejects them. With a scale of 2.55, "50%" gives 127.5.
    if (percent) {
        out *= percentScale;
        ++p;
    }
    if (wasPercent)
        *wasPercent = percent;
    return true;
}

// A hue in degrees with an optional unit directly after the number.
bool readHue(const char*& p, float& out)
{
    if (!readNumber(p, out))
        return false;
    // A number without a unit is already in degrees. "100grad" gives 90, "0.5turn" gives 180, and
    // the result is not wrapped into 0 to 360.
    if (startsWith(p, "deg")) {
        p += 3;
    } else if (startsWith(p, "grad")) {
        out *= 0.9f;
        p += 4;
    } else if (startsWith(p, "rad")) {
        out *= 57.29578f;
        p += 3;
    } else if (startsWith(p, "turn")) {
        out *= 360;
        p += 4;
    }
    return true;
}

// White space, at most one comma, white space; false when nothing separates.
bool separator(const char*& p, bool allowComma)
{
    // Works on a copy so that p stays put on failure. A second comma is not skipped, so in "1,,2"
    // the number read that follows fails.
    const char* q = skipWsp(p);
    if (allowComma && *q == ',')
        q = skipWsp(q + 1);
    if (q == p)
        return false;
    p = q;
    return true;
}

// White space is mandatory between the components of the newer notations.
bool blankSeparator(const char*& p)
{
    if (!isWsp(*p))
        return false;
    p = skipWsp(p);
    return true;
}

// Which character may open the alpha part: either one after rgb( and hsl(, a comma after rgba( and
// hsla(, a slash after the other notations.
enum class AlphaAfter { SlashOrComma, Comma, Slash };

// After the third component: optional alpha part, then ")" and white space.
bool finish(const char*& p, AlphaAfter after, float* alpha, float& alphaValue)
{
    p = skipWsp(p);
    const bool slash = *p == '/', comma = *p == ',';
    // A character that the notation does not allow leaves opens false, and the test for ")" then
    // rejects it. That is how "rgba(1, 2, 3 / 0.5)" fails.
    const bool opens = (slash && after != AlphaAfter::Comma) || (comma && after != AlphaAfter::Slash);
    if (opens) {
        // A caller that passed no alpha pointer cannot receive an alpha, so text carrying one is
        // an error instead of losing it silently.
        if (!alpha)
            return false;
        p = skipWsp(p + 1);
        // The alpha is stored as read, without clamping to 0..1. When the part is absent,
        // alphaValue keeps the caller's 1.
        if (!readNumberOrPercent(p, 0.01f, alphaValue))
            return false;
        p = skipWsp(p);
    }
    if (*p != ')')
        return false;
    p = skipWsp(p + 1);
    return true;
}

bool parseHex(const char*& p, float rgb[3], float& alphaValue, bool withAlpha)
{
    // Counting stops at nine because the longest form has eight digits.
    int n = 0;
    while (n < 9 && hexValue(p[n]) >= 0)
        ++n;
    static const int s_withAlpha[] = {8, 6, 4, 3};
    static const int s_opaque[] = {6, 3};
    const int* forms = withAlpha ? s_withAlpha : s_opaque;
    const int count = withAlpha ? 4 : 2;
    // The forms run from longest to shortest and the first that fits wins. Seven digits with alpha
    // allowed take the six-digit form and leave one digit at p; parse() then fails because text
    // remains.
    int form = 0;
    for (int i = 0; i < count && !form; ++i)
        if (n >= forms[i])
            form = forms[i];
    if (!form)
        return false;
    const int width = form >= 6 ? 2 : 1;
    float channel[4] = {0, 0, 0, 255};
    for (int c = 0; c < form / width; ++c) {
        const int hi = hexValue(p[c * width]);
        // A single digit stands for itself doubled: 'f' is 15 * 17 = 255, and '8' is 136, the same
        // as "88".
        const int v = width == 2 ? hi * 16 + hexValue(p[c * width + 1]) : hi * 17;
        channel[c] = static_cast<float>(v);
    }
    for (int c = 0; c < 3; ++c)
        rgb[c] = channel[c] * kByteScale;
    // Only the forms with a fourth channel write alphaValue; the others leave the caller's opaque
    // default.
    if (form == 8 || form == 4)
        alphaValue = channel[3] * kByteScale;
    p += form;
    return true;
}

std::string lowerAscii(const char* begin, const char* end)
{
    // Maps only A to Z, independently of the locale, and leaves other bytes as they are.
    std::string s(begin, end);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Reads one function notation from a local pointer q. Both p and out are written only after the
// closing parenthesis has matched, so a failure at any point leaves them for the keyword attempt.
// Function names are matched in lower case only, unlike keywords and the space names inside
// color().
bool parseFunction(const char*& p, ColorSpec& out, float* alpha, float& alphaValue)
{
    float v[3] = {0, 0, 0};
    CSSColorSpace space = CSS_SRGB;
    AlphaAfter after = AlphaAfter::Slash;
    const char* q = p;
    // The rgba( and hsla( spellings are recognised only when the caller takes an alpha; otherwise
    // they fall through to the final failure.
    if (startsWith(q, "rgb(") || (alpha && startsWith(q, "rgba("))) {
        const bool rgba = q[3] == 'a';
        q += rgba ? 5 : 4;
        q = skipWsp(q);
        for (int i = 0; i < 3; ++i) {
            if (i > 0 && !separator(q, true))
                return false;
            // Percentages are first brought to the 0..255 scale of plain numbers, then both are
            // scaled to 0..1: "100%" becomes 255, then just under 1.
            if (!readNumberOrPercent(q, 2.55f, v[i]))
                return false;
            v[i] *= kByteScale;
        }
        after = rgba ? AlphaAfter::Comma : AlphaAfter::SlashOrComma;
    } else if (startsWith(q, "hsl(") || (alpha && startsWith(q, "hsla("))) {
        const bool hsla = q[3] == 'a';
        q = skipWsp(q + (hsla ? 5 : 4));
        if (!readHue(q, v[0]))
            return false;
        for (int i = 1; i < 3; ++i) {
            bool percent = false;
            if (!(hsla ? blankSeparator(q) : separator(q, true)))
                return false;
            // hsl( insists on a percent sign for both values. hsla( also accepts bare numbers,
            // which are taken unscaled.
            if (!readNumberOrPercent(q, 0.01f, v[i], &percent) || (!hsla && !percent))
                return false;
        }
        space = CSS_HSL;
        after = hsla ? AlphaAfter::Comma : AlphaAfter::SlashOrComma;
    } else if (startsWith(q, "hwb(")) {
        q = skipWsp(q + 4);
        if (!readHue(q, v[0]))
            return false;
        for (int i = 1; i < 3; ++i) {
            bool percent = false;
            if (!separator(q, true) || !readNumberOrPercent(q, 0.01f, v[i], &percent) || !percent)
                return false;
        }
        space = CSS_HWB;
    } else if (startsWith(q, "lab(") || startsWith(q, "lch(") || startsWith(q, "oklab(") || startsWith(q, "oklch(")) {
        const bool ok = q[0] == 'o';
        // The letter after the 'l' tells the pairs apart: 'c' in "lch" and "oklch", 'a' in "lab"
        // and "oklab".
        const bool polar = q[ok ? 3 : 1] == 'c';
        q = skipWsp(q + (ok ? 6 : 4));
        const float lightRef = ok ? 1.f : 100.f;
        // The value that 100% stands for: 0.4 in both OK notations, 150 for lch chroma, 125 for
        // lab a and b. So "50%" is 62.5 in lab( but 0.2 in oklab(.
        const float chromaRef = ok ? 0.4f : polar ? 150.f : 125.f;
        if (!readNumberOrPercent(q, lightRef * 0.01f, v[0]))
            return false;
        if (!blankSeparator(q) || !readNumberOrPercent(q, chromaRef * 0.01f, v[1]))
            return false;
        if (polar) {
            if (!separator(q, true) || !readHue(q, v[2]))
                return false;
        } else if (!blankSeparator(q) || !readNumberOrPercent(q, chromaRef * 0.01f, v[2])) {
            return false;
        }
        space = ok ? (polar ? CSS_OKLCH : CSS_OKLAB) : (polar ? CSS_LCH : CSS_LAB);
    } else if (startsWith(q, "color(")) {
        q = skipWsp(q + 6);
        const char* name = q;
        if (!((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z')))
            return false;
        // Digits and '-' belong to the name, so a blank must precede the first component:
        // "color(srgb-1 0 0)" looks up "srgb-1" and fails.
        while ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || (*q >= '0' && *q <= '9') || *q == '-')
            ++q;
        int32_t code = 0;
        if (!ColorSpec::parseColorSpace->lookup(lowerAscii(name, q).c_str(), code))
            return false;
        space = static_cast<CSSColorSpace>(code);
        q = skipWsp(q);
        for (int i = 0; i < 3; ++i) {
            // In jzczhz the third component is a hue, so it may carry an angle unit and follow a
            // comma. The other components need a blank before them.
            if (i > 0 && !(i == 2 && space == CSS_JZCZHZ ? separator(q, true) : blankSeparator(q)))
                return false;
            if (i == 2 && space == CSS_JZCZHZ ? !readHue(q, v[i]) : !readNumberOrPercent(q, 0.01f, v[i]))
                return false;
        }
    } else {
        return false;
    }
    if (!finish(q, after, alpha, alphaValue))
        return false;
    out = ColorSpec::from(space, v[0], v[1], v[2]);
    p = q;
    return true;
}

} // namespace

// Parses one colour at the start of the text and leaves cursor after it and any following white
// space, so a caller can go on with the rest. On failure cursor does not move, out is black and
// *alpha is 1.
bool ColorSpec::parseColor(const char*& cursor, ColorSpec& out, float* alpha)
{
    out = black;
    float alphaValue = 1;
    if (alpha)
        *alpha = 1;
    const char* p = skipWsp(cursor);
    if (*p == '#') {
        const char* q = p + 1;
        float rgb[3];
        if (!parseHex(q, rgb, alphaValue, alpha != nullptr))
            return false;
        out = from(CSS_SRGB, rgb[0], rgb[1], rgb[2]);
        if (alpha)
            *alpha = alphaValue;
        cursor = skipWsp(q);
        return true;
    }
    // alphaValue may hold a leftover from a failed attempt; it is copied to *alpha only on
    // success, and the keyword path below does not read it.
    if (parseFunction(p, out, alpha, alphaValue)) {
        if (alpha)
            *alpha = alphaValue;
        cursor = p;
        return true;
    }
    out = black;
    const char* q = p;
    while ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z'))
        ++q;
    const std::string ident = lowerAscii(p, q);
    // Without an alpha pointer this word goes to the name table, which has no such entry, so it
    // fails instead of turning into opaque black.
    if (alpha && ident == "transparent") {
        *alpha = 0;
        cursor = skipWsp(q);
        return true;
    }
    int32_t rgb = 0;
    if (!parseColorString->lookup(ident.c_str(), rgb))
        return false;
    // Names use the same byte scale as hex literals, so "red" and "#ff0000" give identical
    // components.
    out = from(CSS_SRGB, static_cast<float>((rgb >> 16) & 0xFF) * kByteScale,
               static_cast<float>((rgb >> 8) & 0xFF) * kByteScale, static_cast<float>(rgb & 0xFF) * kByteScale);
    cursor = skipWsp(q);
    return true;
}

bool ColorSpec::sameComponents(const ColorSpec& other) const
{
    if (count() != other.count())
        return false;
    // A NaN component makes a colour differ even from itself.
    for (uint64_t i = 0; i < count(); ++i)
        if (!((*this)[i] == other[i]))
            return false;
    return true;
}

bool ColorSpec::parse(const char* text, float* alpha)
{
    const char* p = text;
    // The whole text must be consumed. On trailing characters the result is false, yet this object
    // and *alpha already hold the colour that was read: "red x" leaves red.
    return parseColor(p, *this, alpha) && *p == '\0';
}

ColorSpec::TargetSpace::TargetSpace(RenderingMode mode, HDRMode hdr, float whiteReference)
    : renderingMode(mode), hdrMode(hdr), whiteReference(whiteReference)
{
}

const ColorLiteralParser& ColorSpec::TargetSpace::parser(CSSColorSpace space)
{
    // Each space's converter is built on first use with this target's mode and white, then reused.
    // The TargetSpace owns it, so the reference must not be kept across a setRenderingMode call.
    auto& slot = parsers[space];
    if (!slot)
        slot = std::make_unique<ColorLiteralParser>(space, renderingMode, whiteReference);
    return *slot;
}

ColorSpec::TargetSpace* ColorSpec::targetSpace()
{
    return ms_pTargetSpace.get();
}

void ColorSpec::setRenderingMode(RenderingMode mode, HDRMode hdr, float whiteReference)
{
    // Replaces the whole TargetSpace, which drops the cached converters built for the old mode and
    // invalidates pointers from targetSpace().
    ms_pTargetSpace = std::make_unique<TargetSpace>(mode, hdr, whiteReference);
}

ColorSpec ColorSpec::from(CSSColorSpace space, float c0, float c1, float c2)
{
    // A thread that never chose a target space converts as the sRGB mode would.
    if (!ms_pTargetSpace)
        setRenderingMode(sRGB, Gamma, 400);
    TargetSpace& target = *ms_pTargetSpace;
    // sRGB literals in sRGB mode need no conversion, so the components are stored exactly as
    // given, with no clamping.
    if (space == CSS_SRGB && target.renderingMode == sRGB)
        return ColorSpec(c0, c1, c2);
    return target.parser(space).apply(c0, c1, c2);
}

ColorSpec ColorSpec::from(uint32_t rgb)
{
    // Here 255 gives exactly 1, whereas the scale used for parsed text gives 0.99999994. Code that
    // compares the two exactly will see a difference. Bits above the low 24 are ignored.
    const float k = 0.003921569f;
    return from(CSS_SRGB, static_cast<float>((rgb >> 16) & 0xFF) * k, static_cast<float>((rgb >> 8) & 0xFF) * k,
                static_cast<float>(rgb & 0xFF) * k);
}

namespace {

int toByte(float v)
{
    // Rounded in single precision: 0.5 * 255 = 127.5 gives 128.
    const float scaled = v * 255.f;
    // NaN fails both range tests below and would reach the cast to int, which is undefined for it.
    if (!(scaled == scaled))
        return 0;
    // The offset is just under one half because adding 0.5 to 0.49999997 rounds up to 1 in single
    // precision. Clamping comes before the cast, so infinities and large values are handled too.
    const float r = std::trunc(scaled + std::copysign(0.49999997f, scaled));
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

} // namespace

// Writes #rrggbb or rgba() in sRGB mode and color() in the others. An alpha of 1 or more is left
// out, and one of 0 or less is written as a plain 0. Red at alpha 0.5 in sRGB mode gives
// "rgba(255, 0, 0, 0.500)".
std::string ColorSpec::unparse(float alpha) const
{
    using internal::cfmt;
    const ColorSpec& c = *this;
    const TargetSpace* target = ms_pTargetSpace.get();
    if (!target || target->renderingMode == sRGB) {
        const int r = toByte(c[0]), g = toByte(c[1]), b = toByte(c[2]);
        if (!(alpha < 1)) // NaN is written opaque rather than as an unreadable "nan"
            return cfmt("#%02x%02x%02x", r, g, b);
        if (alpha <= 0)
            return cfmt("rgba(%d, %d, %d, 0)", r, g, b);
        return cfmt("rgba(%d, %d, %d, %.3f)", r, g, b, alpha);
    }
    // The fallback for modes not matched below, whose components are labelled as linear sRGB.
    const char* name = "srgb-linear";
    CSSColorSpace space = CSS_SRGB_LINEAR;
    if (target->renderingMode == DisplayP3) {
        name = "display-p3";
        space = CSS_DISPLAY_P3;
    } else if (target->renderingMode == Rec2020) {
        if (target->hdrMode == PQ)
            name = "rec2100-pq", space = CSS_REC2100_PQ;
        else if (target->hdrMode == HLG)
            name = "rec2100-hlg", space = CSS_REC2100_HLG;
        else
            name = "rec2020", space = CSS_REC2020;
    }
    ColorVector v = {c[0], c[1], c[2]};
    // Applies the inverse of the decoding used when reading this space, so the text carries
    // encoded values; a space without one is written as stored. The call goes through
    // ms_pTargetSpace because target is a pointer to const and parser() may have to build the
    // converter.
    if (const ColorTransferFunction* f = ms_pTargetSpace->parser(space).sourceTransfer())
        v = f->inverseEOTF(v);
    if (!(alpha < 1))
        return cfmt("color(%s %.3f %.3f %.3f)", name, v[0], v[1], v[2]);
    if (alpha <= 0)
        return cfmt("color(%s %.3f %.3f %.3f / 0)", name, v[0], v[1], v[2]);
    return cfmt("color(%s %.3f %.3f %.3f / %.3f)", name, v[0], v[1], v[2], alpha);
}

// Returns true for text that is no colour as well; callers must look at state, which is then
// NoColor. The word "transparent" must match exactly, in lower case and without blanks, and it
// leaves color untouched.
bool TransparentColorSpec::parse(const char* text)
{
    if (std::strcmp(text, "transparent") == 0) {
        state = Transparent;
        return true;
    }
    state = color.parse(text, nullptr) ? Color : NoColor;
    return true;
}

// Adds two values, with a real colour taking precedence: two colours add per component without
// clamping, a colour replaces Transparent or NoColor, and Transparent replaces only NoColor.
// Adding Transparent to a colour therefore changes nothing.
TransparentColorSpec& TransparentColorSpec::operator+=(const TransparentColorSpec& other)
{
    if (other.state == Color) {
        if (state == Color) {
            for (int i = 0; i < 3; ++i)
                color[i] += other.color[i];
        } else {
            color = other.color;
            state = Color;
        }
    } else if (other.state == Transparent && state == NoColor) {
        state = Transparent;
    }
    return *this;
}

} // namespace svg
