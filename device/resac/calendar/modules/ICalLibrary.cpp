// The module "calendar-ical": libical's calls for the calendar folder (internal/ICalModule.h).
#include "device/resac/calendar/internal/ICalModule.h"
#include "utils/QOVModule.h"

namespace ical {

namespace {

#define QOV_ICAL_ADDRESS(name) &::name,
const ICalModule s_table{QOV_ICAL_FUNCTIONS(QOV_ICAL_ADDRESS)};
#undef QOV_ICAL_ADDRESS

} // namespace

} // namespace ical

QOV_MODULE_DEFINE("calendar-ical", ical::ICalModule, ical::s_table)
