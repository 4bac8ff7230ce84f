// The module "udev": the forwarding table of internal/UdevModule.h.
#include "utils/internal/UdevModule.h"

namespace {

const qov::UdevModule s_table = QOV_MODULE_FORWARDING_VALUE(qov::UdevModule, QOV_UDEV_FUNCTIONS);

} // namespace

QOV_MODULE_DEFINE("udev", qov::UdevModule, s_table)
