// The module "uri-idn": the forwarding table of internal/IdnModule.h.
#include "utils/internal/IdnModule.h"

namespace {

const qov::IdnModule s_table = QOV_MODULE_FORWARDING_VALUE(qov::IdnModule, QOV_IDN_FUNCTIONS);

} // namespace

QOV_MODULE_DEFINE("uri-idn", qov::IdnModule, s_table)
