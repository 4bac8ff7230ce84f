// The module "feed-raptor": Raptor's calls for the feed reader (internal/RaptorModule.h).
#include "device/svglib/scripthost/internal/RaptorModule.h"
#include "utils/QOVModule.h"

namespace svg {

namespace {

#define QOV_RAPTOR_ADDRESS(name) &::name,
const RaptorModule s_table{QOV_RAPTOR_FUNCTIONS(QOV_RAPTOR_ADDRESS)};
#undef QOV_RAPTOR_ADDRESS

} // namespace

} // namespace svg

QOV_MODULE_DEFINE("feed-raptor", svg::RaptorModule, svg::s_table)
