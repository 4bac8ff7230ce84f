/*
 * Keeps the editable property in step across its attribute, its string trait and animation. Writes
 * through either route store a specified value and mark the property stale. Reads of the animated
 * value first bring it up to date for the given time, so a caller never needs to refresh it
 * beforehand. When the animated value turns out to be simple, the document is reported through a
 * hook that may be null.
 */
#include "device/svglib/text/TextEditable.h"

#include "device/svglib/dom/SVG.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

const StringToChoiceMap::Entry TextEditable::ms_aszStringToEditable[2] = {
    {Quark("none"), EditableNone},
    {Quark("simple"), EditableSimple},
};
const StringToChoiceMap TextEditable::ms_mapStringToEditable(ms_aszStringToEditable, 2);
void (*TextEditable::ms_pfnSetInteractiveContent)(Document*) = nullptr;

TextEditable::TextEditable(SVGElement kind) : editable(&ms_mapStringToEditable), elementKind(kind)
{
    editable.m_eName = PROPERTY_COUNT;
}

TextEditable::TextEditable(const TextEditable& other)
    : TraitAccess(other), TextLayout(), editable(other.editable, nullptr), elementKind(other.elementKind)
{
}

TextEditable::~TextEditable() = default;

bool TextEditable::parseAttribute(const XMLName& name, const char* value, XMLDocument*)
{
    if (name.ns != XMLNamespaces::SVG || name.name != SVG::EDITABLE)
        return false;
    if (!editable.setSpecifiedValue(value))
        editable.setDefault(EditableNone); // an unknown keyword falls back to none
    editable.markStale();
    return true;
}

bool TextEditable::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return ms_mapTextEditableTraits.lookup(this, name, info);
}

int32_t TextEditable::getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    int v = editable.m_oSpecified;
    if (presentation) {
        editable.bringUpToDate(time);
        v = editable.m_oAnimated;
    }
    value = v == EditableSimple ? "simple" : "none";
    return TRAIT_OK;
}

int32_t TextEditable::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    // The value is checked before anything is stored, so a refused keyword leaves the property as
    // it was, whereas the attribute parser falls back to none. The word inherit is let through
    // separately because the keyword map holds only none and simple.
    int parsed = 0;
    if (std::strcmp(value, "inherit") != 0 && !ms_mapStringToEditable.lookup(value, parsed))
        return INVALID_ACCESS_ERR;
    editable.setSpecifiedValue(value);
    editable.markStale();
    return TRAIT_OK;
}

void TextEditable::applyAnimationAfter(const ClockValue& time, Document* document)
{
    editable.bringUpToDate(time);
    // The animated value decides, so an animation to simple counts even when the attribute says
    // none.
    if (editable.m_oAnimated == EditableSimple && ms_pfnSetInteractiveContent)
        ms_pfnSetInteractiveContent(document);
}

} // namespace svg
