// The module "chromium-jpeg": libturbojpeg's calls for the frame decoder (internal/JpegModule.h).
#include "device/svglib/web/chromium/internal/JpegModule.h"

namespace {

const svg::chromium::JpegModule s_table =
    QOV_MODULE_FORWARDING_VALUE(svg::chromium::JpegModule, QOV_TURBOJPEG_FUNCTIONS);

} // namespace

QOV_MODULE_DEFINE("chromium-jpeg", svg::chromium::JpegModule, s_table)
