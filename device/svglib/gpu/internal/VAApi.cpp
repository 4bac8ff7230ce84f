// The VA-API call table over libva and libva-drm, opened on the first call, so that a run that
// decodes no video on the GPU (a preview, a software output) never maps them or the drivers'
// dependencies. Without them every call fails as VA-API does, and no display opens.
#include "device/svglib/gpu/internal/VAApi.h"

#include <va/va_drm.h>

#include <dlfcn.h>

#include <atomic>
#include <type_traits>

namespace svg::gpu {

namespace {

// X(member, symbol)
#define QOV_VA_CALLS(X) \
    X(displayIsValid, vaDisplayIsValid) \
    X(initialize, vaInitialize) \
    X(terminate, vaTerminate) \
    X(errorStr, vaErrorStr) \
    X(queryVendorString, vaQueryVendorString) \
    X(maxNumImageFormats, vaMaxNumImageFormats) \
    X(queryImageFormats, vaQueryImageFormats) \
    X(getConfigAttributes, vaGetConfigAttributes) \
    X(createConfig, vaCreateConfig) \
    X(destroyConfig, vaDestroyConfig) \
    X(querySurfaceAttributes, vaQuerySurfaceAttributes) \
    X(createSurfaces, vaCreateSurfaces) \
    X(destroySurfaces, vaDestroySurfaces) \
    X(createContext, vaCreateContext) \
    X(destroyContext, vaDestroyContext) \
    X(createBuffer, vaCreateBuffer) \
    X(mapBuffer, vaMapBuffer) \
    X(unmapBuffer, vaUnmapBuffer) \
    X(destroyBuffer, vaDestroyBuffer) \
    X(beginPicture, vaBeginPicture) \
    X(renderPicture, vaRenderPicture) \
    X(endPicture, vaEndPicture) \
    X(deriveImage, vaDeriveImage) \
    X(destroyImage, vaDestroyImage) \
    X(acquireBufferHandle, vaAcquireBufferHandle) \
    X(releaseBufferHandle, vaReleaseBufferHandle) \
    X(queryVideoProcFilters, vaQueryVideoProcFilters) \
    X(queryVideoProcFilterCaps, vaQueryVideoProcFilterCaps) \
    X(queryVideoProcPipelineCaps, vaQueryVideoProcPipelineCaps)

// What each call answers when the libraries are missing.
template <class F> struct Missing;
template <class R, class... A> struct Missing<R (*)(A...)> {
    static R call(A...)
    {
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return R(VA_STATUS_ERROR_UNIMPLEMENTED);
    }
};

const char* missingErrorStr(VAStatus) { return "the VA-API library is not installed"; }
int missingDisplayIsValid(VADisplay) { return 0; }
int missingMaxNumImageFormats(VADisplay) { return 0; }

VAApi missingTable()
{
    VAApi t{};
    t.getDisplayDRM = &Missing<decltype(t.getDisplayDRM)>::call;
#define QOV_VA_MISSING(member, symbol) t.member = &Missing<decltype(t.member)>::call;
    QOV_VA_CALLS(QOV_VA_MISSING)
#undef QOV_VA_MISSING
    t.errorStr = &missingErrorStr;
    t.displayIsValid = &missingDisplayIsValid;
    t.maxNumImageFormats = &missingMaxNumImageFormats;
    return t;
}

VAApi loadLibva()
{
    // The libraries stay mapped for the process: drivers keep pointers into them.
    void* va = dlopen("libva.so.2", RTLD_NOW | RTLD_LOCAL);
    void* drm = va ? dlopen("libva-drm.so.2", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!va || !drm)
        return missingTable();
    VAApi t{};
    bool complete = true;
    auto bind = [&](auto& member, void* library, const char* symbol) {
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(dlsym(library, symbol));
        complete = complete && member;
    };
    bind(t.getDisplayDRM, drm, "vaGetDisplayDRM");
#define QOV_VA_BIND(member, symbol) bind(t.member, va, #symbol);
    QOV_VA_CALLS(QOV_VA_BIND)
#undef QOV_VA_BIND
    return complete ? t : missingTable();
}

const VAApi& libva()
{
    static const VAApi table = loadLibva();
    return table;
}

// Null: libva's own table.
std::atomic<const VAApi*> g_table{nullptr};

} // namespace

const VAApi& vaApi()
{
    const VAApi* t = g_table.load(std::memory_order_acquire);
    return t ? *t : libva();
}

const VAApi* setVAApi(const VAApi* table)
{
    return g_table.exchange(table, std::memory_order_acq_rel);
}

} // namespace svg::gpu
