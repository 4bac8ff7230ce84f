// The colour-management blobs of modeset::DrmDevice: gamma tables, colour matrices, HDR metadata.
#include "modeset/DrmDevice.h"

#include "modeset/StaticHDRParams.h"
#include "modeset/internal/ColorMath.h"
#include "modeset/DrmApi.h"

#include <cmath>
#include <vector>

namespace modeset {

// Turns colour settings into kernel property blobs that a ModeConfig can refer to. Each function
// computes its payload through the color helpers, hands it to the kernel and stores the id in a
// shared holder only once creation has succeeded, so a throw drops a holder whose id is still 0.
// The holders keep the device alive through shared_from_this, so the DrmDevice must already be
// owned by a shared_ptr.
std::shared_ptr<DrmDevice::DrmBlobProperty> DrmDevice::createGammaLUTBlob(unsigned size, TransferFunction function,
                                                                          double whiteLevel, double maxCLL)
{
    auto blob = std::make_shared<DrmBlobProperty>(shared_from_this());
    std::vector<drm_color_lut> lut(size);
    color::fillGammaLut(lut.data(), size, function, whiteLevel, maxCLL);
    uint32_t id = 0;
    // The kernel copies the table, so lut may go out of scope afterwards.
    if (drmApi().createPropertyBlob(m_iFd, lut.data(), lut.size() * sizeof(drm_color_lut), &id) != 0)
        throw system_error("create blob");
    blob->id = id;
    return blob;
}

std::shared_ptr<DrmDevice::DrmBlob<drm_color_ctm>> DrmDevice::createCTMBlob(Gamut from, Gamut to)
{
    auto blob = std::make_shared<DrmBlob<drm_color_ctm>>(shared_from_this(), color::ctm(from, to));
    uint32_t id = 0;
    if (drmApi().createPropertyBlob(m_iFd, &blob->data, sizeof(drm_color_ctm), &id) != 0)
        throw system_error("create blob");
    blob->id = id;
    return blob;
}

std::shared_ptr<DrmDevice::DrmBlob<hdr_output_metadata>>
DrmDevice::createHDROutputMetadataBlob(TransferFunction function, const StaticHDRParams& params)
{
    auto blob =
        std::make_shared<DrmBlob<hdr_output_metadata>>(shared_from_this(), color::hdrMetadata(function, params));
    uint32_t id = 0;
    if (drmApi().createPropertyBlob(m_iFd, &blob->data, sizeof(hdr_output_metadata), &id) != 0)
        throw system_error("create blob");
    blob->id = id;
    // Shows the larger of each limit and the white level: whiteLevel 203 with maxCLL 0 is logged
    // as MaxCLL 203.
    if (m_pLogger)
        m_pLogger->log(flog::Info, "created HDR_OUTPUT_METADATA %u with function %s and MaxCLL %g cd/m2, MaxFALL %g cd/m2",
                       id, transferFunctionName(function), double(std::max(params.maxCLL, params.whiteLevel)),
                       double(std::max(params.whiteLevel, params.maxFALL)));
    return blob;
}

} // namespace modeset
