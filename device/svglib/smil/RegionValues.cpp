/*
 * Supplies the value setters that RegionValues.h declares for three attribute types. Integer and
 * SoundLevel share one template, which handles the word "inherit", runs the property's parser and
 * stores the result even when parsing fails. TransparentColor instead overrides how an animation
 * value is applied.
 */
#include "device/svglib/smil/RegionValues.h"

#include <cstring>

namespace svg {

namespace {

template <class P, class T> bool setWithFailureValue(P& value, const char* text)
{
    // Inheritance is decided before the parser runs, so the word never reaches it and the old
    // values stay in place.
    if (std::strcmp(text, "inherit") == 0) {
        value.m_bSpecifiedInherit = value.m_bAnimatedInherit = true;
        value.markStale();
        return true;
    }
    T parsed{};
    const bool ok = value.m_oParser(text, parsed);
    value.m_oSpecified = parsed; // the parser's failure value when it did not read
    // On failure the inherit flags and the animated value keep their earlier state.
    if (!ok)
        return false;
    value.m_bSpecifiedInherit = value.m_bAnimatedInherit = false;
    value.markStale();
    value.m_oAnimated = value.m_oSpecified;
    return true;
}

} // namespace

bool Integer::setSpecifiedValue(const char* text)
{
    return setWithFailureValue<Integer, int>(*this, text);
}

bool SoundLevel::setSpecifiedValue(const char* text)
{
    return setWithFailureValue<SoundLevel, float>(*this, text);
}

void TransparentColor::setAnimatedValue(bool additive, const char* text)
{
    if (std::strcmp(text, "inherit") == 0) {
        m_bAnimatedInherit = true;
        return;
    }
    m_bAnimatedInherit = false;
    TransparentColorSpec parsed;
    parsed.state = TransparentColorSpec::Transparent;
    parsed.parse(text);
    // Additive animation adds to the value already held.
    if (additive)
        m_oAnimated += parsed;
    else
        m_oAnimated = parsed;
}

} // namespace svg
