/*
 * Builds the EGL display and hands it out as the abstract SVGDisplay, so callers need the
 * parameter struct but not the concrete class.
 */
#include "device/svgrender/DisplayEGLFactory.h"

#include "device/svgrender/SVGDisplayEGL.h"

std::unique_ptr<SVGDisplay> newDisplayEGL(const DisplayEGLParams& params)
{
    return std::make_unique<SVGDisplayEGL>(params.adapter, params.output, params.audioOutput, params.canvas,
                                           params.nbBuffers, params.nbDeferredBuffers, params.hotPlug);
}

bool displayEGLHotPlugEnabled()
{
    return SVGDisplayEGL::hotPlugEnabled();
}
