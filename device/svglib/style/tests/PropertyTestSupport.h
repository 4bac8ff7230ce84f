// Helpers of the property tests: times, and a chain of property sets standing in for elements.
#pragma once

#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/style/PropertyValues.h"
#include "utils/XMLNamespaces.h"

#include <memory>
#include <vector>

namespace proptest {

inline svg::ClockValue at(int64_t ns)
{
    return svg::ClockValue(svg::ticks(ns));
}

inline const svg::ClockValue kIndefinite(svg::ClockValue::Indefinite, svg::ticks(0));

inline XMLName svgName(const char* local)
{
    return XMLName(Quark(local), XMLNamespaces::SVG);
}

// A root set and descendants, each the parent of the next.
class Chain {
public:
    svg::Properties* add()
    {
        svg::Properties* parent = m_vSets.empty() ? nullptr : m_vSets.back().get();
        m_vSets.push_back(std::make_unique<svg::Properties>(parent));
        return m_vSets.back().get();
    }
    svg::Properties* operator[](size_t i) const { return m_vSets[i].get(); }

private:
    std::vector<std::unique_ptr<svg::Properties>> m_vSets;
};

inline void attr(svg::Properties* set, const char* name, const char* value)
{
    set->parseAttribute(svgName(name), value, nullptr);
}

inline bool near(float a, float b)
{
    return std::abs(a - b) < 1e-5f;
}

} // namespace proptest
