/*
 * Routes the window-system calls of the EGL output through one table of function pointers.
 * windowSystem() returns the table that setWindowSystem() put in place, or else the one platform()
 * builds from eglModule(). GBM functions whose types match go straight into it, while the rest
 * pass through small adapters that cast handles or join two calls. missingEGLModule() is the
 * substitute given to the module loader. An exchanged table affects callers of windowSystem()
 * only: code calling eglModule() directly still reaches the module.
 */
#include "device/svglib/gpu/internal/WindowSystem.h"

#include "device/svglib/gpu/internal/EGLModule.h"

#include <atomic>

namespace svg::gpu {

namespace {

uint32_t handleForPlane(gbm_bo* bo, int plane)
{
    // GBM returns a union here; the table carries its 32-bit member, the form DRM uses for buffer
    // handles.
    return eglModule().gbm_bo_get_handle_for_plane(bo, plane).u32;
}

int deviceFd(gbm_bo* bo)
{
    // The descriptor belongs to the GBM device and is not a duplicate, so the caller must not
    // close it.
    return eglModule().gbm_device_get_fd(eglModule().gbm_bo_get_device(bo));
}

void* getDisplay(gbm_device* device)
{
    return eglModule().eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(device));
}

unsigned initialize(void* display, int32_t* major, int32_t* minor)
{
    return eglModule().eglInitialize(display, major, minor);
}

unsigned chooseConfig(void* display, const int32_t* attributes, void** configs, int32_t size, int32_t* count)
{
    return eglModule().eglChooseConfig(display, attributes, configs, size, count);
}

unsigned bindAPI(unsigned api)
{
    return eglModule().eglBindAPI(api);
}

void* createWindowSurface(void* display, void* config, gbm_surface* window, const int32_t* attributes)
{
    return eglModule().eglCreateWindowSurface(display, config, reinterpret_cast<EGLNativeWindowType>(window),
                                              attributes);
}

void* createContext(void* display, void* config, void* share, const int32_t* attributes)
{
    return eglModule().eglCreateContext(display, config, share, attributes);
}

int32_t getError()
{
    return eglModule().eglGetError();
}

void* getProcAddress(const char* name)
{
    return reinterpret_cast<void*>(eglModule().eglGetProcAddress(name));
}

// Filled on first use, so that the module is opened only by a run that reaches the window system.
const WindowSystem& platform()
{
    // Built once, under the language's guard for local statics, and shared by later calls.
    static const WindowSystem table = [] {
        const EGLModule& m = eglModule();
        // Filled by position, so the order must follow the members of WindowSystem. Several
        // neighbours, such as format, width and height, share one type, and swapping them would
        // still compile.
        return WindowSystem{
            m.gbm_create_device,
            m.gbm_device_destroy,
            m.gbm_surface_create,
            m.gbm_surface_create_with_modifiers2,
            m.gbm_surface_destroy,
            m.gbm_surface_lock_front_buffer,
            m.gbm_surface_release_buffer,
            m.gbm_bo_get_plane_count,
            handleForPlane,
            m.gbm_bo_get_stride_for_plane,
            m.gbm_bo_get_offset,
            m.gbm_bo_get_modifier,
            m.gbm_bo_get_format,
            m.gbm_bo_get_width,
            m.gbm_bo_get_height,
            deviceFd,
            m.gbm_bo_get_user_data,
            m.gbm_bo_set_user_data,
            getDisplay,
            initialize,
            chooseConfig,
            bindAPI,
            createWindowSurface,
            createContext,
            getError,
            getProcAddress,
        };
    }();
    return table;
}

// Null: the table over libgbm and libEGL.
std::atomic<const WindowSystem*> g_table{nullptr};

} // namespace

const WindowSystem& windowSystem()
{
    const WindowSystem* table = g_table.load(std::memory_order_acquire);
    return table ? *table : platform();
}

const EGLModule& missingEGLModule()
{
    static const EGLModule missing = [] {
        EGLModule table = QOV_MODULE_MISSING_VALUE(EGLModule, QOV_EGL_FUNCTIONS);
        // Replaces the general result of the macro, so that a caller asking why an EGL call failed
        // gets a real EGL error code.
        table.eglGetError = []() -> EGLint { return EGL_NOT_INITIALIZED; };
        // libpciaccess gives an errno, not its negation: its callers print it with strerror.
        table.pci_device_map_range = QOV_MODULE_MISSING_RESULT(pci_device_map_range, ENODEV);
        table.pci_device_probe = QOV_MODULE_MISSING_RESULT(pci_device_probe, ENODEV);
        table.pci_device_unmap_range = QOV_MODULE_MISSING_RESULT(pci_device_unmap_range, ENODEV);
        table.pci_system_init = QOV_MODULE_MISSING_RESULT(pci_system_init, ENODEV);
        return table;
    }();
    return missing;
}

const EGLModule& eglModule()
{
    // The reference is bound on the first call and stays, so later calls skip the look-up.
    static const EGLModule& table = qovForwardingModule("gpu-egl", missingEGLModule());
    return table;
}

const WindowSystem* setWindowSystem(const WindowSystem* table)
{
    // Swaps in one atomic step; the returned pointer is what a caller passes back later to restore
    // the former state.
    return g_table.exchange(table);
}

} // namespace svg::gpu
