// The EGL device's colour requests, output reports and name.
#include "device/svglib/gpu/EGLDevice.h"

#include "device/svglib/style/DisplayInfo.h"
#include "device/svglib/style/H273.h"
#include "modeset/StaticHDRParams.h"
#include "utils/StringUtils.h"

#include <stdexcept>

namespace svg {

// The switch throws on an unknown mode before the request loop starts, so a failed call leaves
// every request's colour fields as they were. m_oRequest.modes must already be filled, because
// only the entries present now are written.
void EGLDevice::configureColorSpace()
{
    modeset::Gamut gamut;
    bool managed;
    H273ColorPrimaries primaries;
    switch (getRenderingMode()) {
    case sRGB:
        gamut = modeset::Gamut::sRGB;
        managed = false;
        // Never read in this mode, because the HDR block below excludes sRGB.
        primaries = H273_CP_UNSPECIFIED;
        break;
    case DisplayP3:
        gamut = modeset::Gamut::DisplayP3;
        managed = true;
        primaries = H273ColorPrimaries(12);
        break;
    case Rec2020:
        gamut = modeset::Gamut::Rec2020;
        managed = true;
        primaries = H273ColorPrimaries(9);
        break;
    // Shares the sRGB gamut but is colour managed, so unlike plain sRGB it can carry HDR metadata,
    // described with BT.709 primaries.
    case scRGB:
        gamut = modeset::Gamut::sRGB;
        managed = true;
        primaries = H273_CP_BT709;
        break;
    default:
        throw std::runtime_error(strfmt("Unsupported color space %s", colorPrimaryName(H273_CP_UNSPECIFIED)));
    }
    std::unique_ptr<modeset::StaticHDRParams> hdr;
    const std::shared_ptr<DisplayInfo>& display = getDisplayInfo();
    // Without display information, or with a Gamma display, hdr stays null and the loop below
    // clears the requests' metadata.
    if (getRenderingMode() != sRGB && display && display->hdrMode != Gamma) {
        hdr = std::make_unique<modeset::StaticHDRParams>();
        // Gamma is already excluded here, so every mode other than HLG is sent as PQ.
        hdr->transferFunction = display->hdrMode == HLG ? modeset::TransferFunction::HLG : modeset::TransferFunction::PQ;
        getColorPrimaries(primaries, hdr->redX, hdr->redY, hdr->greenX, hdr->greenY, hdr->blueX, hdr->blueY,
                          hdr->whiteX, hdr->whiteY);
        hdr->minLuminance = 1.0f;
        hdr->maxLuminance = display->maxBrightness;
        hdr->whiteLevel = display->diffuseWhite;
        hdr->maxCLL = display->maxBrightness;
        hdr->maxFALL = display->maxFullFrameBrightness;
    }
    for (auto& request : m_oRequest.modes) {
        request.colorManaged = managed;
        request.gamut = gamut;
        // Each request owns its own copy, so resetting one later does not touch the others. The
        // null branch also drops parameters left from an earlier call.
        request.hdr = hdr ? std::make_unique<modeset::StaticHDRParams>(*hdr) : nullptr;
    }
}

std::vector<OutputInfo> EGLDevice::getOutputInfos() const
{
    std::vector<OutputInfo> infos;
    for (const auto& [crtc, output] : m_oOutputs) {
        const modeset::OutputModeDesc& d = *output->mode;
        auto details = std::make_unique<JSONObject>();
        details->set("width", JSON::Number(d.hdisplay));
        details->set("height", JSON::Number(d.vdisplay));
        details->set("refresh", JSON::Number(d.refreshRate()));
        details->set("colorspace", JSON::String(modeset::colorSpaceName(d.colorSpace)));
        auto region = std::make_unique<JSONObject>();
        region->set("x1", JSON::Number(output->left));
        region->set("y1", JSON::Number(output->top));
        region->set("x2", JSON::Number(output->right));
        region->set("y2", JSON::Number(output->bottom));
        details->set("region", std::move(region));
        // A wide gamut is enough to add this object even with an SDR transfer function; only sRGB
        // with neither PQ nor HLG omits it.
        if (d.gamut != modeset::Gamut::sRGB || d.transferFunction == modeset::TransferFunction::PQ ||
            d.transferFunction == modeset::TransferFunction::HLG) {
            auto hdr = std::make_unique<JSONObject>();
            hdr->set("bpc", JSON::Number(d.bpc));
            hdr->set("gamut", JSON::String(modeset::gamutName(d.gamut)));
            hdr->set("transfer", JSON::String(modeset::transferFunctionName(d.transferFunction)));
            details->set("hdr", std::move(hdr));
        }
        const CecPhysicalAddress cec =
            CecPhysicalAddress((d.physicalAddress[0] & 0xF) | (d.physicalAddress[1] & 0xF) << 4 |
                               (d.physicalAddress[2] & 0xF) << 8 | (d.physicalAddress[3] & 0xF) << 12);
        infos.emplace_back(output->name, d.connected, d.hdmi, cec, std::move(details));
    }
    return infos;
}

std::string EGLDevice::getDeviceName() const
{
    return "card" + std::to_string(m_nCard);
}

} // namespace svg
