#include "device/telvora/internal/DisplaySeam.h"

#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGDisplayFile.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svgrender/XMLReaderDisplayConf.h"
#include "device/svgrender/DisplayEGLFactory.h"
#include "device/svgrender/SVGDisplayEGL.h"

#include <algorithm>

namespace {

uint32_t bufferCount(int requested)
{
    return static_cast<uint32_t>(
        std::clamp<long>(requested, XMLReaderDisplayConf::kMinBuffers, XMLReaderDisplayConf::kMaxBuffers));
}

std::unique_ptr<SVGDisplay> eglOutput(const DisplayRequest& request)
{
    DisplayEGLParams p;
    p.nbBuffers = bufferCount(request.frameBuffers);
    p.nbDeferredBuffers = 3;
    return newDisplayEGL(p);
}

} // namespace

SVGDisplay* newPlayerDisplay(const DisplayRequest& request)
{
    SVGDisplayEGL::enableHotPlug(request.hotPlug);
    switch (request.type) {
    case 2:
        return new SVGDisplayFile(SVGDisplayFile::PNG, "tmp/");
    case 3: {
        const uint32_t w = request.config ? request.config->width : 1280;
        const uint32_t h = request.config ? request.config->height : 720;
        return new SVGDisplayHeadless(w, h, 60, bufferCount(request.frameBuffers), 45);
    }
    case 8:
        return eglOutput(request).release();
    default:
        if (std::unique_ptr<SVGDisplay> configured = SVGDisplay::newSVGDisplay(request.configResource))
            return configured.release();
        return eglOutput(request).release();
    }
}
