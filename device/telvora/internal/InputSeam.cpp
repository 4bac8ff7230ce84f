#include "device/telvora/internal/InputSeam.h"

#include "device/svgrender/LibinputEventSource.h"
#include "device/svgrender/SVGPlayer.h"

void installInputSource()
{
    if (!SVGPlayer::ms_pfnNewInputSource)
        SVGPlayer::ms_pfnNewInputSource = []() -> std::unique_ptr<InputEventSource> {
            return std::make_unique<LibinputEventSource>();
        };
}
