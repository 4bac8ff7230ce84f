#include "device/resac/calendar/internal/ICalModule.h"

#include "utils/QOVModule.h"

namespace ical {

const ICalModule* libicalModule()
{
    // Looked up once: a module that is missing stays missing for the process.
    static const ICalModule* const s_module = QOVModule::get<ICalModule>(kICalModuleName);
    return s_module;
}

} // namespace ical
