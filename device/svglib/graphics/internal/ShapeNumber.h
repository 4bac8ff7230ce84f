// svg::ShapeNumber: an animatable geometry number of a basic shape, and its attribute rules.
#pragma once

#include "device/svglib/style/PropertyValues.h"

#include <cstring>

namespace svg {

class ShapeNumber : public Number {
public:
    explicit ShapeNumber(float initial = 0)
    {
        m_eName = PROPERTY_COUNT;
        setDefault(initial);
    }
    // The clone's copy: specified value into both values, no animations, stale.
    ShapeNumber(const ShapeNumber& source) : Number(source, nullptr) { markStale(); }

    // Belongs to no property set: "inherit" resolves to 0.
    void resolve(const ClockValue&) override
    {
        if (m_bAnimatedInherit) {
            m_oAnimated = 0;
            m_bAnimatedInherit = false;
        }
    }

    float at(const ClockValue& time)
    {
        bringUpToDate(time);
        return m_oAnimated;
    }

    // The attribute rules of the basic shapes: "inherit" is kept, a parse failure and, when
    // negative values are refused, a negative value give the error value. Radii with an auto
    // error value take "inherit" only while their current value is not auto.
    void parse(const char* text, bool allowNegative, float errorValue, bool autoRadius = false)
    {
        if (std::strcmp(text, "inherit") == 0 && !(autoRadius && m_oSpecified < 0)) {
            m_bSpecifiedInherit = m_bAnimatedInherit = true;
            markStale();
            return;
        }
        float v = 0;
        if (std::strcmp(text, "inherit") != 0 && ParseNumber()(text, v) && (allowNegative || v >= 0)) {
            m_oSpecified = m_oAnimated = v;
            m_bSpecifiedInherit = m_bAnimatedInherit = false;
            markStale();
            return;
        }
        setDefault(errorValue);
    }

    // A trait set: both values, flags cleared, stale and resolved once.
    void set(float v)
    {
        setDefault(v);
    }
};

} // namespace svg
