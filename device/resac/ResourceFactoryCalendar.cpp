#include "device/resac/ResourceFactory.h"

#include "utils/QOVError.h"

ResAcPtr ResourceFactory::newCalendarResAc(const ResAcPtr&)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "Calendar documents");
}
