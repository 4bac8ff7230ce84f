// The two script timers of a document, both on its wall-clock timeline: svg::WindowTimer (an
// entry of setTimeout or setInterval, owned by the timeline) and svg::Timer (the uDOM Timer,
// owned by its script object; its listeners receive SVGTimer events). Player thread only.
#pragma once

#include "device/svglib/dom/EventTarget.h"
#include "device/svglib/dom/Timed.h"

#include <cstdint>

namespace svg {

class WindowTimer : public Timed {
public:
    WindowTimer(int64_t interval, bool repeat, int32_t id, ScriptRef* callback, Container* container);
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    // Unroots the callback, frees the id, deletes the entry.
    void release(Container* container) override;
    bool isBefore(const Timed& other) const override;

    int32_t id() const { return m_iId; }
    bool repeat() const { return m_bRepeat; }
    void setRepeat(bool on) { m_bRepeat = on; }
    bool running() const { return m_bRunning; }
    int64_t interval() const { return m_iInterval; }

private:
    int64_t m_iInterval; // nanoseconds
    bool m_bRepeat;
    ScriptRef* m_pCallback; // held, and rooted as "WindowTimer" while the entry exists
    int32_t m_iId;
    bool m_bRunning = false;
};

class Timer : public Timed, public EventTarget {
public:
    // delay: nanoseconds until the first firing, -1 for none; interval negative: one shot.
    Timer(int64_t delay, int64_t interval, Container* container);
    ~Timer() override;
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    // Clears running and unroots the script object; the timer stays (its wrapper owns it).
    void release(Container* container) override;
    bool isBefore(const Timed& other) const override;
    // Nanoseconds until the next firing as seen at `now`.
    int64_t timeRemaining(const ClockValue& now, Container* container) const;

    int64_t delay() const { return m_iDelay; }
    void setDelay(int64_t delay) { m_iDelay = delay; }
    int64_t repeatInterval() const { return m_iRepeatInterval; }
    // The next firing keeps its time; later ones follow the new interval.
    void setRepeatInterval(int64_t interval) { m_iRepeatInterval = interval; }
    // The document that made it; null once that document has closed.
    Container* container() const { return m_pContainer; }
    bool running() const { return m_bRunning; }
    bool inCallback() const { return m_bInCallback; }
    ScriptRef* scriptObject() const { return m_pScriptObject; }

private:
    friend class Container;
    int64_t m_iDelay;
    int64_t m_iRepeatInterval;
    bool m_bRunning = false;
    bool m_bInCallback = false;
    Container* m_pContainer;
    ScriptRef* m_pScriptObject = nullptr; // held, and rooted as "Timer" while scheduled
};

} // namespace svg
