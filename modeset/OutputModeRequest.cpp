#include "modeset/OutputModeRequest.h"

#include "modeset/StaticHDRParams.h"

#include <algorithm>

namespace modeset {

const char* gamutName(Gamut gamut)
{
    switch (gamut) {
    case Gamut::DisplayP3:
        return "DisplayP3";
    case Gamut::Rec2020:
        return "Rec2020";
    default:
        return "sRGB";
    }
}

const char* transferFunctionName(TransferFunction tf)
{
    switch (tf) {
    case TransferFunction::sRGB:
        return "sRGB";
    case TransferFunction::PQ:
        return "PQ";
    case TransferFunction::HLG:
        return "HLG";
    default:
        return "Identity";
    }
}

const char* colorSpaceName(ColorSpace cs)
{
    switch (cs) {
    case ColorSpace::Any444:
        return "Any 4:4:4";
    case ColorSpace::RGB444:
        return "RGB 4:4:4";
    case ColorSpace::YCbCr444:
        return "YCbCr 4:4:4";
    case ColorSpace::YCbCr422:
        return "YCbCr 4:2:2";
    case ColorSpace::YCbCr420:
        return "YCbCr 4:2:0";
    default:
        return "any";
    }
}

const char* ScanParams::timingsFormulaName(Timings t)
{
    switch (t) {
    case GTF:
        return "GTF";
    case CVT:
        return "CVT";
    case CVT_R:
        return "CVT-R";
    case CVT_R2:
        return "CVT_R2";
    case CVT_R2N:
        return "CVT_R2N";
    case CVT_R3:
        return "CVT_R3";
    case CVT_R3L:
        return "CVT_R3L";
    case OVT:
        return "OVT";
    case Native:
        return "(native)";
    default:
        return "";
    }
}

OutputModeRequest::OutputModeRequest() = default;
OutputModeRequest::~OutputModeRequest() = default;
OutputModeRequest::OutputModeRequest(OutputModeRequest&&) noexcept = default;
OutputModeRequest& OutputModeRequest::operator=(OutputModeRequest&&) noexcept = default;

OutputModeRequest::OutputModeRequest(const OutputModeRequest& o)
    : output(o.output), modeline(o.modeline), params(o.params), colorManaged(o.colorManaged), gamut(o.gamut),
      hdr(o.hdr ? std::make_unique<StaticHDRParams>(*o.hdr) : nullptr)
{
}

OutputModeRequest& OutputModeRequest::operator=(const OutputModeRequest& o)
{
    if (this != &o) {
        OutputModeRequest copy(o);
        *this = std::move(copy);
    }
    return *this;
}

std::vector<OutputModeRequest>::const_iterator RequestModes::find(const std::string& output) const
{
    return std::find_if(modes.begin(), modes.end(), [&](const OutputModeRequest& r) { return r.output == output; });
}

} // namespace modeset
