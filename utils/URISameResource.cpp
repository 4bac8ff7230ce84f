/*
 * Two URIs match when compare finds no difference and their attached data agree in media type and
 * payload.
 */
#include "utils/URISameResource.h"

bool sameResource(const URI& a, const URI& b) noexcept
{
    if (a.compare(b) != 0)
        return false;
    const URI::DataPtr &x = a.getData(), &y = b.getData();
    // Covers two null pointers as well as one shared object, without comparing bytes.
    if (x == y)
        return true;
    return x && y && x->getMediaType() == y->getMediaType() && x->getPayload() == y->getPayload();
}
