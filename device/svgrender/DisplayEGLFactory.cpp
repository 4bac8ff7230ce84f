#include "device/svgrender/DisplayEGLFactory.h"

#include "device/svgrender/SVGDisplay.h"

namespace {

// Stands where the EGL output goes: never available, no swap chain.
class UnavailableDisplay : public SVGDisplay {
public:
    explicit UnavailableDisplay(uint32_t adapter) : SVGDisplay(adapter) { available = false; }
    bool startDisplay() override { return false; }
    SwapChain* getSwapChain() override { return nullptr; }
};

} // namespace

std::unique_ptr<SVGDisplay> newDisplayEGL(const DisplayEGLParams& params)
{
    return std::make_unique<UnavailableDisplay>(params.adapter);
}

bool displayEGLHotPlugEnabled()
{
    return true;
}
