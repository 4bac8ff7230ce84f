// The tables of the small system libraries utils and the device folders reach through modules.
#include "utils/internal/CapModule.h"
#include "utils/internal/IdnModule.h"
#include "utils/internal/UdevModule.h"

namespace qov {

const IdnModule& idnModule()
{
    static const IdnModule& table = qovForwardingModule(kIdnModuleName, missingIdnModule());
    return table;
}

const CapModule& capModule()
{
    static const CapModule& table = qovForwardingModule(kCapModuleName, missingCapModule());
    return table;
}

const UdevModule& udev()
{
    static const UdevModule& table = qovForwardingModule(kUdevModuleName, missingUdevModule());
    return table;
}

const IdnModule& missingIdnModule()
{
    static const IdnModule missing = QOV_MODULE_MISSING_VALUE(IdnModule, QOV_IDN_FUNCTIONS);
    return missing;
}

const CapModule& missingCapModule()
{
    static const CapModule missing = QOV_MODULE_MISSING_VALUE(CapModule, QOV_CAP_FUNCTIONS);
    return missing;
}

const UdevModule& missingUdevModule()
{
    static const UdevModule missing = QOV_MODULE_MISSING_VALUE(UdevModule, QOV_UDEV_FUNCTIONS);
    return missing;
}

} // namespace qov
