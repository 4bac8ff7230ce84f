// Libdrm: every libdrm call of the library as one table, opened from the system's libdrm by its
// soname on first use, so that a run that never opens a card (a preview) maps no libdrm. (Not a
// player module: the daemons that set modes live outside the player's module folder.) The
// production DrmApi is filled from it; a new call is added to QOV_LIBDRM_FUNCTIONS and made
// through libdrm(). Folder-private.
#pragma once

#include "utils/QOVModule.h"

#include <xf86drm.h>
#include <xf86drmMode.h>

// X(name) for each libdrm function called here.
#define QOV_LIBDRM_FUNCTIONS(X)                                                                                        \
    X(drmGetVersion)                                                                                                   \
    X(drmFreeVersion)                                                                                                  \
    X(drmSetClientCap)                                                                                                 \
    X(drmSetMaster)                                                                                                    \
    X(drmDropMaster)                                                                                                   \
    X(drmSetServerInfo)                                                                                                \
    X(drmModeGetResources)                                                                                             \
    X(drmModeFreeResources)                                                                                            \
    X(drmModeGetPlaneResources)                                                                                        \
    X(drmModeFreePlaneResources)                                                                                       \
    X(drmModeGetConnector)                                                                                             \
    X(drmModeGetConnectorCurrent)                                                                                      \
    X(drmModeFreeConnector)                                                                                            \
    X(drmModeGetCrtc)                                                                                                  \
    X(drmModeFreeCrtc)                                                                                                 \
    X(drmModeGetPlane)                                                                                                 \
    X(drmModeFreePlane)                                                                                                \
    X(drmModeObjectGetProperties)                                                                                      \
    X(drmModeFreeObjectProperties)                                                                                     \
    X(drmModeGetProperty)                                                                                              \
    X(drmModeFreeProperty)                                                                                             \
    X(drmModeGetPropertyBlob)                                                                                          \
    X(drmModeFreePropertyBlob)                                                                                         \
    X(drmModeCreatePropertyBlob)                                                                                       \
    X(drmModeDestroyPropertyBlob)                                                                                      \
    X(drmModeAtomicAlloc)                                                                                              \
    X(drmModeAtomicFree)                                                                                               \
    X(drmModeAtomicAddProperty)                                                                                        \
    X(drmModeAtomicCommit)                                                                                             \
    X(drmModeAddFB)                                                                                                    \
    X(drmModeRmFB)                                                                                                     \
    X(drmModeGetFB)                                                                                                    \
    X(drmModeFreeFB)                                                                                                   \
    X(drmModeDirtyFB)                                                                                                  \
    X(drmIoctl)                                                                                                        \
    X(drmModeAddFB2WithModifiers)                                                                                      \
    X(drmMalloc)                                                                                                       \
    X(drmModeFreeModeInfo)

namespace modeset {

struct Libdrm {
    QOV_LIBDRM_FUNCTIONS(QOV_MODULE_MEMBER_OF)
};

// The soname opened.
inline constexpr const char* kLibdrmSoname = "libdrm.so.2";

// The table, the library opened on the first call (any thread). When it cannot be opened or lacks
// a function (logged once at warning level) it is missingLibdrm().
const Libdrm& libdrm();

// The table over library `soname`, bound at once and never closed; null (logged at warning level)
// when it cannot be opened or lacks one of the functions.
const Libdrm* openLibdrm(const char* soname);

// The table of a process without libdrm: every call fails as libdrm does without a card (no
// version, no resources, -ENODEV), so that opening a card gives its usual "no device" answer.
const Libdrm& missingLibdrm();

} // namespace modeset
