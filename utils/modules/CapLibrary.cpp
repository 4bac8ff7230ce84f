// The module "user-cap": the forwarding table of internal/CapModule.h.
#include "utils/internal/CapModule.h"

namespace {

const qov::CapModule s_table = QOV_MODULE_FORWARDING_VALUE(qov::CapModule, QOV_CAP_FUNCTIONS);

} // namespace

QOV_MODULE_DEFINE("user-cap", qov::CapModule, s_table)
