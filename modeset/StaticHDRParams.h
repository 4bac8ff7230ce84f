// modeset::StaticHDRParams: the static HDR parameters an output is asked for. Only the transfer
// function is carried so far; the colour-management blobs add their fields.
#pragma once

#include "modeset/OutputModeRequest.h"

namespace modeset {

struct StaticHDRParams {
    TransferFunction transferFunction = TransferFunction::Identity;
};

} // namespace modeset
