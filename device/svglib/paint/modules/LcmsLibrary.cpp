// The module "paint-lcms": Little CMS's calls for the engine's colour management
// (internal/LcmsModule.h).
#include "device/svglib/paint/internal/LcmsModule.h"

namespace {

const svg::internal::LcmsModule s_table = QOV_MODULE_FORWARDING_VALUE(svg::internal::LcmsModule, QOV_LCMS_FUNCTIONS);

} // namespace

QOV_MODULE_DEFINE("paint-lcms", svg::internal::LcmsModule, s_table)
