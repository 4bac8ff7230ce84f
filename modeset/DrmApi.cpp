#include "modeset/DrmApi.h"

#include "modeset/internal/Libdrm.h"

#include <dlfcn.h>
#include <glib.h>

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

// Filled on first use, so that the module is opened only by a run that reaches a card.
const DrmApi& libdrmTable()
{
    static const DrmApi table = [] {
        const Libdrm& m = libdrm();
        return DrmApi{
            m.drmGetVersion,
            m.drmFreeVersion,
            m.drmSetClientCap,
            m.drmSetMaster,
            m.drmDropMaster,
            m.drmSetServerInfo,
            m.drmModeGetResources,
            m.drmModeFreeResources,
            m.drmModeGetPlaneResources,
            m.drmModeFreePlaneResources,
            m.drmModeGetConnector,
            m.drmModeGetConnectorCurrent,
            m.drmModeFreeConnector,
            m.drmModeGetCrtc,
            m.drmModeFreeCrtc,
            m.drmModeGetPlane,
            m.drmModeFreePlane,
            m.drmModeObjectGetProperties,
            m.drmModeFreeObjectProperties,
            m.drmModeGetProperty,
            m.drmModeFreeProperty,
            m.drmModeGetPropertyBlob,
            m.drmModeFreePropertyBlob,
            m.drmModeCreatePropertyBlob,
            m.drmModeDestroyPropertyBlob,
            m.drmModeAtomicAlloc,
            m.drmModeAtomicFree,
            m.drmModeAtomicAddProperty,
            m.drmModeAtomicCommit,
            m.drmModeAddFB,
            m.drmModeRmFB,
            m.drmModeGetFB,
            m.drmModeFreeFB,
            m.drmModeDirtyFB,
            m.drmIoctl,
            m.drmModeAddFB2WithModifiers,
            cardEventFd,
            ::poll,
            systemClockNs,
        };
    }();
    return table;
}

// Null: the table over libdrm.
std::atomic<const DrmApi*> g_api{nullptr};

} // namespace

const DrmApi& drmApi()
{
    const DrmApi* api = g_api.load(std::memory_order_acquire);
    return api ? *api : libdrmTable();
}

const DrmApi* setDrmApi(const DrmApi* api)
{
    return g_api.exchange(api);
}

const DrmApi& libdrmApi()
{
    return libdrmTable();
}

const Libdrm* openLibdrm(const char* soname)
{
    // Bound at once and kept for the life of the process, like a linked library.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "%s cannot be opened: %s", soname, dlerror());
        return nullptr;
    }
    auto* opened = new Libdrm;
    bool complete = true;
#define QOV_LIBDRM_BIND(name)                                                                                          \
    if (complete && !(opened->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)))) {                     \
        g_log(nullptr, G_LOG_LEVEL_WARNING, "%s has no function %s", soname, #name);                                   \
        complete = false;                                                                                              \
    }
    QOV_LIBDRM_FUNCTIONS(QOV_LIBDRM_BIND)
#undef QOV_LIBDRM_BIND
    if (complete)
        return opened;
    delete opened;
    dlclose(handle);
    return nullptr;
}

const Libdrm& missingLibdrm()
{
    static const Libdrm missing = QOV_MODULE_MISSING_VALUE(Libdrm, QOV_LIBDRM_FUNCTIONS);
    return missing;
}

const Libdrm& libdrm()
{
    static const Libdrm* const table = openLibdrm(kLibdrmSoname);
    return table ? *table : missingLibdrm();
}

} // namespace modeset
