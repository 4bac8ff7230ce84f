#include "device/svglib/style/AnimationTarget.h"

namespace svg {

void (*AnimationTarget::ms_pfnApplyAnimations)(AnimationTarget&, const ClockValue&) = nullptr;

void AnimationTarget::resolve(const ClockValue&) {}

namespace {

// The linked animations at the time, the time not recorded.
inline void applyLinked(AnimationTarget& target, const ClockValue& time)
{
    target.m_bContinuous = false;
    if (AnimationTarget::ms_pfnApplyAnimations && target.hasAnimations())
        AnimationTarget::ms_pfnApplyAnimations(target, time);
}

} // namespace

void AnimationTarget::applyAnimation(const ClockValue& time)
{
    applyLinked(*this, time);
    m_tLastApplied = time.isResolved() ? time.ticks.count() : kStale;
}

void AnimationTarget::bringUpToDate(const ClockValue& time)
{
    if (!time.isResolved())
        return;
    if (!isStale() && m_tLastApplied == time.ticks.count())
        return;
    resetToBaseValue(time);
    // Every frame reads every value through here: the time is known to be resolved.
    applyLinked(*this, time);
    m_tLastApplied = time.ticks.count();
}

void AnimationTarget::setReturnedTimeWithoutRecord(const ClockValue& time)
{
    // A target without the record reads the indefinite time already.
    if (time.kind != ClockValue::Indefinite || time.ticks.count() != 0)
        animated().returnedTime = time;
}

AnimationTarget::Animated& AnimationTarget::animated()
{
    if (!m_pAnimated)
        m_pAnimated = std::make_unique<Animated>();
    return *m_pAnimated;
}

const AnimationTarget::Animations& AnimationTarget::noAnimations()
{
    // Never destroyed: a target freed by a static's destructor at exit still reads an empty set.
    static const Animations* const kNone = new Animations;
    return *kNone;
}

} // namespace svg
