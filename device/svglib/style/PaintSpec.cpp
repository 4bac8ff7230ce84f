/*
 * Parses, writes, compares and adds the specified values of paint properties. Parsing tries the
 * plain keywords, then a colour, then a local reference, then a system paint name, and the first
 * form that fits wins. Each success resets the whole value before setting the fields of its kind,
 * so nothing survives from an earlier value. The kind decides which of the other fields mean
 * anything, and writing and comparing both branch on it. System paints are held as an index shared
 * by the name table and the colour table.
 */
#include "device/svglib/style/PaintSpec.h"

#include <cstring>

#include "device/svglib/style/AttributeParsers.h"

namespace svg {

const PaintSpec PaintSpec::none;

// Each row's number must equal its position, because unparse() uses the system paint as an index
// into this array.
const StringToChoiceMap::Entry PaintSpec::ms_aStringToSystemServer[kSystemPaintCount] = {
    {Quark("ActiveBorder"), 0},
    {Quark("ActiveCaption"), 1},
    {Quark("AppWorkspace"), 2},
    {Quark("Background"), 3},
    {Quark("ButtonFace"), 4},
    {Quark("ButtonHighlight"), 5},
    {Quark("ButtonShadow"), 6},
    {Quark("ButtonText"), 7},
    {Quark("CaptionText"), 8},
    {Quark("GrayText"), 9},
    {Quark("Highlight"), 10},
    {Quark("HighlightText"), 11},
    {Quark("InactiveBorder"), 12},
    {Quark("InactiveCaption"), 13},
    {Quark("InactiveCaptionText"), 14},
    {Quark("InfoBackground"), 15},
    {Quark("InfoText"), 16},
    {Quark("Menu"), 17},
    {Quark("MenuText"), 18},
    {Quark("Scrollbar"), 19},
    {Quark("ThreeDDarkShadow"), 20},
    {Quark("ThreeDFace"), 21},
    {Quark("ThreeDHighlight"), 22},
    {Quark("ThreeDLightShadow"), 23},
    {Quark("ThreeDShadow"), 24},
    {Quark("Window"), 25},
    {Quark("WindowFrame"), 26},
    {Quark("WindowText"), 27},
    {Quark("ChessBoard"), kChessBoard},
};
// Must stay below the array it is built from: objects with dynamic initialisation in one source
// file are initialised in the order of their definitions.
const StringToChoiceMap PaintSpec::ms_mapStringToSystemServer(ms_aStringToSystemServer, kSystemPaintCount);
const StringToChoiceMap* const PaintSpec::parseSystemServer = &PaintSpec::ms_mapStringToSystemServer;

// Packs a colour into one integer: (0, 84, 227) gives 84 * 256 + 227 = 21731.
#define QOV_RGB(r, g, b) ((r)*65536 + (g)*256 + (b))
// In the order of the name table. The chessboard pattern, index 28, has no entry, so a caller must
// rule it out before indexing.
const int32_t PaintSpec::ms_aSystemColors[kChessBoard] = {
    QOV_RGB(212, 208, 200), QOV_RGB(0, 84, 227),    QOV_RGB(128, 128, 128), QOV_RGB(0, 78, 152),
    QOV_RGB(236, 233, 216), QOV_RGB(255, 255, 255), QOV_RGB(172, 168, 153), QOV_RGB(0, 0, 0),
    QOV_RGB(255, 255, 255), QOV_RGB(172, 168, 153), QOV_RGB(49, 106, 197),  QOV_RGB(255, 255, 255),
    QOV_RGB(212, 208, 200), QOV_RGB(122, 150, 223), QOV_RGB(216, 228, 248), QOV_RGB(255, 255, 225),
    QOV_RGB(0, 0, 0),       QOV_RGB(255, 255, 255), QOV_RGB(0, 0, 0),       QOV_RGB(212, 208, 200),
    QOV_RGB(113, 111, 100), QOV_RGB(236, 233, 216), QOV_RGB(255, 255, 255), QOV_RGB(241, 239, 226),
    QOV_RGB(172, 168, 153), QOV_RGB(255, 255, 255), QOV_RGB(0, 0, 0),       QOV_RGB(0, 0, 0),
};
#undef QOV_RGB

namespace {

// A colour without alpha forms that takes the whole rest of the text.
bool wholeColor(const char* text, ColorSpec& out)
{
    const char* p = text;
    return ColorSpec::parseColor(p, out, nullptr) && *p == '\0';
}

} // namespace

bool PaintSpec::parse(const char* text)
{
    // The keywords must match exactly, with no white space around them.
    if (std::strcmp(text, "none") == 0) {
        *this = none;
        return true;
    }
    if (std::strcmp(text, "currentColor") == 0) {
        *this = none;
        kind = KindCurrentColor;
        return true;
    }
    // A scratch colour, so a failed attempt cannot disturb the current value.
    ColorSpec c;
    if (wholeColor(text, c)) {
        *this = none;
        kind = KindColor;
        color = c;
        return true;
    }
    const char* p = text;
    std::string iri;
    // Only references into the same document are taken: the text must start with "#" and have at
    // least one character after it, so a bare "#" is refused.
    if (parseFuncXMLRI(p, iri) && iri.size() >= 2 && iri[0] == '#') {
        *this = none;
        kind = KindReference;
        fragment = iri.substr(1);
        // The fallback must take up the whole rest of the text. "none", an empty rest and text
        // that is no colour all leave FallbackNone, and the reference is still accepted.
        if (std::strcmp(p, "currentColor") == 0) {
            fallback = FallbackCurrentColor;
        } else if (*p != '\0' && std::strcmp(p, "none") != 0 && wholeColor(p, c)) {
            fallback = FallbackColor;
            color = c;
        }
        return true;
    }
    int32_t index = 0;
    if (parseSystemServer->lookup(text, index)) {
        *this = none;
        kind = KindSystem;
        systemPaint = index;
        return true;
    }
    return false;
}

std::string PaintSpec::unparse() const
{
    switch (kind) {
    case KindNone:
        return "none";
    case KindCurrentColor:
        return "currentColor";
    case KindColor:
        return color.unparse(1);
    // Only the id is written; a fallback does not appear in the text.
    case KindReference:
        return "url(#" + fragment + ")";
    case KindSystem:
        // The index is a public field, so its range is checked before the table is read.
        if (systemPaint >= 0 && systemPaint < kSystemPaintCount)
            return ms_aStringToSystemServer[systemPaint].quark.str();
        return "none";
    default:
        return "none";
    }
}

// Fields that the kind does not use are ignored, so leftovers in them cannot make two values
// differ. References are compared by id alone.
bool PaintSpec::operator==(const PaintSpec& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case KindColor:
        // Equal counts are needed first, as the loop indexes both colours by the count of this
        // one.
        if (color.count() != other.color.count())
            return false;
        for (uint64_t i = 0; i < color.count(); ++i)
            if (!(color[i] == other.color[i]))
                return false;
        return true;
    case KindReference:
        return fragment == other.fragment;
    case KindSystem:
        return systemPaint == other.systemPaint;
    default:
        return true;
    }
}

// Only the first three components add, and the sums are not clamped here: 0.75 plus 0.5 stays
// 1.25. Adding none to a colour gives none.
PaintSpec& PaintSpec::operator+=(const PaintSpec& other)
{
    if (kind == KindColor && other.kind == KindColor) {
        for (int i = 0; i < 3; ++i)
            color[i] += other.color[i];
    } else {
        *this = other;
    }
    return *this;
}

} // namespace svg
