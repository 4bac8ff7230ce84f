// svg::Properties::FontParams: the font of a text run resolved from a property set.
#include "device/svglib/style/Properties.h"

#include "device/svglib/style/PropertyValues.h"

namespace svg {

Properties::FontParams::FontParams(float size_, const std::string& familyName, FontStyle style_, int32_t weight_)
    : style(style_), weight(weight_), size(size_)
{
    // The constructor body handles only the family, which arrives as text and goes through the
    // list's own parser; the other arguments are stored as given.
    family.parse(familyName.c_str());
}

Properties::FontParams::FontParams(Properties* properties, const ClockValue& time)
{
    set(properties, time);
}

void Properties::FontParams::set(Properties* p, const ClockValue& time)
{
    // A null result means that no font-family property was found for this time, and the initial
    // family list then takes its place. The cast relies on whatever is found under this id being a
    // FontFamilyProperty.
    const PropertyBase* f = findProperty(p, PROP_FONT_FAMILY, time);
    family = f ? static_cast<const FontFamilyProperty*>(f)->m_oAnimated : ms_oInitialFontFamily;
    style = static_cast<FontStyle>(getChoice(p, PROP_FONT_STYLE, time));
    weight = getChoice(p, PROP_FONT_WEIGHT, time);
    variant = getChoice(p, PROP_FONT_VARIANT, time);
    size = getNumber(p, PROP_FONT_SIZE, time);
}

// Families are compared by position, so the same names in another order count as a change.
bool Properties::FontParams::checkChanges(const FontParams& o) const
{
    // Checking the sizes first keeps the index into the other list within its bounds.
    if (family.size() != o.family.size())
        return true;
    for (size_t i = 0; i < family.size(); ++i)
        if (family[i] != o.family[i])
            return true;
    return style != o.style || weight != o.weight || variant != o.variant || !(size == o.size);
}

} // namespace svg
