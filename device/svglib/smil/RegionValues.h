// The animatable value classes only SMIL layout elements use: svg::Integer (z-index),
// svg::SoundLevel (soundLevel as a linear gain) and svg::TransparentColor (a colour that may be
// "transparent"). Player thread only.
#pragma once

#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/Property.h"
#include "device/svglib/style/PropertyParsers.h"

namespace svg {

// A specified text that does not read leaves the parser's failure value (0) as specified value.
class Integer : public Property<int, ParseInteger> {
public:
    Integer() = default;
    bool setSpecifiedValue(const char* text) override;
};

// A specified text that does not read leaves full level (1) as specified value.
class SoundLevel : public Property<float, ParseSoundLevel> {
public:
    SoundLevel() { m_oSpecified = m_oAnimated = 1.0f; }
    bool setSpecifiedValue(const char* text) override;
};

// Never refuses a text: one that is neither "transparent" nor a colour has state NoColor, which
// paints nothing. Animation values are read into a fresh transparent black.
class TransparentColor : public Property<TransparentColorSpec, ParseObject<TransparentColorSpec>> {
public:
    TransparentColor()
    {
        m_oSpecified.state = m_oAnimated.state = TransparentColorSpec::Transparent;
    }
    void setAnimatedValue(bool additive, const char* text) override;
};

} // namespace svg
