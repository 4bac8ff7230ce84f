// Animatable attribute values of the filter elements. They belong to no property set, so no
// ancestor supplies a value: "inherit" keeps the initial value on keywords, numbers, opacities
// and paints, leaves the current value as it was on lengths and number lists, and is plain text
// on text attributes. Every unparsable text has a fallback. Player thread only.
#pragma once

#include "device/svglib/style/PropertyValues.h"

#include <cstring>
#include <string>
#include <utility>

namespace svg::filters_internal {

inline bool isInherit(const char* text)
{
    return std::strcmp(text, "inherit") == 0;
}

// A keyword, number, opacity or paint: unparsable text stores the fallback (specified and
// current, then resolved at an indefinite time); "inherit" resolves to the initial value.
template <class P> class FallbackValue : public P {
public:
    using T = typename P::ValueType;

    // `args` build the value class (a keyword map for choices).
    template <class... A>
    FallbackValue(const T& initial, const T& fallback, A&&... args)
        : P(std::forward<A>(args)...), m_oInitial(initial), m_oFallback(fallback)
    {
        this->setDefault(initial);
    }
    // The clone's copy: specified value and inherit flag, no animations, marked changed.
    FallbackValue(const FallbackValue& source)
        : P(source, nullptr), m_oInitial(source.m_oInitial), m_oFallback(source.m_oFallback)
    {
        this->markStale();
    }

    void resolve(const ClockValue&) override
    {
        if (this->m_bAnimatedInherit) {
            this->m_oAnimated = m_oInitial;
            this->m_bAnimatedInherit = false;
        }
    }
    void parse(const char* text)
    {
        if (!this->setSpecifiedValue(text))
            this->setDefault(m_oFallback);
    }
    const T& at(const ClockValue& time)
    {
        this->bringUpToDate(time);
        return this->m_oAnimated;
    }

private:
    T m_oInitial;
    T m_oFallback;
};

// The value classes are those of the presentation properties, so that animations find their
// interpolators.
using FilterChoice = FallbackValue<Choice>;
using FilterNumber = FallbackValue<Number>;
using FilterOpacity = FallbackValue<OpacityValue>;
using FilterPaint = FallbackValue<Paint>;

// A length: an unparsable text stores auto as the specified value only (the current value
// follows at the next update for a new time).
class FilterLength : public Length {
public:
    explicit FilterLength(const LengthSpec& initial) { setDefault(initial); }
    FilterLength(const FilterLength& source) : Length(source, nullptr) { markStale(); }

    void parse(const char* text)
    {
        if (!setSpecifiedValue(text))
            m_oSpecified = LengthSpec::Auto;
    }
    const LengthSpec& at(const ClockValue& time)
    {
        bringUpToDate(time);
        return m_oAnimated;
    }
};

// A number list: an unparsable text stores the given fallback as both values.
class FilterList : public CoordList {
public:
    explicit FilterList(const CoordListSpec& initial) { setDefault(initial); }
    FilterList(const FilterList& source) : CoordList(source, nullptr) { markStale(); }

    void parse(const char* text, const CoordListSpec& fallback)
    {
        if (!setSpecifiedValue(text))
            setDefault(fallback);
    }
    const CoordListSpec& at(const ClockValue& time)
    {
        bringUpToDate(time);
        return m_oAnimated;
    }
};

// A text, "inherit" included, kept as written.
class FilterText : public String {
public:
    FilterText() = default;
    FilterText(const FilterText& source) : String(source, nullptr) { markStale(); }

    bool setSpecifiedValue(const char* text) override
    {
        m_oSpecified = m_oAnimated = text;
        m_bSpecifiedInherit = m_bAnimatedInherit = false;
        markStale();
        resolve(ClockValue(ClockValue::Indefinite, svg::ticks(0)));
        return true;
    }
    void setAnimatedValue(bool additive, const char* text) override
    {
        // An animated "inherit" is a name like any other.
        if (additive)
            m_oAnimated += text;
        else
            m_oAnimated = text;
    }
    void resolve(const ClockValue&) override { m_bAnimatedInherit = false; }
    const std::string& at(const ClockValue& time)
    {
        bringUpToDate(time);
        return m_oAnimated;
    }
};

} // namespace svg::filters_internal
