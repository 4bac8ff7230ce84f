/*
 * Wraps a calendar file's accessor, which must not be null, in a ResAcCalendar with the same
 * initiator.
 */
#include "device/resac/ResourceFactory.h"

#include "device/resac/calendar/ResAcCalendar.h"

ResAcPtr ResourceFactory::newCalendarResAc(const ResAcPtr& inner)
{
    return std::make_shared<ResAcCalendar>(this, inner, inner->initiatorURI(), inner->initiatorLine());
}
