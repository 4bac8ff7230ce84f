// The timing model over arbitrary documents: the bytes are an SVG or SMIL text (a SMIL one when
// it starts with "<smil"), played for 10 s of frames, restarted, played again; every condition,
// instance time, interval and container rule of its timed elements runs on what the parser made.
#include "device/svglib/smil/testing/TimelineHarness.h"
#include "utils/XMLUtils.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        svg::init(false);
        log4cxx::Logger::getLogger(XMLUtils::loggerName())->setLevel(log4cxx::Level::getOff());
        log4cxx::Logger::getLogger("qov.svglib")->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
    if (size == 0 || size > 64 * 1024)
        return 0;
    smiltest::Timeline timeline;
    timeline.setRecording(false);
    if (!timeline.open(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    for (int64_t t = 0; t <= 10000000000LL; t += 250000000LL)
        timeline.frame(t);
    // Time going back restarts the document's timeline.
    for (int64_t t = 0; t <= 2000000000LL; t += 500000000LL)
        timeline.frame(t);
    return 0;
}
