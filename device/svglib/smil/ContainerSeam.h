// svg::ContainerSeam: what the timing model and the SMIL root element ask of the document container,
// its runtime root and the key-identifier table, as function pointers the owners of those classes
// fill at start-up. A null pointer answers with the stated default, so timing works (without wall
// clock, time zones or key names) before the container joins. Player thread only.
#pragma once

#include "device/svglib/smil/ClockValue.h"

#include <cstdint>
#include <string>

namespace svg {

class Container;
class Element;

struct ContainerSeam {
    // The container is a SMIL player (type 1) rather than an SVG document (type 0); default false.
    static bool (*ms_pfnIsSMILPlayer)(Container* container);
    // The container's current document time; default unresolved (no time yet).
    static ClockValue (*ms_pfnCurrentTime)(Container* container);

    // Schedules a timing event (begin, repeat or end of `element`, with its detail) at a document
    // time when the element has a handler for it; true when one was scheduled. Default: none.
    static bool (*ms_pfnScheduleTimeEvent)(Container* container, Element* element, int32_t type, int32_t detail,
                                           int64_t at);

    // The container's root element (Container::getRootElement); null by default.
    static Element* (*ms_pfnRootElement)(Container* container);
    // The container's time-zone text: read (default empty, the system zone) and set (default ignored).
    static std::string (*ms_pfnTimeZone)(Container* container);
    static void (*ms_pfnSetTimeZone)(Container* container, const std::string& tzid);
    // The runtime root's wall clock of the current frame, UTC nanoseconds (default 0).
    static int64_t (*ms_pfnWallClock)(Container* container);
    // The container's next wall-clock occurrence in UTC nanoseconds, 0 or negative for none: read
    // (default 0) and set (default ignored).
    static int64_t (*ms_pfnNextWallClock)(Container* container);
    static void (*ms_pfnSetNextWallClock)(Container* container, int64_t next);
    // True when the container is the main document container of a runtime root that ignores
    // absolute begin times (default false).
    static bool (*ms_pfnIgnoresAbsBeginTime)(Container* container);
    // Key identifiers: name to code, negative when unknown (default: always unknown), and back
    // (default empty).
    static int32_t (*ms_pfnKeyIdentifierFromString)(const char* name);
    static std::string (*ms_pfnKeyIdentifierString)(int32_t code);

    // The calls with their defaults.
    static bool isSMILPlayer(Container* c) { return ms_pfnIsSMILPlayer && c ? ms_pfnIsSMILPlayer(c) : false; }
    static bool scheduleTimeEvent(Container* c, Element* e, int32_t type, int32_t detail, int64_t at)
    {
        return ms_pfnScheduleTimeEvent && c ? ms_pfnScheduleTimeEvent(c, e, type, detail, at) : false;
    }
    static ClockValue currentTime(Container* c)
    {
        return ms_pfnCurrentTime && c ? ms_pfnCurrentTime(c) : ClockValue(ClockValue::Unresolved, ticks(0));
    }
    static Element* rootElement(Container* c) { return ms_pfnRootElement && c ? ms_pfnRootElement(c) : nullptr; }
    static std::string timeZone(Container* c) { return ms_pfnTimeZone && c ? ms_pfnTimeZone(c) : std::string(); }
    static void setTimeZone(Container* c, const std::string& tzid)
    {
        if (ms_pfnSetTimeZone && c)
            ms_pfnSetTimeZone(c, tzid);
    }
    static int64_t wallClock(Container* c) { return ms_pfnWallClock && c ? ms_pfnWallClock(c) : 0; }
    static int64_t nextWallClock(Container* c) { return ms_pfnNextWallClock && c ? ms_pfnNextWallClock(c) : 0; }
    static void setNextWallClock(Container* c, int64_t next)
    {
        if (ms_pfnSetNextWallClock && c)
            ms_pfnSetNextWallClock(c, next);
    }
    static bool ignoresAbsBeginTime(Container* c)
    {
        return ms_pfnIgnoresAbsBeginTime && c ? ms_pfnIgnoresAbsBeginTime(c) : false;
    }
    static int32_t keyIdentifierFromString(const char* name)
    {
        return ms_pfnKeyIdentifierFromString ? ms_pfnKeyIdentifierFromString(name) : -1;
    }
    static std::string keyIdentifierString(int32_t code)
    {
        return ms_pfnKeyIdentifierString ? ms_pfnKeyIdentifierString(code) : std::string();
    }
};

} // namespace svg
