// Typed access to the value of a property's object by property name (each property has one
// value class). Internal to device/svglib/style; player thread.
#pragma once

#include "device/svglib/style/PropertyValues.h"

namespace svg::internal {

inline bool isOpacityProperty(PropertyName n)
{
    switch (n) {
    case PROP_FILL_OPACITY:
    case PROP_STROKE_OPACITY:
    case PROP_AUDIO_LEVEL:
    case PROP_OPACITY:
    case PROP_SOLID_OPACITY:
    case PROP_STOP_OPACITY:
    case PROP_VIEWPORT_FILL_OPACITY:
        return true;
    default:
        return false;
    }
}

// The animated (or specified) float of a number, opacity or font-size object.
inline float& floatValue(PropertyBase* p, PropertyName n, bool specified)
{
    if (n == PROP_FONT_SIZE) {
        auto* f = static_cast<FontSizeProperty*>(p);
        return specified ? f->m_oSpecified : f->m_oAnimated;
    }
    if (isOpacityProperty(n)) {
        auto* o = static_cast<OpacityProperty*>(p);
        return specified ? o->m_oSpecified : o->m_oAnimated;
    }
    auto* v = static_cast<NumberProperty*>(p);
    return specified ? v->m_oSpecified : v->m_oAnimated;
}

} // namespace svg::internal
