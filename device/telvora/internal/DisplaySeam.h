// The seam to the display outputs: start-up asks this hook for the output of a display type.
// The renderer subsystem fills it; while it is null no output exists and play mode ends with
// "Display not available, cannot play". Main thread, start-up only.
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
};

// Returns an owned output or null.
extern SVGDisplay* (*g_pfnNewDisplay)(const DisplayRequest& request);
