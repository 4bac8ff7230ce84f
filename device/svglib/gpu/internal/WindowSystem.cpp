#include "device/svglib/gpu/internal/WindowSystem.h"

#include <EGL/egl.h>
#include <gbm.h>

#include <atomic>

namespace svg::gpu {

namespace {

uint32_t handleForPlane(gbm_bo* bo, int plane)
{
    return gbm_bo_get_handle_for_plane(bo, plane).u32;
}

int deviceFd(gbm_bo* bo)
{
    return gbm_device_get_fd(gbm_bo_get_device(bo));
}

void* getDisplay(gbm_device* device)
{
    return eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(device));
}

unsigned initialize(void* display, int32_t* major, int32_t* minor)
{
    return eglInitialize(display, major, minor);
}

unsigned chooseConfig(void* display, const int32_t* attributes, void** configs, int32_t size, int32_t* count)
{
    return eglChooseConfig(display, attributes, configs, size, count);
}

unsigned bindAPI(unsigned api)
{
    return eglBindAPI(api);
}

void* createWindowSurface(void* display, void* config, gbm_surface* window, const int32_t* attributes)
{
    return eglCreateWindowSurface(display, config, reinterpret_cast<EGLNativeWindowType>(window), attributes);
}

void* createContext(void* display, void* config, void* share, const int32_t* attributes)
{
    return eglCreateContext(display, config, share, attributes);
}

int32_t getError()
{
    return eglGetError();
}

void* getProcAddress(const char* name)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

const WindowSystem kPlatform = {
    gbm_create_device,
    gbm_device_destroy,
    gbm_surface_create,
    gbm_surface_create_with_modifiers2,
    gbm_surface_destroy,
    gbm_surface_lock_front_buffer,
    gbm_surface_release_buffer,
    gbm_bo_get_plane_count,
    handleForPlane,
    gbm_bo_get_stride_for_plane,
    gbm_bo_get_offset,
    gbm_bo_get_modifier,
    gbm_bo_get_format,
    gbm_bo_get_width,
    gbm_bo_get_height,
    deviceFd,
    gbm_bo_get_user_data,
    gbm_bo_set_user_data,
    getDisplay,
    initialize,
    chooseConfig,
    bindAPI,
    createWindowSurface,
    createContext,
    getError,
    getProcAddress,
};

std::atomic<const WindowSystem*> g_table{&kPlatform};

} // namespace

const WindowSystem& windowSystem()
{
    return *g_table.load(std::memory_order_acquire);
}

const WindowSystem* setWindowSystem(const WindowSystem* table)
{
    return g_table.exchange(table ? table : &kPlatform);
}

} // namespace svg::gpu
