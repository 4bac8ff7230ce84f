// Animatable attribute values of the paint-server elements: numbers that fall back to their
// default (for an unparsable text, and for "inherit", which finds no parent value), the units
// keyword and the href text. They belong to no property set. Player thread only.
#pragma once

#include "device/svglib/style/PropertyValues.h"

#include <cstring>

namespace svg {

class GradientNumber : public NumberProperty {
public:
    explicit GradientNumber(float initial) : m_fDefault(initial)
    {
        m_eName = PROPERTY_COUNT;
        setDefault(initial);
    }
    // The clone's copy: specified value into both values, no animations, stale.
    GradientNumber(const GradientNumber& source) : NumberProperty(source, nullptr), m_fDefault(source.m_fDefault)
    {
        markStale();
    }

    void resolve(const ClockValue&) override
    {
        if (m_bAnimatedInherit) {
            m_oAnimated = m_fDefault;
            m_bAnimatedInherit = false;
        }
    }
    // The animated value, brought up to date when the time is resolved.
    float at(const ClockValue& time)
    {
        bringUpToDate(time);
        return m_oAnimated;
    }
    // "inherit" is kept; a number (a percentage is a fraction) is taken; anything else gives
    // the default. True when the text was a number.
    bool parse(const char* text)
    {
        if (std::strcmp(text, "inherit") == 0) {
            m_bSpecifiedInherit = m_bAnimatedInherit = true;
            markStale();
            return false;
        }
        float v = 0;
        if (ParseNumber()(text, v)) {
            m_oSpecified = m_oAnimated = v;
            m_bSpecifiedInherit = m_bAnimatedInherit = false;
            markStale();
            return true;
        }
        setDefault(m_fDefault);
        return false;
    }
    // A trait write: both values, flags cleared, stale.
    void set(float v) { setDefault(v); }
    float defaultValue() const { return m_fDefault; }

private:
    float m_fDefault;
};

class GradientUnits : public ChoiceProperty {
public:
    explicit GradientUnits(const StringToChoiceMap* map) : ChoiceProperty(ParseChoice{map})
    {
        m_eName = PROPERTY_COUNT;
        setDefault(0);
    }
    GradientUnits(const GradientUnits& source) : ChoiceProperty(source, nullptr) { markStale(); }
    // No parent to inherit from: object bounding box.
    void resolve(const ClockValue&) override
    {
        if (m_bAnimatedInherit) {
            m_oAnimated = 0;
            m_bAnimatedInherit = false;
        }
    }
    int at(const ClockValue& time)
    {
        bringUpToDate(time);
        return m_oAnimated;
    }
};

class GradientHref : public StringProperty {
public:
    GradientHref() { m_eName = PROPERTY_COUNT; }
    GradientHref(const GradientHref& source) : StringProperty(source, nullptr) { markStale(); }
    // The text is kept as written, "inherit" included.
    bool setSpecifiedValue(const char* text) override
    {
        m_oSpecified = m_oAnimated = text;
        m_bSpecifiedInherit = m_bAnimatedInherit = false;
        markStale();
        return true;
    }
    void resolve(const ClockValue&) override
    {
        if (m_bAnimatedInherit) {
            m_oAnimated.clear();
            m_bAnimatedInherit = false;
        }
    }
    const std::string& at(const ClockValue& time)
    {
        bringUpToDate(time);
        return m_oAnimated;
    }
};

} // namespace svg
