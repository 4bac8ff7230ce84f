// The VA-API calls of the decoders, the factory and the capture step as one table, filled from
// libva and libva-drm by the module gpu-va (modules/VALibrary.cpp, opened on first use; missing:
// every call fails, no display opens); the test driver (testing/FakeVA) puts its own in place while
// it lives. Process-wide; swapped only while no VA display is open. Only .cpp files of this
// folder and the test driver include it (it brings libva's headers).
#pragma once

#include <va/va.h>
#include <va/va_drmcommon.h>
#include <va/va_vpp.h>

#include <cstdint>

namespace svg::gpu {

struct VAApi {
    static constexpr uint32_t kVersion = 1; // the module's layout: renumber when a member changes

    VADisplay (*getDisplayDRM)(int fd);
    int (*displayIsValid)(VADisplay dpy);
    VAStatus (*initialize)(VADisplay dpy, int* major, int* minor);
    VAStatus (*terminate)(VADisplay dpy);
    const char* (*errorStr)(VAStatus status);
    const char* (*queryVendorString)(VADisplay dpy);
    int (*maxNumImageFormats)(VADisplay dpy);
    VAStatus (*queryImageFormats)(VADisplay dpy, VAImageFormat* formats, int* count);
    VAStatus (*getConfigAttributes)(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                                    VAConfigAttrib* attributes, int count);
    VAStatus (*createConfig)(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint, VAConfigAttrib* attributes,
                             int count, VAConfigID* config);
    VAStatus (*destroyConfig)(VADisplay dpy, VAConfigID config);
    VAStatus (*querySurfaceAttributes)(VADisplay dpy, VAConfigID config, VASurfaceAttrib* attributes,
                                       unsigned int* count);
    VAStatus (*createSurfaces)(VADisplay dpy, unsigned int format, unsigned int width, unsigned int height,
                               VASurfaceID* surfaces, unsigned int count, VASurfaceAttrib* attributes,
                               unsigned int attributeCount);
    VAStatus (*destroySurfaces)(VADisplay dpy, VASurfaceID* surfaces, int count);
    VAStatus (*createContext)(VADisplay dpy, VAConfigID config, int width, int height, int flags,
                              VASurfaceID* targets, int count, VAContextID* context);
    VAStatus (*destroyContext)(VADisplay dpy, VAContextID context);
    VAStatus (*createBuffer)(VADisplay dpy, VAContextID context, VABufferType type, unsigned int size,
                             unsigned int elements, void* data, VABufferID* buffer);
    VAStatus (*mapBuffer)(VADisplay dpy, VABufferID buffer, void** data);
    VAStatus (*unmapBuffer)(VADisplay dpy, VABufferID buffer);
    VAStatus (*destroyBuffer)(VADisplay dpy, VABufferID buffer);
    VAStatus (*beginPicture)(VADisplay dpy, VAContextID context, VASurfaceID target);
    VAStatus (*renderPicture)(VADisplay dpy, VAContextID context, VABufferID* buffers, int count);
    VAStatus (*endPicture)(VADisplay dpy, VAContextID context);
    VAStatus (*deriveImage)(VADisplay dpy, VASurfaceID surface, VAImage* image);
    VAStatus (*destroyImage)(VADisplay dpy, VAImageID image);
    VAStatus (*acquireBufferHandle)(VADisplay dpy, VABufferID buffer, VABufferInfo* info);
    VAStatus (*releaseBufferHandle)(VADisplay dpy, VABufferID buffer);
    VAStatus (*queryVideoProcFilters)(VADisplay dpy, VAContextID context, VAProcFilterType* filters,
                                      unsigned int* count);
    VAStatus (*queryVideoProcFilterCaps)(VADisplay dpy, VAContextID context, VAProcFilterType type, void* caps,
                                         unsigned int* count);
    VAStatus (*queryVideoProcPipelineCaps)(VADisplay dpy, VAContextID context, VABufferID* filters,
                                           unsigned int count, VAProcPipelineCaps* caps);
};

const VAApi& vaApi();
// Puts another table in place (null: the module's again); returns the previous one.
const VAApi* setVAApi(const VAApi* table);

} // namespace svg::gpu
