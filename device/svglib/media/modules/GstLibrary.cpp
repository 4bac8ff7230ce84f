// The module "media-gstreamer": GStreamer's and GObject's calls for the pipeline wrapper and the
// live sources (internal/GstModule.h).
#include "device/svglib/media/internal/GstModule.h"
#include "utils/QOVModule.h"

namespace svg {

namespace {

#define QOV_GST_ADDRESS(name) &::name,
const GstModule s_table{QOV_GST_FUNCTIONS(QOV_GST_ADDRESS)};
#undef QOV_GST_ADDRESS

} // namespace

} // namespace svg

QOV_MODULE_DEFINE("media-gstreamer", svg::GstModule, svg::s_table)
