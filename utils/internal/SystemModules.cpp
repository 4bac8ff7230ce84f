// The tables of the small system libraries utils and the device folders reach through modules.
#include "utils/internal/CapModule.h"
#include "utils/internal/IdnModule.h"
#include "utils/internal/UdevModule.h"

namespace qov {

const IdnModule& idnModule()
{
    static const IdnModule missing = QOV_MODULE_MISSING_VALUE(IdnModule, QOV_IDN_FUNCTIONS);
    static const IdnModule& table = qovForwardingModule(kIdnModuleName, missing);
    return table;
}

const CapModule& capModule()
{
    static const CapModule missing = QOV_MODULE_MISSING_VALUE(CapModule, QOV_CAP_FUNCTIONS);
    static const CapModule& table = qovForwardingModule(kCapModuleName, missing);
    return table;
}

const UdevModule& udev()
{
    static const UdevModule missing = QOV_MODULE_MISSING_VALUE(UdevModule, QOV_UDEV_FUNCTIONS);
    static const UdevModule& table = qovForwardingModule(kUdevModuleName, missing);
    return table;
}

} // namespace qov
