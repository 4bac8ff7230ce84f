// The seam to the display outputs: start-up asks this hook for the output of a display type.
// It is newPlayerDisplay unless a test installs its own; while it is null no output exists and
// play mode ends with "Display not available, cannot play". Main thread, start-up only.
#pragma once

#include <memory>

class ResAc;
class SVGDisplay;
class SVGPlayerConfig;

struct DisplayRequest {
    int type;                      // 0 from the display configuration, 2 file, 3 headless, 8 EGL
    const SVGPlayerConfig* config; // size overrides applied
    int frameBuffers;
    std::shared_ptr<ResAc> configResource;
    bool hotPlug = true;           // false (-no-hotplug): no EGL output watches udev
};

// Returns an owned output or null.
extern SVGDisplay* (*g_pfnNewDisplay)(const DisplayRequest& request);

// The player's choice: 2 the file output (PNG files under "tmp/"), 3 the headless output (the
// configured size, 60 frames a second, the buffer count, 45 deferred buffers), 8 the EGL output,
// otherwise the output of the display configuration or, when it describes none, the EGL output
// (3 deferred buffers). Buffer counts are bounded to 1 to 16. The hot-plug switch is set before
// any output is built.
SVGDisplay* newPlayerDisplay(const DisplayRequest& request);
