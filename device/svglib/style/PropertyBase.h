// svg::PropertyBase: the common part of every animatable value object: the specified and
// animated inherit flags, the property it stands for and the property set that owns it, with the
// generic inheritance walk. Player thread only.
#pragma once

#include "device/svglib/style/AnimationTarget.h"
#include "device/svglib/style/PropertyName.h"

namespace svg {

class Properties;

class PropertyBase : public AnimationTarget {
public:
    PropertyBase() = default;
    ~PropertyBase() override = default;

    // Only copies the specified inherit flag into the animated one; the value classes override.
    void resetToBaseValue(const ClockValue& time) override;
    // The generic walk: with an owner that has a parent, the animated value is copied from the
    // object that supplies the property above (nothing when none does) and the flag cleared;
    // without owner or parent nothing happens and the flag stays set.
    void resolve(const ClockValue& time) override;
    // False leaves value, flags and time as they were.
    virtual bool setSpecifiedValue(const char* text) = 0;
    // Animated value := the other object's (same class); nothing for null.
    virtual void copyAnimatedValueFrom(const PropertyBase* other) = 0;
    // Specified and animated value and both inherit flags := the other object's specified ones
    // (same class); marks this object stale. Lets a forced parse reset an object in place, so
    // animations linked to it stay linked.
    virtual void adoptBaseValueFrom(const PropertyBase& other) = 0;

    bool m_bSpecifiedInherit = false;
    bool m_bAnimatedInherit = false;
    PropertyName m_eName = PROPERTY_COUNT;
    Properties* m_pOwner = nullptr; // not owned
};

} // namespace svg
