// svg::AnimationTarget: anything animation elements write into (property values and animated
// attributes): the linked animations, the time of the last application and the continuous-change
// mark. Player thread only.
#pragma once

#include "device/svglib/smil/ClockValue.h"

#include <limits>
#include <memory>
#include <set>

namespace svg {

class AnimateCommon;

class AnimationTarget {
public:
    using Animations = std::set<AnimateCommon*>;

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
    void markStale() { m_tLastApplied = kStale; }
    bool isStale() const { return m_tLastApplied == kStale; }
    // The time of the last application; indefinite while stale.
    ClockValue lastAppliedTime() const
    {
        return isStale() ? ClockValue(ClockValue::Indefinite, svg::ticks(0)) : ClockValue(svg::ticks(m_tLastApplied));
    }

    // The linked animations (not owned), in pointer order; empty for a target none ever joined.
    const Animations& animations() const { return m_pAnimated ? m_pAnimated->animations : noAnimations(); }
    bool hasAnimations() const { return m_pAnimated && !m_pAnimated->animations.empty(); }
    // Written by the animation elements as they link and unlink.
    void linkAnimation(AnimateCommon* animation) { animated().animations.insert(animation); }
    void unlinkAnimation(AnimateCommon* animation)
    {
        if (m_pAnimated)
            m_pAnimated->animations.erase(animation);
    }
    // What the last application's animation returned as its change time (indefinite before any).
    ClockValue returnedTime() const
    {
        return m_pAnimated ? m_pAnimated->returnedTime : ClockValue(ClockValue::Indefinite, svg::ticks(0));
    }
    // Written by the sandwich, on every application of an animated target.
    void setReturnedTime(const ClockValue& time)
    {
        if (m_pAnimated)
            m_pAnimated->returnedTime = time;
        else
            setReturnedTimeWithoutRecord(time);
    }

    // The animation sandwich: applies every active or frozen animation of the target in order,
    // calling resolve after each. Null until the animation elements join.
    static void (*ms_pfnApplyAnimations)(AnimationTarget& target, const ClockValue& time);

private:
    // What only an animated target needs, made when the first animation links and kept for the
    // target's life (what the last application returned is still read after the last unlink).
    // Nearly every target is never animated: one null pointer.
    struct Animated {
        Animations animations; // not owned
        ClockValue returnedTime{ClockValue::Indefinite, svg::ticks(0)};
    };
    // The last application's ticks; no resolved time is ever this far back.
    static constexpr svg::ticks::rep kStale = std::numeric_limits<svg::ticks::rep>::min();

    Animated& animated();
    void setReturnedTimeWithoutRecord(const ClockValue& time);
    static const Animations& noAnimations();

    std::unique_ptr<Animated> m_pAnimated;
    svg::ticks::rep m_tLastApplied = kStale;

public:
    // Written by the sandwich; read by every frame's change checks, so kept here rather than
    // behind the pointer. Last, so the value classes' flags and name fill the padding after it.
    bool m_bContinuous = false;
};

} // namespace svg
