#include "modeset/DrmApi.h"

#include <time.h>

#include <atomic>

namespace modeset {

namespace {

int cardEventFd(int fd)
{
    return fd;
}

int64_t systemClockNs()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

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
    drmModeAddFB2WithModifiers,
    cardEventFd,
    ::poll,
    systemClockNs,
};

std::atomic<const DrmApi*> g_api{&kLibdrm};

} // namespace

const DrmApi& drmApi()
{
    return *g_api.load(std::memory_order_acquire);
}

const DrmApi* setDrmApi(const DrmApi* api)
{
    return g_api.exchange(api ? api : &kLibdrm);
}

const DrmApi& libdrmApi()
{
    return kLibdrm;
}

} // namespace modeset
