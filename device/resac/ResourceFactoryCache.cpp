#include "device/resac/ResourceFactory.h"

// No disk cache is built in yet: accessors stay unwrapped.
ResAcPtr ResourceFactory::wrapInCache(const ResAcPtr&, const ResourceOptions&, int64_t& expiry, bool)
{
    expiry = 0;
    return nullptr;
}
