#include "device/resac/ResourceFactory.h"

#include "utils/QOVError.h"

std::unique_ptr<HttpRequestSimple> ResourceFactory::newHttpRequest(const URI&, const URI&, int32_t)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "HTTP requests");
}

std::unique_ptr<HttpRequestMultiplex> ResourceFactory::newHttpRequestMultiplex()
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "HTTP requests");
}

std::unique_ptr<HttpRequestPool> ResourceFactory::newHttpRequestPool(unsigned)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "HTTP requests");
}

ResAcPtr ResourceFactory::newNetResAc(const URI&, const URI&, int32_t, const ResAcConfig&)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "HTTP resources");
}

ResAcNetPtr ResourceFactory::asNetResAc(const ResAcPtr&)
{
    return nullptr;
}

bool ResourceFactory::hasAutoCredentials(const URI&) const
{
    return false;
}

ContentType ResourceFactory::headContentType(const URI&, const URI&, int32_t)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "HTTP requests");
}
