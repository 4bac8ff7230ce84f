/*
 * Gives timeline items their default release and their shared order, in which the smaller due
 * time, then the smaller priority, comes first.
 */
#include "device/svglib/dom/Timed.h"

namespace svg {

Timed::~Timed() = default;

void Timed::release(Container*)
{
    delete this;
}

int Timed::compareDue(const Timed& a, const Timed& b)
{
    // Compared rather than subtracted, because a difference of two 64-bit times may not fit the
    // int result.
    if (a.m_iDue != b.m_iDue)
        return a.m_iDue < b.m_iDue ? -1 : 1;
    if (a.m_iPriority != b.m_iPriority)
        return a.m_iPriority < b.m_iPriority ? -1 : 1;
    return 0;
}

bool Timed::isBefore(const Timed& other) const
{
    return compareDue(*this, other) < 0;
}

} // namespace svg
