// The VA-API call table over libva and libva-drm.
#include "device/svglib/gpu/internal/VAApi.h"

#include <va/va_drm.h>

#include <atomic>

namespace svg::gpu {

namespace {

const VAApi kLibva = {
    vaGetDisplayDRM,
    vaDisplayIsValid,
    vaInitialize,
    vaTerminate,
    vaErrorStr,
    vaQueryVendorString,
    vaMaxNumImageFormats,
    vaQueryImageFormats,
    vaGetConfigAttributes,
    vaCreateConfig,
    vaDestroyConfig,
    vaQuerySurfaceAttributes,
    vaCreateSurfaces,
    vaDestroySurfaces,
    vaCreateContext,
    vaDestroyContext,
    vaCreateBuffer,
    vaMapBuffer,
    vaUnmapBuffer,
    vaDestroyBuffer,
    vaBeginPicture,
    vaRenderPicture,
    vaEndPicture,
    vaDeriveImage,
    vaDestroyImage,
    vaAcquireBufferHandle,
    vaReleaseBufferHandle,
    vaQueryVideoProcFilters,
    vaQueryVideoProcFilterCaps,
    vaQueryVideoProcPipelineCaps,
};

std::atomic<const VAApi*> g_table{&kLibva};

} // namespace

const VAApi& vaApi()
{
    return *g_table.load(std::memory_order_acquire);
}

const VAApi* setVAApi(const VAApi* table)
{
    return g_table.exchange(table ? table : &kLibva, std::memory_order_acq_rel);
}

} // namespace svg::gpu
