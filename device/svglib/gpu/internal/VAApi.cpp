// The VA-API call table: the module gpu-va's, or a test driver's in its place.
#include "device/svglib/gpu/internal/VAApi.h"

#include "utils/QOVModule.h"

#include <atomic>
#include <type_traits>

namespace svg::gpu {

namespace {

// A call that fails: no display, an error status, or a text saying why.
template <class F> struct Failing;
// Takes a member's function-pointer type apart, so that call has exactly the signature of the slot
// it fills. The primary template has no body: a member that is not a plain function pointer fails
// to compile.
template <class R, class... A> struct Failing<R (*)(A...)> {
    static R call(A...)
    {
        // Text is tested before pointers in general, or errorStr would return null. The members
        // that return a plain int have lambdas of their own in the table, because this status is
        // not zero and displayIsValid would then report a valid display.
        if constexpr (std::is_same_v<R, const char*>)
            return "VA-API is not available";
        else if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return R(VA_STATUS_ERROR_UNIMPLEMENTED);
    }
};

// Without the module every call fails, so no VA display ever opens.
const VAApi kUnavailable = {
    Failing<decltype(VAApi::getDisplayDRM)>::call,
    [](VADisplay) { return 0; },
    Failing<decltype(VAApi::initialize)>::call,
    Failing<decltype(VAApi::terminate)>::call,
    Failing<decltype(VAApi::errorStr)>::call,
    Failing<decltype(VAApi::queryVendorString)>::call,
    [](VADisplay) { return 0; },
    Failing<decltype(VAApi::queryImageFormats)>::call,
    Failing<decltype(VAApi::getConfigAttributes)>::call,
    Failing<decltype(VAApi::createConfig)>::call,
    Failing<decltype(VAApi::destroyConfig)>::call,
    Failing<decltype(VAApi::querySurfaceAttributes)>::call,
    Failing<decltype(VAApi::createSurfaces)>::call,
    Failing<decltype(VAApi::destroySurfaces)>::call,
    Failing<decltype(VAApi::createContext)>::call,
    Failing<decltype(VAApi::destroyContext)>::call,
    Failing<decltype(VAApi::createBuffer)>::call,
    Failing<decltype(VAApi::mapBuffer)>::call,
    Failing<decltype(VAApi::unmapBuffer)>::call,
    Failing<decltype(VAApi::destroyBuffer)>::call,
    Failing<decltype(VAApi::beginPicture)>::call,
    Failing<decltype(VAApi::renderPicture)>::call,
    Failing<decltype(VAApi::endPicture)>::call,
    Failing<decltype(VAApi::deriveImage)>::call,
    Failing<decltype(VAApi::destroyImage)>::call,
    Failing<decltype(VAApi::acquireBufferHandle)>::call,
    Failing<decltype(VAApi::releaseBufferHandle)>::call,
    Failing<decltype(VAApi::queryVideoProcFilters)>::call,
    Failing<decltype(VAApi::queryVideoProcFilterCaps)>::call,
    Failing<decltype(VAApi::queryVideoProcPipelineCaps)>::call,
};

std::atomic<const VAApi*> g_table{nullptr}; // null: the module's

} // namespace

const VAApi& vaApi()
{
    // A table put in place wins before the module is looked up, so a test run does not open gpu-va
    // through here. The acquire pairs with the release in setVAApi().
    if (const VAApi* table = g_table.load(std::memory_order_acquire))
        return *table;
    // Looked up once; a failed look-up is remembered as null and not tried again.
    static const VAApi* const s_module = QOVModule::get<VAApi>("gpu-va");
    return s_module ? *s_module : kUnavailable;
}

// Only the pointer is kept, so the table must outlive its use here.
const VAApi* setVAApi(const VAApi* table)
{
    return g_table.exchange(table, std::memory_order_acq_rel);
}

} // namespace svg::gpu
