// svg::AnimationTarget: anything animation elements write into (property values and animated
// attributes): the linked animations, the time of the last application and the continuous-change
// mark. Player thread only.
#pragma once

#include "device/svglib/dom/LazySet.h"
#include "device/svglib/smil/ClockValue.h"

#include <set>

namespace svg {

class AnimateCommon;

class AnimationTarget {
public:
    AnimationTarget() = default;
    AnimationTarget(const AnimationTarget&) = delete;
    AnimationTarget& operator=(const AnimationTarget&) = delete;
    // Releases the animation set only; the animation elements are not told. Inline: every
    // animatable attribute of every element ends here.
    virtual ~AnimationTarget() = default;

    // Animated value := base value (then resolved at the time).
    virtual void resetToBaseValue(const ClockValue& time) = 0;
    // One animation value; parse failures keep the old animated value.
    virtual void setAnimatedValue(bool additive, const char* text) = 0;
    // Completes the animated value (inheritance and per-class forms). Nothing here.
    virtual void resolve(const ClockValue& time);

    // Applies the linked animations at the time (through ms_pfnApplyAnimations, which the
    // animation sandwich fills) and records the time as the last application.
    void applyAnimation(const ClockValue& time);
    // The lazy update: at a resolved time, when stale or last applied at another time, reset
    // to the base value and apply the animations. Other kinds of time use the value as it is.
    void bringUpToDate(const ClockValue& time);

    // Forces the next resolved read to reset and reapply.
    void markStale() { m_oLastAppliedTime = ClockValue(ClockValue::Indefinite, svg::ticks(0)); }
    bool isStale() const { return !m_oLastAppliedTime.isResolved(); }

    // Written by the animation elements and the sandwich.
    LazySet<AnimateCommon*> m_setAnimations; // not owned
    ClockValue m_oReturnedTime{ClockValue::Indefinite, svg::ticks(0)};
    ClockValue m_oLastAppliedTime{ClockValue::Indefinite, svg::ticks(0)};
    // Last, so the value classes' flags and name fill the padding after it (every animatable
    // attribute of every element is one of these objects).
    bool m_bContinuous = false;

    // The animation sandwich: applies every active or frozen animation of the target in order,
    // calling resolve after each. Null until the animation elements join.
    static void (*ms_pfnApplyAnimations)(AnimationTarget& target, const ClockValue& time);
};

} // namespace svg
