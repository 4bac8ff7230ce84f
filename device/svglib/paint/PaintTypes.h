// The enumerations every paint path shares (surface types, back ends with their compatibility
// classes, hit-test kinds, raster flags). Values are part of the contract: they are stored and
// tested with bit masks. Constants; any thread.
#pragma once

#include <cstdint>

namespace svg {

enum SurfaceType : int32_t {
    SurfaceARGB = 0,
    SurfaceRGB = 1,
    SurfaceA8 = 2,
};

enum Backend : int32_t {
    BackendCairo = 2,    // the Cairo raster device and its contexts
    BackendGL = 9,       // the GL output device and its GPU contexts
    BackendGLCairo = 11, // software (Cairo) similar contexts of the GL device
    BackendList = 12,    // the display-list device and its contexts
    BackendScene = 13,   // GPU scene similar contexts
};

// Compatibility classes over the back-end value as a bit index.
constexpr uint32_t kBackendCairoClass = 0x924;  // 2, 5, 8, 11
constexpr uint32_t kBackendPlainClass = 0x493;  // 0, 1, 4, 7, 10
constexpr uint32_t kBackendNativeClass = 0x248; // 3, 6, 9

constexpr bool inBackendClass(int32_t backend, uint32_t mask)
{
    return backend >= 0 && backend < 32 && ((mask >> backend) & 1u) != 0;
}

// Whether a surface made for `made` can serve a consumer of back end `wanted`: both of the
// Cairo class, both of the plain class, or a native back end with the very same value.
constexpr bool backendsShareSurfaces(int32_t made, int32_t wanted)
{
    if (inBackendClass(made, kBackendCairoClass) && inBackendClass(wanted, kBackendCairoClass))
        return true;
    if (inBackendClass(made, kBackendPlainClass) && inBackendClass(wanted, kBackendPlainClass))
        return true;
    return inBackendClass(made, kBackendNativeClass) && made == wanted;
}

enum InTest : int32_t {
    InTestNone = 0,
    InTestFill = 1,
    InTestStroke = 2,
    InTestFillOrStroke = 3,
    InTestPainted = 4,
    InTestBoundingBox = 5,
};

// Flags of software rasters.
constexpr unsigned RasterStreamed = 2; // rewritten often; a GPU device streams its uploads
constexpr unsigned Raster8Bit = 4;     // 4 bytes per colour pixel even in a wide rendering mode

} // namespace svg
