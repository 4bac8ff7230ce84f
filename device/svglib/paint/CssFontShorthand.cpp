/*
 * Reads a CSS font shorthand into font parameters and writes such parameters back as text.
 * Tokenizer cuts the input into tokens by moving one pointer; nameEnd finds where a name stops and
 * decode turns its raw text into plain text. parse_css_font pulls the tokens in a fixed order:
 * words up to the size, an optional line height, then families. Values land in the caller's
 * parameters as they are met, so a false result can leave some of them changed.
 */
#include "device/svglib/paint/CssFontShorthand.h"

#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/PropertyParsers.h"
#include "utils/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace svg {

namespace {

enum Token { END = 0, DELIM = 1, IDENT = 2, NUMBER = 3, PERCENTAGE = 4, DIMENSION = 5, STRING = 6 };

bool isSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A backslash counts because it opens an escape, and bytes from 0x80 count so that UTF-8 letters
// pass whole. The unsigned cast matters where char is signed, as such bytes would be negative.
bool isNameStart(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '\\' || u >= 0x80;
}

bool isNameChar(char c)
{
    return isNameStart(c) || isDigit(c) || c == '-';
}

// A name starts here: a name-start character, or a hyphen-minus followed by one.
bool startsName(const char* p)
{
    return isNameStart(p[0]) || (p[0] == '-' && isNameStart(p[1]));
}

// Decodes the escapes of an identifier, unit or string text, then lower-cases ASCII letters.
std::string decode(const char* from, const char* to, bool inString)
{
    std::string out;
    for (const char* p = from; p < to;) {
        if (*p != '\\') {
            out.push_back(*p++);
            continue;
        }
        ++p;
        if (p >= to) { // a backslash at the very end stays
            out.push_back('\\');
            break;
        }
        if (isHex(*p)) {
            // Up to six hex digits form one code point, at most 0xFFFFFF, so cp cannot overflow.
            // Zero and values above 0x10FFFF add nothing to the output.
            unsigned int cp = 0;
            int n = 0;
            for (; n < 6 && p < to && isHex(*p); ++n, ++p)
                cp = cp * 16 + static_cast<unsigned int>(isDigit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
            if (cp >= 1 && cp <= 0x10FFFF)
                utf8Append(cp, out);
            // One white-space character ends the escape and is dropped: \41 bc gives abc once
            // lower-cased, while \41bc would read as the single code point 0x41BC.
            if (p < to && isSpace(*p)) {
                if (p[0] == '\r' && p + 1 < to && p[1] == '\n')
                    ++p;
                ++p;
            }
            continue;
        }
        if (inString && (*p == '\n' || *p == '\r' || *p == '\f')) {
            if (p[0] == '\r' && p + 1 < to && p[1] == '\n')
                ++p;
            ++p;
            continue;
        }
        out.push_back(*p++);
    }
    // Runs after decoding, so letters written as escapes are folded too. Bytes of multi-byte UTF-8
    // characters stay untouched.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The end of a name (identifier characters and backslash escapes) starting at p.
const char* nameEnd(const char* p)
{
    while (*p && isNameChar(*p)) {
        // Must step over escapes just as decode reads them, otherwise a token could end in the
        // middle of one. isNameChar accepts the backslash itself, so the loop is entered for it.
        if (*p != '\\') {
            ++p;
            continue;
        }
        ++p;
        if (!*p)
            break;
        if (!isHex(*p)) {
            ++p;
            continue;
        }
        // A hexadecimal escape takes one white-space character after it (CR LF as one).
        for (int n = 0; n < 6 && isHex(*p); ++n)
            ++p;
        if (p[0] == '\r' && p[1] == '\n')
            p += 2;
        else if (isSpace(*p))
            ++p;
    }
    return p;
}

// Reads a zero-terminated text that must outlive it. After next() p stands directly behind the
// token, with any following white space unread; parse_css_font relies on that to see a slash
// touching the size.
struct Tokenizer {
    const char* p;
    std::string text; // decoded token text (the number's text for numbers and dimensions)
    std::string unit;

    Token next()
    {
        text.clear();
        unit.clear();
        while (isSpace(*p))
            ++p;
        if (!*p)
            return END;
        if (isDigit(*p)) {
            const char* start = p;
            while (isDigit(*p))
                ++p;
            if (*p == '.' && isDigit(p[1])) {
                ++p;
                while (isDigit(*p))
                    ++p;
            }
            text.assign(start, p);
            if (*p == '%') {
                ++p;
                return PERCENTAGE;
            }
            // A name glued to the digits is the unit: 12px/14px gives text 12 and unit px, and p
            // stops at the slash.
            if (startsName(p)) {
                const char* u = p;
                p = nameEnd(p);
                unit = decode(u, p, false);
                return DIMENSION;
            }
            return NUMBER;
        }
        if (startsName(p)) {
            const char* start = p;
            p = nameEnd(p);
            text = decode(start, p, false);
            return IDENT;
        }
        if (*p == '"' || *p == '\'') {
            const char mark = *p++;
            const char* start = p;
            while (*p && *p != mark) {
                // Steps over the backslash so that the character after it, possibly the quote
                // mark, cannot close the string. The test of p[1] keeps a final backslash from
                // carrying p past the terminating zero.
                if (*p == '\\' && p[1])
                    ++p;
                ++p;
            }
            text = decode(start, p, true);
            if (*p == mark)
                ++p;
            return STRING;
        }
        text.assign(1, *p++);
        return DELIM;
    }
};

// The font size and weight the relative values refer to: those the property set resolves to
// (10 and 400 without one).
float inheritedSize(Properties* properties, const ClockValue& time)
{
    return properties ? Properties::FontParams(properties, time).size : 10.0f;
}

int32_t inheritedWeight(Properties* properties, const ClockValue& time)
{
    return properties ? Properties::FontParams(properties, time).weight : Properties::ms_iInitialFontWeight;
}

bool numberOf(const std::string& text, float& out)
{
    return ParseNumber()(text.c_str(), out);
}

} // namespace

bool parse_css_font(const char* text, Properties::FontParams& font, Properties* properties, const ClockValue& time)
{
    if (!text)
        return false;
    Tokenizer t{text, {}, {}};
    // 1. Style, variant and weight in any order, up to the size.
    bool first = true;
    for (;;) {
        const Token token = t.next();
        // System font keywords count only as the first token and must stand alone; font is then
        // left as it was.
        if (first && token == IDENT) {
            static const char* const kSystemFonts[] = {"caption",       "icon",         "menu", "message-box",
                                                       "small-caption", "status-bar"};
            for (const char* s : kSystemFonts)
                if (t.text == s)
                    return t.next() == END;
        }
        first = false;
        if (token == IDENT || token == NUMBER) {
            int32_t v = 0;
            const char* word = t.text.c_str();
            // The tables are tried in turn and the first hit wins. A style value of 0 leaves
            // font.style alone, and when several words set the same field the last one stays.
            if (Properties::ms_mapStringToFontStyle.lookup(word, v)) {
                if (v != 0)
                    font.style = static_cast<Properties::FontStyle>(v);
                continue;
            }
            if (Properties::ms_mapStringToFontVariant.lookup(word, v)) {
                font.variant = v;
                continue;
            }
            if (Properties::ms_mapStringToFontWeight.lookup(word, v)) {
                // Relative weights move 300 from the inherited one, within 100 to 900: bolder
                // turns 400 into 700, and 700 into 900 rather than 1000.
                if (v == 1 || v == 2) // bolder, lighter
                    font.weight = std::clamp(inheritedWeight(properties, time) + (v == 1 ? 300 : -300), 100, 900);
                else
                    font.weight = v;
                continue;
            }
            // Values 0 to 6 index ms_aFontSizes; 7 and 8 scale the inherited size. The range test
            // keeps other table values away from the array.
            if (ParseFontSize::ms_mapStringToFontSize.lookup(word, v) && v >= 0 && v <= 8) {
                font.size = v == 7   ? inheritedSize(properties, time) * Properties::ms_fFontLarger
                            : v == 8 ? inheritedSize(properties, time) * Properties::ms_fFontSmaller
                                     : ParseFontSize::ms_aFontSizes[v];
                break;
            }
            continue; // in no table: skipped
        }
        if (token == PERCENTAGE) {
            float v = 0;
            if (!numberOf(t.text, v))
                return false;
            font.size = v * 0.01f * inheritedSize(properties, time);
            break;
        }
        if (token == DIMENSION) {
            float v = 0;
            if (!numberOf(t.text, v) || t.unit.size() != 2)
                return false;
            struct Unit {
                const char* name;
                float factor;
            } static const kUnits[] = {{"px", 1},           {"pt", 1.3333334f},  {"pc", 16},
                                       {"in", 96},          {"cm", 37.795277f}, {"mm", 3.7795277f}};
            // Negative until a unit is recognised. Factors are pixels per unit, so 12pt becomes
            // 16; em and ex take theirs from the inherited size, so 2em at size 10 gives 20.
            float factor = -1;
            for (const Unit& u : kUnits)
                if (t.unit == u.name)
                    factor = u.factor;
            if (t.unit == "em")
                factor = inheritedSize(properties, time);
            else if (t.unit == "ex")
                factor = 0.75f * inheritedSize(properties, time);
            if (factor < 0)
                return false;
            font.size = v * factor;
            break;
        }
        return false; // a shorthand needs a size
    }
    // A huge number can overflow to infinity in the multiplications above; such a size is refused.
    if (!std::isfinite(font.size))
        return false;
    // 2. The line height right after the size (not kept).
    if (*t.p == '/') {
        ++t.p;
        if (!*t.p || isSpace(*t.p))
            return false;
        // Only the kind of the line height is checked: 12px/1.5 serif keeps size 12 and goes on to
        // serif.
        const Token token = t.next();
        const bool keyword = (token == IDENT || token == STRING) && (t.text == "normal" || t.text == "inherit");
        if (!(token == NUMBER || token == PERCENTAGE || token == DIMENSION || keyword))
            return false;
    }
    // 3. The families.
    for (;;) {
        Token token = t.next();
        std::string name;
        if (token == END)
            return true; // no family, or a trailing comma
        if (token == STRING) {
            name = t.text;
            token = t.next();
        } else if (token == IDENT) {
            name = t.text;
            // Unquoted words join with one space whatever separated them, so Times New Roman
            // becomes times new roman. The loop ends holding the token after the name, which must
            // be the end or a comma.
            while ((token = t.next()) == IDENT)
                name += " " + t.text;
        } else {
            return false;
        }
        if (!name.empty())
            font.family.append(name);
        if (token == END)
            return true;
        if (token != DELIM || t.text != ",")
            return false;
    }
}

bool parse_css_font(const std::string& text, Properties::FontParams& font, Properties* properties,
                    const ClockValue& time)
{
    return parse_css_font(text.c_str(), font, properties, time);
}

std::string serialize_css_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The space after the hex digits ends the escape; without it a line feed before the letter
        // b would read back as the code 0xAB.
        if ((u >= 0x01 && u <= 0x1F) || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%x ", u);
            out += escaped;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void serialize_css_font(const Properties::FontParams& font, std::string& out)
{
    out.clear();
    auto word = [&](const std::string& w) {
        if (!out.empty())
            out += ' ';
        out += w;
    };
    if (font.style == Properties::FontStyleItalic)
        word("italic");
    else if (font.style == Properties::FontStyleOblique)
        word("oblique");
    if (font.variant == 1)
        word("small-caps");
    if (font.weight != 400)
        word(font.weight == 700 ? std::string("bold") : std::to_string(font.weight));
    char size[64];
    // The format drops trailing zeros: 12 gives 12px and 12.5 gives 12.5px. The closing space
    // separates the size from the first family, which is appended without word.
    std::snprintf(size, sizeof size, "%gpx ", static_cast<double>(font.size));
    word(size);
    bool firstFamily = true;
    for (const std::string& family : font.family.names()) {
        static const char* const kGeneric[] = {"serif", "sans-serif", "cursive", "fantasy", "monospace"};
        // Generic names stay bare because a quoted one names an ordinary family in CSS.
        const bool generic =
            std::any_of(std::begin(kGeneric), std::end(kGeneric), [&](const char* g) { return family == g; });
        if (!firstFamily)
            out += ", ";
        out += generic ? family : serialize_css_string(family);
        firstFamily = false;
    }
}

} // namespace svg
