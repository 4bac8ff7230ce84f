// The EGL output device's window-system calls as one table: GBM, the EGL display of a GBM
// device and its initialisation, the configuration choice, the API binding, the window surface,
// the context, the error code of the last EGL call and entry-point look-up. Filled from
// libgbm and libEGL in production (through the module gpu-egl, internal/EGLModule.h, on first
// use); the headless stand-in (testing/HeadlessGBM) puts its own in place for tests. Process-wide; swapped only while no device is in use.
#pragma once

#include <cstdint>

struct gbm_device;
struct gbm_surface;
struct gbm_bo;

namespace svg::gpu {

struct WindowSystem {
    gbm_device* (*createDevice)(int fd);
    void (*destroyDevice)(gbm_device* device);
    gbm_surface* (*createSurface)(gbm_device* device, uint32_t width, uint32_t height, uint32_t format, uint32_t flags);
    gbm_surface* (*createSurfaceWithModifiers2)(gbm_device* device, uint32_t width, uint32_t height, uint32_t format,
                                                const uint64_t* modifiers, unsigned count, uint32_t flags);
    void (*destroySurface)(gbm_surface* surface);
    gbm_bo* (*lockFrontBuffer)(gbm_surface* surface);
    void (*releaseBuffer)(gbm_surface* surface, gbm_bo* bo);
    int (*planeCount)(gbm_bo* bo);
    uint32_t (*handleForPlane)(gbm_bo* bo, int plane);
    uint32_t (*strideForPlane)(gbm_bo* bo, int plane);
    uint32_t (*offset)(gbm_bo* bo, int plane);
    uint64_t (*modifier)(gbm_bo* bo);
    uint32_t (*format)(gbm_bo* bo);
    uint32_t (*width)(gbm_bo* bo);
    uint32_t (*height)(gbm_bo* bo);
    // The descriptor of the buffer object's GBM device.
    int (*deviceFd)(gbm_bo* bo);
    void* (*userData)(gbm_bo* bo);
    void (*setUserData)(gbm_bo* bo, void* data, void (*destroy)(gbm_bo*, void*));

    void* (*getDisplay)(gbm_device* device); // EGLDisplay
    unsigned (*initialize)(void* display, int32_t* major, int32_t* minor);
    unsigned (*chooseConfig)(void* display, const int32_t* attributes, void** configs, int32_t size, int32_t* count);
    unsigned (*bindAPI)(unsigned api);
    void* (*createWindowSurface)(void* display, void* config, gbm_surface* window, const int32_t* attributes);
    void* (*createContext)(void* display, void* config, void* share, const int32_t* attributes); // EGLContext
    int32_t (*getError)();
    void* (*getProcAddress)(const char* name);
};

const WindowSystem& windowSystem();
// Puts another table in place (null: libgbm and libEGL again); returns the previous one (null:
// libgbm and libEGL).
const WindowSystem* setWindowSystem(const WindowSystem* table);

} // namespace svg::gpu
