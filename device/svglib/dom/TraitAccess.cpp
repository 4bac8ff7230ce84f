/*
 * Answers every typed get and set with NOT_SUPPORTED_ERR by default, and indexes trait records by
 * qualified name. A class's static record array goes through fill, and find then serves the lookup
 * of the typed map built on top. The default accessors are not virtual: a class's own accessor of
 * the same name hides them, and the bound proxy reaches whichever one its class type selects.
 */
#include "device/svglib/dom/TraitAccess.h"

namespace svg {

const Quark TraitAccess::TraitRecord::QNULL;

int32_t TraitAccess::getNumberTrait(int32_t, bool, const ClockValue&, float&) const
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::getStringTrait(int32_t, bool, const ClockValue&, std::string&) const
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::getRGBColorTrait(int32_t, bool, const ClockValue&, ColorSpec&) const
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::getPathTrait(int32_t, bool, const ClockValue&, PathSpec&) const
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::getMatrixTrait(int32_t, bool, const ClockValue&, Matrix&) const
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::getRectTrait(int32_t, bool, const ClockValue&, SVGRect&) const
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::setNumberTrait(int32_t, float, XMLDocument*)
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::setStringTrait(int32_t, const char*, XMLDocument*)
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::setRGBColorTrait(int32_t, const ColorSpec&, XMLDocument*)
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::setPathTrait(int32_t, const PathSpec&, XMLDocument*)
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::setMatrixTrait(int32_t, const Matrix&, XMLDocument*)
{
    return NOT_SUPPORTED_ERR;
}

int32_t TraitAccess::setRectTrait(int32_t, const SVGRect&, XMLDocument*)
{
    return NOT_SUPPORTED_ERR;
}

int TraitAccess::TraitMapBase::fill(const TraitRecord* records)
{
    int n = 0;
    // The map keeps pointers into the array, so the array has to outlive it. The id is tested
    // before the quarks are read, so the terminating record's quarks are not used, and a null
    // array gives 0.
    for (const TraitRecord* r = records; r && r->id >= 0; ++r, ++n)
        m_map[XMLName(*r->name, *r->ns)] = r;
    return n;
}

const TraitAccess::TraitRecord* TraitAccess::TraitMapBase::find(const XMLName& name) const
{
    auto it = m_map.find(name);
    return it == m_map.end() ? nullptr : it->second;
}

} // namespace svg
