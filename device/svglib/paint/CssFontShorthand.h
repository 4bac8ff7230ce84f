// The CSS font shorthand: parse_css_font (its own tokenizer and escape decoder) into
// svg::Properties::FontParams, serialize_css_font back to shorthand text, serialize_css_string
// for a quoted CSS string. Used by the 2D context's `font` and by text labels. Pure functions;
// any thread (a property set given to the parser is read only).
#pragma once

#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/Properties.h"

#include <string>

namespace svg {

// True when the whole text is a valid shorthand ("[style] [variant] [weight] size[/line-height]
// [family[, family...]]", or a system font keyword alone). Fields are written as they are read
// and families appended to those present, so a caller that wants all or nothing passes fresh
// parameters and copies them on success. `properties` (may be null) and `time` serve the
// relative values (em, ex, %, larger, smaller, bolder, lighter).
bool parse_css_font(const char* text, Properties::FontParams& font, Properties* properties, const ClockValue& time);
bool parse_css_font(const std::string& text, Properties::FontParams& font, Properties* properties = nullptr,
                    const ClockValue& time = ClockValue());

// "italic small-caps bold 12px "My Font", serif" (style, variant and weight only when not
// normal; generic families bare).
void serialize_css_font(const Properties::FontParams& font, std::string& out);
// The text as a double-quoted CSS string (control bytes as "\x ", quote and backslash escaped).
std::string serialize_css_string(const std::string& text);

} // namespace svg
