/*
 * Runs script callbacks when wall-clock timers fall due, and says when each timer fires next. A
 * timeline calls expire() on the earliest item; the result is either the next due time or NONE,
 * after which the item is released. Both timers compare the top level's watchdog stop count before
 * and after the callback, and a change ends the repetition. They differ in ownership: release()
 * deletes a WindowTimer, but only stops and unroots a Timer, whose memory goes with its
 * destructor.
 */
#include "device/svglib/dom/ScriptTimers.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"

#include <functional>

namespace svg {

WindowTimer::WindowTimer(int64_t interval, bool repeat, int32_t id, ScriptRef* callback, Container* container)
    : Timed(PRIORITY_WINDOW_TIMER), m_iInterval(interval), m_bRepeat(repeat), m_pCallback(callback), m_iId(id)
{
    holdScriptRef(m_pCallback);
    if (m_pCallback)
        if (JSContext* cx = container->scriptContextOf())
            if (EventTarget::ms_pfnRoot)
                EventTarget::ms_pfnRoot(cx, m_pCallback, "WindowTimer");
}

int64_t WindowTimer::expire(const ClockValue& time, Container* container, PaintCtx*)
{
    if (m_pCallback)
        if (JSContext* cx = container->scriptContextOf()) {
            TopLevel* root = container->topLevel();
            const uint32_t stops = root ? root->watchdogStops() : 0;
            m_bRunning = true;
            container->callScriptFunction(cx, m_pCallback, time);
            m_bRunning = false;
            // A callback the watchdog had to end would stall the next frame again at its next firing.
            if (root && root->watchdogStops() != stops)
                return NONE;
        }
    // The next time counts from the due time, not from when the callback ended, so a slow callback
    // adds no drift: due at 5 s with a 2 s interval gives 7 s.
    if (m_bRepeat && m_iInterval > 0)
        return due() + m_iInterval;
    return NONE;
}

void WindowTimer::release(Container* container)
{
    if (m_pCallback)
        if (JSContext* cx = container->scriptContextOf())
            if (EventTarget::ms_pfnUnroot)
                EventTarget::ms_pfnUnroot(cx, m_pCallback);
    // The id is given up while this entry still exists, since the entry itself is passed along;
    // the deletion must stay last.
    container->forgetTimeout(m_iId, this);
    releaseScriptRef(m_pCallback);
    delete this;
}

bool WindowTimer::isBefore(const Timed& other) const
{
    if (int c = compareDue(*this, other))
        return c < 0;
    // The cast holds because compareDue gives 0 only for equal priorities, and a priority belongs
    // to one class.
    return m_iId < static_cast<const WindowTimer&>(other).m_iId;
}

Timer::Timer(int64_t delay, int64_t interval, Container* container)
    : Timed(PRIORITY_SCRIPT_TIMER), EventTarget(TARGET_TIMER), m_iDelay(delay), m_iRepeatInterval(interval),
      m_pContainer(container)
{
    if (container)
        container->registerTimer(this);
}

Timer::~Timer()
{
    // A timeline holds raw pointers, so a timer still scheduled has to leave it before its memory
    // goes.
    if (scheduled() && m_pContainer)
        m_pContainer->cancel(m_pContainer->wallClockTimeline(), this);
    if (m_pContainer)
        m_pContainer->unregisterTimer(this);
    EventTarget::clear();
    releaseScriptRef(m_pScriptObject);
}

int64_t Timer::expire(const ClockValue& time, Container*, PaintCtx*)
{
    if (m_iRepeatInterval < 0) {
        // Cleared before the listeners run, so that a listener can start a one-shot timer again
        // and have that seen below.
        m_bRunning = false;
        m_iDelay = 0;
    } else {
        m_iDelay = m_iRepeatInterval;
    }
    TopLevel* root = m_pContainer ? m_pContainer->topLevel() : nullptr;
    const uint32_t stops = root ? root->watchdogStops() : 0;
    m_bInCallback = true;
    Event event(Event::SVGTIMER, time, this);
    Container::trigAll(this, &event);
    m_bInCallback = false;
    // As a window timer: one whose listener the watchdog had to end stops (a later start resumes).
    if (root && root->watchdogStops() != stops)
        m_bRunning = false;
    if (m_bRunning && m_iDelay > 0)
        return due() + m_iDelay;
    return NONE;
}

void Timer::release(Container* container)
{
    m_bRunning = false;
    if (m_pScriptObject && container)
        if (JSContext* cx = container->scriptContextOf())
            if (EventTarget::ms_pfnUnroot)
                EventTarget::ms_pfnUnroot(cx, m_pScriptObject);
}

bool Timer::isBefore(const Timed& other) const
{
    if (int c = compareDue(*this, other))
        return c < 0;
    const Timer& t = static_cast<const Timer&>(other);
    if (m_pScriptObject != t.m_pScriptObject)
        return std::less<ScriptRef*>()(m_pScriptObject, t.m_pScriptObject);
    // std::less gives unrelated pointers a total order, which the built-in comparison does not
    // promise; the set needs one to keep distinct timers apart.
    return std::less<const Timer*>()(this, &t);
}

int64_t Timer::timeRemaining(const ClockValue& now, Container* container) const
{
    // Inside the callback due() is still the firing in progress, so the delay already set for the
    // next one is reported.
    if (!m_bRunning || m_bInCallback)
        return m_iDelay;
    return container->remainingUntil(due(), now);
}

} // namespace svg
