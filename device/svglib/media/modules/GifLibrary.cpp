// The module "media-gif": giflib's calls for the GIF surface (internal/GifModule.h).
#include "device/svglib/media/internal/GifModule.h"

namespace {

const svg::GifModule s_table = QOV_MODULE_FORWARDING_VALUE(svg::GifModule, QOV_GIF_FUNCTIONS);

} // namespace

QOV_MODULE_DEFINE("media-gif", svg::GifModule, s_table)
