#include "device/svglib/style/AnimationTarget.h"

namespace svg {

void (*AnimationTarget::ms_pfnApplyAnimations)(AnimationTarget&, const ClockValue&) = nullptr;

void AnimationTarget::resolve(const ClockValue&) {}

void AnimationTarget::applyAnimation(const ClockValue& time)
{
    m_bContinuous = false;
    if (ms_pfnApplyAnimations && !m_setAnimations.empty())
        ms_pfnApplyAnimations(*this, time);
    m_oLastAppliedTime = time;
}

void AnimationTarget::bringUpToDate(const ClockValue& time)
{
    if (!time.isResolved())
        return;
    if (m_oLastAppliedTime.isResolved() && m_oLastAppliedTime.ticks == time.ticks)
        return;
    resetToBaseValue(time);
    applyAnimation(time);
}

} // namespace svg
