// The input source over a scripted seat built from arbitrary bytes: no crash, and every pointer
// and touch position it reports lies inside the display.
#include "device/svgrender/LibinputEventSource.h"
#include "device/svgrender/testing/ScriptedSeat.h"
#include "device/svgrender/tests/PlayerDoubles.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// The upper bounds are exclusive: the last accepted position is 1919, 1079.
void inside(int x, int y)
{
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // Declared before the source, which works through its api, and so destroyed after it.
    inputtest::ScriptedSeat seat;
    // A fixed set of devices first, so that the fuzzed lines reach the translation quickly.
    seat.play("device k \"K\" keyboard keys=1-255\ndevice p \"P\" pointer buttons=272-274\n"
              "device t \"T\" touch\ndevice s \"S\" host keyboard keys=116\nadd k\nadd p\nadd t\nadd s\n");
    LibinputEventSource source(seat.api());
    // Set before any event is read, with the same bounds that inside() checks.
    source.setDisplaySize(kWidth, kHeight);
    if (!source.open(false))
        std::abort();
    std::string script(reinterpret_cast<const char*>(data), size);
    // Seven bytes give parts of 3 and 4. The cut can fall inside a line, and an empty input still
    // makes two rounds with empty parts.
    size_t half = script.size() / 2;
    svgrendertest::FakeRender render(nullptr);
    // Both parts go through the same open source, so devices and state left by the first are still
    // there for the second. Each round scripts the seat, lets the source read it, then hands the
    // results to the render.
    for (const std::string& part : {script.substr(0, half), script.substr(half)}) {
        seat.play(part);
        source.dispatch(nullptr, G_IO_IN);
        source.pushEvents(&render);
    }
    source.close();
    // The render still holds the events after the source is closed. The type decides which class
    // each one is cast to, so a case must match its trigger class.
    for (const auto& t : render.uiEvents) {
        switch (t->type()) {
        case svg::EventTrigger::MOUSEMOVE: {
            auto& m = static_cast<const svg::PointerMoveTrigger&>(*t);
            inside(m.x, m.y);
            break;
        }
        case svg::EventTrigger::MOUSEDOWN:
        case svg::EventTrigger::MOUSEUP: {
            auto& m = static_cast<const svg::PointerButtonTrigger&>(*t);
            inside(m.x, m.y);
            break;
        }
        case svg::EventTrigger::MOUSEWHEEL: {
            auto& m = static_cast<const svg::PointerWheelTrigger&>(*t);
            inside(m.x, m.y);
            break;
        }
        // One touch event can carry several slots, and each must be inside.
        case svg::EventTrigger::TOUCH:
            for (const auto& s : static_cast<const svg::TouchEventTrigger&>(*t).slots)
                inside(s.x, s.y);
            break;
        default:
            break;
        }
    }
    return 0;
}
