// SeamGuard: clears every svg::ContainerSeam answer for one test (which then installs the stand-ins
// it needs, so no real container is ever reached through a fake pointer) and puts the installed
// ones back afterwards.
#pragma once

#include "device/svglib/smil/ContainerSeam.h"

// Meant to live as a local at the top of a test: anything installed before it is built is cleared,
// and anything installed afterwards is dropped when it leaves scope, including when a failed
// ASSERT returns early.
class SeamGuard {
public:
    using S = svg::ContainerSeam;
    // The initializers save the pointers before the body clears them. A pointer added to the seam
    // needs four entries here: a member, its initializer, the clearing and the restoring.
    SeamGuard()
        : m_isSMILPlayer(S::ms_pfnIsSMILPlayer), m_currentTime(S::ms_pfnCurrentTime),
          m_scheduleTimeEvent(S::ms_pfnScheduleTimeEvent), m_rootElement(S::ms_pfnRootElement),
          m_timeZone(S::ms_pfnTimeZone), m_setTimeZone(S::ms_pfnSetTimeZone), m_wallClock(S::ms_pfnWallClock),
          m_nextWallClock(S::ms_pfnNextWallClock), m_setNextWallClock(S::ms_pfnSetNextWallClock),
          m_ignoresAbs(S::ms_pfnIgnoresAbsBeginTime), m_keyFromString(S::ms_pfnKeyIdentifierFromString),
          m_keyString(S::ms_pfnKeyIdentifierString)
    {
        S::ms_pfnIsSMILPlayer = nullptr;
        S::ms_pfnCurrentTime = nullptr;
        S::ms_pfnScheduleTimeEvent = nullptr;
        S::ms_pfnRootElement = nullptr;
        S::ms_pfnTimeZone = nullptr;
        S::ms_pfnSetTimeZone = nullptr;
        S::ms_pfnWallClock = nullptr;
        S::ms_pfnNextWallClock = nullptr;
        S::ms_pfnSetNextWallClock = nullptr;
        S::ms_pfnIgnoresAbsBeginTime = nullptr;
        S::ms_pfnKeyIdentifierFromString = nullptr;
        S::ms_pfnKeyIdentifierString = nullptr;
    }
    // Puts back exactly what was saved, null or not. Nested guards work because locals are
    // destroyed in reverse order.
    ~SeamGuard()
    {
        S::ms_pfnIsSMILPlayer = m_isSMILPlayer;
        S::ms_pfnCurrentTime = m_currentTime;
        S::ms_pfnScheduleTimeEvent = m_scheduleTimeEvent;
        S::ms_pfnRootElement = m_rootElement;
        S::ms_pfnTimeZone = m_timeZone;
        S::ms_pfnSetTimeZone = m_setTimeZone;
        S::ms_pfnWallClock = m_wallClock;
        S::ms_pfnNextWallClock = m_nextWallClock;
        S::ms_pfnSetNextWallClock = m_setNextWallClock;
        S::ms_pfnIgnoresAbsBeginTime = m_ignoresAbs;
        S::ms_pfnKeyIdentifierFromString = m_keyFromString;
        S::ms_pfnKeyIdentifierString = m_keyString;
    }
    // A copy would restore the same pointers a second time, perhaps over ones installed since.
    SeamGuard(const SeamGuard&) = delete;
    SeamGuard& operator=(const SeamGuard&) = delete;

private:
    // decltype makes each member follow the type of its seam pointer, so a changed signature needs
    // no edit here.
    decltype(S::ms_pfnIsSMILPlayer) m_isSMILPlayer;
    decltype(S::ms_pfnCurrentTime) m_currentTime;
    decltype(S::ms_pfnScheduleTimeEvent) m_scheduleTimeEvent;
    decltype(S::ms_pfnRootElement) m_rootElement;
    decltype(S::ms_pfnTimeZone) m_timeZone;
    decltype(S::ms_pfnSetTimeZone) m_setTimeZone;
    decltype(S::ms_pfnWallClock) m_wallClock;
    decltype(S::ms_pfnNextWallClock) m_nextWallClock;
    decltype(S::ms_pfnSetNextWallClock) m_setNextWallClock;
    decltype(S::ms_pfnIgnoresAbsBeginTime) m_ignoresAbs;
    decltype(S::ms_pfnKeyIdentifierFromString) m_keyFromString;
    decltype(S::ms_pfnKeyIdentifierString) m_keyString;
};
