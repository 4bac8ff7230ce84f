// Adds one Fontconfig font to the font database's catalogue; shared by FontDB and its tests.
#pragma once

#include "device/svglib/graphics/FontDB.h"

#include <fontconfig/fontconfig.h>

namespace svg::internal {

// The family is the last family name in the font's first language; its localised name comes
// from the table, else the first family name in another language, else the name itself.
// Missing values are skipped; a font without a family contributes only its files.
void addFontToCatalogue(FcPattern* font, const FontDB::LocalisedNames& table, FontDB::Families& families,
                        FontDB::FontFiles& files);

} // namespace svg::internal
