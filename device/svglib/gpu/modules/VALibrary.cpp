// The module gpu-va: the VA-API calls over libva and libva-drm, so that only a run that decodes
// video on the GPU maps them.
#include "device/svglib/gpu/internal/VAApi.h"
#include "utils/QOVModule.h"

#include <va/va_drm.h>

namespace {

using svg::gpu::VAApi;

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

} // namespace

QOV_MODULE_DEFINE("gpu-va", VAApi, kLibva)
