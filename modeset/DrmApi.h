// modeset::DrmApi: every libdrm call of the library and of the GPU output device as one table of
// function pointers, filled from libdrm in production (opened by its soname on the first call); a stand-in card (modeset/testing/FakeCard)
// puts its own table in place for tests. Besides libdrm it holds the descriptor page-flip events
// are read from, its poll and the system clock of flip times, so that a stand-in can run vblanks
// on a simulated clock. The table in use is process-wide and is swapped only while no device is in use.
#pragma once

#include <xf86drm.h>
#include <xf86drmMode.h>

#include <poll.h>

#include <cstddef>
#include <cstdint>

namespace modeset {

struct DrmApi {
    drmVersionPtr (*getVersion)(int fd);
    void (*freeVersion)(drmVersionPtr version);
    int (*setClientCap)(int fd, uint64_t capability, uint64_t value);
    int (*setMaster)(int fd);
    int (*dropMaster)(int fd);
    void (*setServerInfo)(drmServerInfoPtr info);

    drmModeResPtr (*getResources)(int fd);
    void (*freeResources)(drmModeResPtr res);
    drmModePlaneResPtr (*getPlaneResources)(int fd);
    void (*freePlaneResources)(drmModePlaneResPtr res);
    drmModeConnectorPtr (*getConnector)(int fd, uint32_t id);
    drmModeConnectorPtr (*getConnectorCurrent)(int fd, uint32_t id);
    void (*freeConnector)(drmModeConnectorPtr connector);
    drmModeCrtcPtr (*getCrtc)(int fd, uint32_t id);
    void (*freeCrtc)(drmModeCrtcPtr crtc);
    drmModePlanePtr (*getPlane)(int fd, uint32_t id);
    void (*freePlane)(drmModePlanePtr plane);

    drmModeObjectPropertiesPtr (*objectGetProperties)(int fd, uint32_t id, uint32_t type);
    void (*freeObjectProperties)(drmModeObjectPropertiesPtr props);
    drmModePropertyPtr (*getProperty)(int fd, uint32_t id);
    void (*freeProperty)(drmModePropertyPtr prop);
    drmModePropertyBlobPtr (*getPropertyBlob)(int fd, uint32_t id);
    void (*freePropertyBlob)(drmModePropertyBlobPtr blob);
    int (*createPropertyBlob)(int fd, const void* data, size_t size, uint32_t* id);
    int (*destroyPropertyBlob)(int fd, uint32_t id);

    drmModeAtomicReqPtr (*atomicAlloc)();
    void (*atomicFree)(drmModeAtomicReqPtr req);
    int (*atomicAddProperty)(drmModeAtomicReqPtr req, uint32_t object, uint32_t property, uint64_t value);
    int (*atomicCommit)(int fd, drmModeAtomicReqPtr req, uint32_t flags, void* userData);

    int (*addFB)(int fd, uint32_t width, uint32_t height, uint8_t depth, uint8_t bpp, uint32_t pitch,
                 uint32_t handle, uint32_t* id);
    int (*rmFB)(int fd, uint32_t id);
    drmModeFBPtr (*getFB)(int fd, uint32_t id);
    void (*freeFB)(drmModeFBPtr fb);
    int (*dirtyFB)(int fd, uint32_t id, drmModeClipPtr clips, uint32_t count);
    // The dumb-buffer requests (create, map, destroy) go through here.
    int (*ioctl)(int fd, unsigned long request, void* arg);

    int (*addFB2WithModifiers)(int fd, uint32_t width, uint32_t height, uint32_t format, const uint32_t handles[4],
                               const uint32_t pitches[4], const uint32_t offsets[4], const uint64_t modifiers[4],
                               uint32_t* id, uint32_t flags);
    // The descriptor that page-flip events are polled on and read from: the card's own.
    int (*eventFd)(int fd);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
    // The system clock, nanoseconds since the epoch.
    int64_t (*realTimeNs)();
};

// The table in use.
const DrmApi& drmApi();
// Puts another table in place (null: libdrm's again); returns the previous one (null: libdrm's).
const DrmApi* setDrmApi(const DrmApi* api);
// The table over libdrm.
const DrmApi& libdrmApi();

} // namespace modeset
