/*
 * Settles inheritance for value objects: a reset restores the animated inherit flag, and resolving
 * it copies the value from the parent's side.
 */
#include "device/svglib/style/PropertyBase.h"

#include "device/svglib/style/Properties.h"

namespace svg {

void PropertyBase::resetToBaseValue(const ClockValue&)
{
    m_bAnimatedInherit = m_bSpecifiedInherit;
}

void PropertyBase::resolve(const ClockValue& time)
{
    if (!m_bAnimatedInherit || !m_pOwner || !m_pOwner->parent())
        return;
    copyAnimatedValueFrom(Properties::findProperty(m_pOwner->parent(), m_eName, time));
    m_bAnimatedInherit = false;
}

} // namespace svg
