// svg::Property<T, P>: a value object over a value type T read by the parser functor P, holding
// the specified and the animated value. The animation interpolators write m_oAnimated directly.
// Player thread only.
#pragma once

#include "device/svglib/style/PropertyBase.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace svg {

class ColorSpec;
class CoordListSpec;

// Additive animation of one value type onto another.
namespace propertyadd {
// Component-wise.
void add(ColorSpec& a, const ColorSpec& b);
// Element-wise over the common prefix; the longer list's remaining elements are kept.
void add(CoordListSpec& a, const CoordListSpec& b);
inline void add(float& a, const float& b)
{
    a += b;
}
inline void add(int& a, const int& b)
{
    a += b;
}
inline void add(std::string& a, const std::string& b)
{
    a += b;
}
template <class T> auto add(T& a, const T& b) -> decltype(a += b, void())
{
    a += b;
}
} // namespace propertyadd

template <class T, class P> class Property : public PropertyBase {
public:
    using ValueType = T;

    Property() = default;
    explicit Property(P parser) : m_oParser(parser) {}
    // The copy for a new owner: the source's specified value and specified inherit flag, no
    // animations, stale.
    Property(const Property& source, Properties* owner)
        : m_oSpecified(source.m_oSpecified), m_oAnimated(source.m_oSpecified), m_oParser(source.m_oParser)
    {
        m_eName = source.m_eName;
        m_pOwner = owner;
        m_bSpecifiedInherit = source.m_bSpecifiedInherit;
        m_bAnimatedInherit = source.m_bSpecifiedInherit;
    }

    void resetToBaseValue(const ClockValue& time) override
    {
        m_bAnimatedInherit = m_bSpecifiedInherit;
        if (!m_bAnimatedInherit)
            m_oAnimated = m_oSpecified;
        resolve(time);
    }

    void setAnimatedValue(bool additive, const char* text) override
    {
        if (std::strcmp(text, "inherit") == 0) {
            m_bAnimatedInherit = true;
            return;
        }
        m_bAnimatedInherit = false;
        T parsed = m_oAnimated;
        if (!m_oParser(text, parsed))
            return;
        if (additive)
            propertyadd::add(m_oAnimated, parsed);
        else
            m_oAnimated = parsed;
    }

    bool setSpecifiedValue(const char* text) override
    {
        if (std::strcmp(text, "inherit") == 0) {
            m_bSpecifiedInherit = m_bAnimatedInherit = true;
            markStale();
            return true;
        }
        T parsed = m_oSpecified;
        if (!m_oParser(text, parsed))
            return false;
        m_oSpecified = parsed;
        m_bSpecifiedInherit = m_bAnimatedInherit = false;
        markStale();
        m_oAnimated = m_oSpecified;
        return true;
    }

    void copyAnimatedValueFrom(const PropertyBase* other) override
    {
        if (!other || other == this)
            return;
        m_oAnimated = static_cast<const Property*>(other)->m_oAnimated;
    }

    void adoptBaseValueFrom(const PropertyBase& other) override
    {
        if (&other == this)
            return;
        const auto& o = static_cast<const Property&>(other);
        m_oSpecified = o.m_oSpecified;
        m_oAnimated = o.m_oSpecified;
        m_bSpecifiedInherit = m_bAnimatedInherit = o.m_bSpecifiedInherit;
        markStale();
    }

    // Default and failure forms set by the property set: specified := value, flags cleared,
    // stale, then reset at the indefinite time.
    void setDefault(const T& value)
    {
        m_oSpecified = value;
        m_bSpecifiedInherit = m_bAnimatedInherit = false;
        markStale();
        resetToBaseValue(ClockValue(ClockValue::Indefinite, svg::ticks(0)));
    }

    T m_oSpecified{};
    T m_oAnimated{};
    // Most parsers are empty: they cost the value no padding.
    [[no_unique_address]] P m_oParser{};
};

} // namespace svg
