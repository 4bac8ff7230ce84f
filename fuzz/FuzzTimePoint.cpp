// begin/end condition lists from arbitrary bytes: no crash, no undefined behaviour; every point
// whose id needs no escaping prints to a text that reads back to the same point. Offsets beyond
// about eleven days are left out of the round trip: the clock-value scanner wraps numbers too
// long for 64 bits, and a wrapped value need not print back to the same digits.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/smil/AnimateBase.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/smil/TimedSMIL.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr int64_t kMaxRoundTrip = 1000000000000000; // ns

struct FakeContainer {
    int64_t next = 0;
};

bool plainId(const std::string& id)
{
    if (id.empty())
        return true;
    if (!(isalpha(static_cast<unsigned char>(id[0])) || id[0] == '_'))
        return false;
    for (char c : id)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

void setUp()
{
    svg::init(false);
    using S = svg::ContainerSeam;
    // The container is a stand-in: no seam that reads a real container may run on it.
    S::ms_pfnIsSMILPlayer = nullptr;
    S::ms_pfnCurrentTime = nullptr;
    S::ms_pfnScheduleTimeEvent = nullptr;
    S::ms_pfnRootElement = nullptr;
    S::ms_pfnSetTimeZone = nullptr;
    S::ms_pfnIgnoresAbsBeginTime = nullptr;
    svg::AnimateBase::ms_pfnRunning = nullptr;
    svg::AnimateBase::ms_pfnAnimationChanged = nullptr;
    svg::TimedSMIL::ms_pfnApplyDiscard = nullptr;
    S::ms_pfnTimeZone = [](svg::Container*) { return std::string("Europe/Zurich"); };
    S::ms_pfnWallClock = [](svg::Container*) { return int64_t(1710000000) * 1000000000; };
    S::ms_pfnNextWallClock = [](svg::Container* c) { return reinterpret_cast<FakeContainer*>(c)->next; };
    S::ms_pfnSetNextWallClock = [](svg::Container* c, int64_t n) { reinterpret_cast<FakeContainer*>(c)->next = n; };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_ready = (setUp(), true);
    (void)s_ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    FakeContainer fc;
    auto* container = reinterpret_cast<svg::Container*>(&fc);
    svg::SMILTiming::TimePointList list;
    bool local = false;
    svg::parseTimePointList(text.c_str(), list, container, &local);
    for (const svg::SMILTiming::TimePoint& p : list) {
        const std::string printed = p.unparse();
        const int64_t ns = p.offset.ticks.count();
        if (p.kind == svg::SMILTiming::WallClock || p.kind == svg::SMILTiming::AccessKey || !plainId(p.id) ||
            ns >= kMaxRoundTrip || ns <= -kMaxRoundTrip)
            continue;
        svg::SMILTiming::TimePointList back;
        if (!svg::parseTimePointList(printed.c_str(), back, container) || back.size() != 1)
            std::abort();
        const svg::SMILTiming::TimePoint& q = back.front();
        const bool sameId = q.id == p.id || (p.kind == svg::SMILTiming::SyncBegin && p.id == "document");
        if (q.kind != p.kind || !sameId || q.detail != p.detail || q.offset.ticks != p.offset.ticks)
            std::abort();
    }
    return 0;
}
