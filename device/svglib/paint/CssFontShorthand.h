// svg::readCssFontShorthand: the parts of the CSS font shorthand that text labels use. Pure
// function; any thread.
#pragma once

#include "device/svglib/style/Properties.h"

#include <string>

namespace svg {

// "[style] [variant] [weight] size[/line-height] family[, family...]" (size in px, pt or plain
// numbers, families optionally quoted). Parts it cannot read keep their value in font; false
// when no size was found.
bool readCssFontShorthand(const std::string& text, Properties::FontParams& font);

} // namespace svg
