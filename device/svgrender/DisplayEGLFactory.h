// newDisplayEGL: the EGL display output as the display configuration and start-up build it.
// There is no EGL output yet: the output answered is one whose `available` flag is false, which
// the configuration reader and the player refuse. Main thread, start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SVGDisplay;

struct DisplayEGLParams {
    uint32_t adapter = 0;
    std::string output;
    std::string audioOutput;
    std::string canvas;
    uint32_t nbBuffers = 3;
    uint32_t nbDeferredBuffers = 45;
    bool hotPlug = true;
};

std::unique_ptr<SVGDisplay> newDisplayEGL(const DisplayEGLParams& params);
// Whether hot-plug handling is on for the whole program.
bool displayEGLHotPlugEnabled();
