// Hostile EDIDs through every pass and getter of the decoder.
#include "modeset/EDIDDecoder.h"

#include <cstddef>
#include <cstdint>

// Feeds input of any length, even empty, to one decoder and discards what its getters return, so
// only a crash or sanitizer report fails a run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EDID::Decoder d;
    d.init(data, size);
    d.check();
    unsigned w = 0, h = 0;
    d.getNativeResolution(w, h);
    d.getPreferredTimings();
    d.getSupportedTimings();
    d.getNativeTimings();
    d.supportsGTF();
    d.supportsCVT();
    d.supportsOVT();
    EDID::DeepColorsAndHDR caps;
    d.getColorCaps(caps);
    EDID::DisplayInfo info;
    d.getDisplayInfo(info);
    uint8_t pa[4];
    d.isHdmi(pa);
    d.calcGTFMode(1920, 1080, 60);
    // An input that yields no supported timings never reaches refreshRate.
    for (const auto& t : d.getSupportedTimings())
        t.refreshRate();
    return 0;
}
