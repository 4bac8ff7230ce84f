#include "device/resac/ResourceFactory.h"

#include "utils/QOVError.h"

std::shared_ptr<ResourceManager> ResourceFactory::makeResourceManager(const URI&, const URI&, const URI&, int32_t)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "Remote stores");
}

bool ResourceFactory::askProperty(const URI&, const std::string&, bool, const URI&, int32_t, std::string&)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "Remote stores");
}
