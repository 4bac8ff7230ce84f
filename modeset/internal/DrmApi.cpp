/*
 * Routes DRM calls through a table of function pointers that can be swapped at run time. Callers
 * fetch the current table with drmApi, and setDrmApi replaces it atomically.
 */
#include "modeset/internal/DrmApi.h"

#include <atomic>

namespace modeset {

namespace {

// Initialised by position, so the order here must match the member order of DrmApi.
const DrmApi kLibdrm = {
    drmGetVersion,
    drmFreeVersion,
    drmSetClientCap,
    drmSetMaster,
    drmDropMaster,
    drmSetServerInfo,
    drmModeGetResources,
    drmModeFreeResources,
    drmModeGetPlaneResources,
    drmModeFreePlaneResources,
    drmModeGetConnector,
    drmModeGetConnectorCurrent,
    drmModeFreeConnector,
    drmModeGetCrtc,
    drmModeFreeCrtc,
    drmModeGetPlane,
    drmModeFreePlane,
    drmModeObjectGetProperties,
    drmModeFreeObjectProperties,
    drmModeGetProperty,
    drmModeFreeProperty,
    drmModeGetPropertyBlob,
    drmModeFreePropertyBlob,
    drmModeCreatePropertyBlob,
    drmModeDestroyPropertyBlob,
    drmModeAtomicAlloc,
    drmModeAtomicFree,
    drmModeAtomicAddProperty,
    drmModeAtomicCommit,
    drmModeAddFB,
    drmModeRmFB,
    drmModeGetFB,
    drmModeFreeFB,
    drmModeDirtyFB,
    drmIoctl,
};

// Never null: it starts at kLibdrm and setDrmApi turns null into kLibdrm.
std::atomic<const DrmApi*> g_api{&kLibdrm};

} // namespace

const DrmApi& drmApi()
{
    return *g_api.load(std::memory_order_acquire);
}

// Returns the previous table so that a caller can restore it. The table is not copied and must
// outlive its use.
const DrmApi* setDrmApi(const DrmApi* api)
{
    return g_api.exchange(api ? api : &kLibdrm);
}

const DrmApi& libdrmApi()
{
    return kLibdrm;
}

} // namespace modeset
