// svg::ColorSpec: the engine's colour value, three float components already in the target
// colour space of the thread that made them (alpha travels beside it), with the CSS colour
// grammar, the thread's target space and the text form; svg::TransparentColorSpec, the SMIL
// colour that may be "transparent". Values are plain copies; the target space is per thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "device/svglib/dom/Array.h"
#include "device/svglib/style/CSSColorSpace.h"
#include "device/svglib/style/ColorLiteralParser.h"
#include "device/svglib/style/RenderingMode.h"
#include "device/svglib/style/StringToChoiceMap.h"

namespace svg {

class ColorSpec : public array<float, 3> {
public:
    ColorSpec() = default; // black
    // Components as given, without conversion.
    ColorSpec(float c0, float c1, float c2)
    {
        (*this)[0] = c0;
        (*this)[1] = c1;
        (*this)[2] = c2;
    }
    ~ColorSpec() override = default;

    static const ColorSpec black;
    static const ColorSpec white;

    // The 147 colour keywords (0xRRGGBB) and the 14 colour() space names.
    static const StringToChoiceMap::Entry ms_aStringToColor[147];
    static const StringToChoiceMap ms_mapStringToColor;
    static const StringToChoiceMap::Entry ms_aStringToColorSpace[14];
    static const StringToChoiceMap ms_mapStringToColorSpace;
    static const StringToChoiceMap* const parseColorString;
    static const StringToChoiceMap* const parseColorSpace;

    // The calling thread's conversion target.
    struct TargetSpace {
        TargetSpace(RenderingMode mode, HDRMode hdr, float whiteReference);
        const ColorLiteralParser& parser(CSSColorSpace space);

        RenderingMode renderingMode;
        HDRMode hdrMode;
        float whiteReference;                                                 // cd/m²
        std::map<CSSColorSpace, std::unique_ptr<ColorLiteralParser>> parsers; // filled on demand
    };

    // Reads one colour and the white space after it. With an alpha pointer the alpha forms and
    // "transparent" are accepted. On failure the output is black (alpha 1) and false returned.
    static bool parseColor(const char*& cursor, ColorSpec& out, float* alpha);
    // The whole text must be one colour (white space around allowed).
    bool parse(const char* text, float* alpha);
    // Same number of components, each equal (NaN equals nothing).
    bool sameComponents(const ColorSpec& other) const;
    // Three components of a space, converted into the thread's target space.
    static ColorSpec from(CSSColorSpace space, float c0, float c1, float c2);
    // A packed sRGB 0xRRGGBB.
    static ColorSpec from(uint32_t rgb);
    // The CSS text: "#rrggbb"/"rgba(...)" in the sRGB mode (or without a target space),
    // "color(space ...)" in the others. Numbers in the "C" locale.
    std::string unparse(float alpha) const;

    // Replaces the calling thread's target space; colours made before keep their components.
    static void setRenderingMode(RenderingMode mode, HDRMode hdr, float whiteReference);
    // The calling thread's target space, or null before setRenderingMode.
    static TargetSpace* targetSpace();

private:
    static thread_local std::unique_ptr<TargetSpace> ms_pTargetSpace;
};

struct TransparentColorSpec {
    enum State : int32_t { NoColor = 0, Transparent = 1, Color = 2 };

    ColorSpec color;
    int32_t state = NoColor;

    // Always true; the state says what was read.
    bool parse(const char* text);
    TransparentColorSpec& operator+=(const TransparentColorSpec& other);
};

} // namespace svg
