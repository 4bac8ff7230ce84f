// The module "media-ass": libass's calls for the text-subtitle decoder (internal/AssModule.h).
#include "device/svglib/media/internal/AssModule.h"
#include "utils/QOVModule.h"

namespace svg {

namespace {

#define QOV_ASS_ADDRESS(name) &::name,
const AssModule s_table{QOV_ASS_FUNCTIONS(QOV_ASS_ADDRESS)};
#undef QOV_ASS_ADDRESS

} // namespace

} // namespace svg

QOV_MODULE_DEFINE("media-ass", svg::AssModule, svg::s_table)
