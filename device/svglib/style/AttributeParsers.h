// Attribute value readers: white space, numbers, separators, identifiers, id values and url().
// Cursor readers advance a `const char*&` over NUL-terminated text; they never read past the NUL,
// never allocate beyond the strings they fill, never log or throw. Numbers use the "C" grammar
// whatever the process locale. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "device/svglib/dom/Vector.h"

namespace svg {

// Space, tab, line feed and carriage return; nothing else (not NUL, VT or FF).
inline bool isWsp(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// White space, a number, white space. On success the cursor is after the trailing white space;
// on failure after the leading white space and the output is untouched.
bool parseFloat(const char*& cursor, float& out);
bool parseFloat(const char*& cursor, double& out);
// Same over a 32-bit base-10 integer (values beyond 32 bits saturate).
bool parseInt(const char*& cursor, int& out);
// White space and a number; the cursor stays right after the number.
bool parseFloatDoNotSkipSpacesAtEnd(const char*& cursor, float& out);
// The cursor form over a whole string: true only when everything was consumed.
bool parseFloat(std::string text, float& out);

// A blank run, a comma, or a comma with blanks around it; unchanged on failure.
bool parseCommaWsp(const char*& cursor);
// A number with no white space skipped after it; unchanged on failure.
bool parseCoordinate(const char*& cursor, float* out);
// Number, optional separator, number. Without a second number the outputs stay untouched and
// the cursor is left after the separator.
bool parseCoordinatePair(const char*& cursor, float* x, float* y);

// A CSS identifier with escapes; multibyte characters are read as UTF-8 (the output holds UTF-8).
bool parseIdent(const char*& cursor, std::string& out);
// A SMIL id value ("." and "-" end it unless escaped with a backslash).
bool parseIdValue(const char*& cursor, std::string& out);
// "url(" IRI ")" with white space around; the IRI is stored even when the ")" is then missing.
bool parseFuncXMLRI(const char*& cursor, std::string& out);
bool parseFuncXMLRI(const std::string& text, std::string& out);

// A float list as "%.4f" numbers separated by ", " (the points trait of polylines).
std::string toString(const vector<float>& values);

// Parsing functors: the parser argument of animatable properties. Whatever follows the value
// is ignored.
struct ParseNumber {
    // A number, times 0.01 when "%" follows after optional white space.
    bool operator()(const char* text, float& out) const;
};
struct ParseInteger {
    // The integer, 0 when no digit was read (the result says whether one was).
    bool operator()(const char* text, int& out) const;
};
struct ParseOpacityValue {
    // A number or percentage clamped to 0..1; 1 and false when there is no number.
    bool operator()(const char* text, float& out) const;
};
struct ParseSoundLevel {
    // "N%" or "NdB" as a linear gain; anything else gives 1 and false.
    bool operator()(const char* text, float& out) const;
};

} // namespace svg
