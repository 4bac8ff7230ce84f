// The EGL output device's window system reaches libEGL, libgbm and libpciaccess through the
// module gpu-egl, opened by its first call; without the module every call fails as on a machine
// without a GPU, so the device reports its usual error instead of crashing.
#include "device/svglib/gpu/internal/EGLModule.h"
#include "device/svglib/gpu/internal/WindowSystem.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using qovtest::inFreshProcess;
using qovtest::mappedCount;

TEST(EGLModuleTest, theFirstWindowSystemCallOpensTheModuleOnce)
{
    inFreshProcess([] {
        std::string failures;
        // Has to come before the first call, as that call is what loads the module.
        if (QOVModule::isLoaded("gpu-egl"))
            failures += "opened before a call; ";
        const svg::gpu::WindowSystem& ws = svg::gpu::windowSystem();
        // No GBM device on a descriptor that is not a card.
        if (ws.createDevice(-1) != nullptr)
            failures += "a GBM device on no card; ";
        // A second call through the same table; the mapping count below must still be one.
        ws.getError();
        // Two views of the same fact: the module's own record says it is loaded, and the process
        // has the library mapped exactly once.
        if (!QOVModule::isLoaded("gpu-egl") || mappedCount("libqov-gpu-egl") != 1)
            failures += "module not opened once; ";
        return failures;
    });
}

TEST(EGLModuleTest, withoutTheModuleEveryCallFailsAsWithoutAGPU)
{
    // A fresh process is needed because a module opened earlier would hide its absence, and
    // because the changed directory would otherwise stay in force for other tests.
    inFreshProcess([] {
        std::string failures;
        // A writable array, because mkdtemp replaces the six X in place. The returned pointer
        // refers to this array, so it must live as long as dir is used.
        char pattern[] = "/tmp/egl-module-XXXXXX";
        const char* dir = mkdtemp(pattern);
        // The lambda's return type is deduced, so this early return must be a std::string like the
        // last one.
        if (!dir)
            return std::string("no folder");
        // Must precede the first window system call. The new folder is empty, so the module is not
        // found in it.
        QOVModule::setDirectory(std::string(dir) + "/");
        const svg::gpu::WindowSystem& ws = svg::gpu::windowSystem();
        if (ws.createDevice(3) != nullptr || ws.getDisplay(nullptr) != nullptr)
            failures += "a device or display; ";
        int32_t major = 0, minor = 0;
        // The calls that report through EGLBoolean must say EGL_FALSE, since callers test that
        // value and not whether the module is there.
        if (ws.initialize(nullptr, &major, &minor) != EGL_FALSE || ws.bindAPI(EGL_OPENGL_ES_API) != EGL_FALSE)
            failures += "EGL calls succeeded; ";
        // With this code a caller that logs the EGL error after a failed call prints a real
        // failure and not success.
        if (ws.getError() != EGL_NOT_INITIALIZED)
            failures += "error is not EGL_NOT_INITIALIZED; ";
        if (ws.getProcAddress("glClear") != nullptr)
            failures += "an entry point; ";
        // The same table one level lower, reached directly for the PCI calls and for those EGL
        // calls the window system above was not asked for.
        const svg::gpu::EGLModule& m = svg::gpu::eglModule();
        // libpciaccess reports success as 0, so here 0 would be the wrong answer, the reverse of
        // the EGL calls.
        if (m.pci_system_init() == 0 || m.eglMakeCurrent(nullptr, nullptr, nullptr, nullptr) != EGL_FALSE)
            failures += "PCI or EGL call succeeded; ";
        m.pci_iterator_destroy(nullptr); // nothing to free
        // The failed lookups must not have mapped the library from some other folder.
        if (mappedCount("libqov-gpu-egl") != 0)
            failures += "module mapped; ";
        std::filesystem::remove_all(dir);
        return failures;
    });
}

// Each result as the device tests it: EGL_TRUE, a handle, a descriptor, 0 from libpciaccess
// (whose errors are positive errno values, printed with strerror).
TEST(EGLModuleTest, eachMissingCallReadsAsFailureToItsCaller)
{
    // Fetched directly, so the result does not depend on whether the module is installed on the
    // test machine.
    const svg::gpu::EGLModule& m = svg::gpu::missingEGLModule();
    // Targets for the calls that write results. They are declared outside the table because the
    // lambdas capture them by reference.
    EGLint major = 0, minor = 0, count = 0;
    EGLConfig config = nullptr;
    void* base = nullptr;
    pci_device device{};
    // Each row pairs a call's name with a test that is true when the result reads as failure. The
    // tests follow the kind of result: null for handles and pointers, below 0 for a descriptor,
    // not EGL_TRUE for EGL calls, and ENODEV for PCI calls. A count of planes fails at 0 or less,
    // so a loop over the planes has nothing to visit.
    qovtest::expectEachReadsAsFailure({
        {"gbm_create_device", [&] { return m.gbm_create_device(3) == nullptr; }},
        {"gbm_device_get_fd", [&] { return m.gbm_device_get_fd(nullptr) < 0; }},
        {"gbm_surface_create", [&] { return m.gbm_surface_create(nullptr, 1, 1, 0, 0) == nullptr; }},
        {"gbm_surface_create_with_modifiers2",
         [&] { return m.gbm_surface_create_with_modifiers2(nullptr, 1, 1, 0, nullptr, 0, 0) == nullptr; }},
        {"gbm_surface_lock_front_buffer", [&] { return m.gbm_surface_lock_front_buffer(nullptr) == nullptr; }},
        {"gbm_bo_get_plane_count", [&] { return m.gbm_bo_get_plane_count(nullptr) <= 0; }},
        {"eglGetDisplay", [&] { return m.eglGetDisplay(nullptr) == EGL_NO_DISPLAY; }},
        {"eglInitialize", [&] { return m.eglInitialize(nullptr, &major, &minor) != EGL_TRUE; }},
        {"eglChooseConfig", [&] { return m.eglChooseConfig(nullptr, nullptr, &config, 1, &count) != EGL_TRUE; }},
        {"eglBindAPI", [&] { return m.eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE; }},
        {"eglCreateContext", [&] { return m.eglCreateContext(nullptr, nullptr, nullptr, nullptr) == EGL_NO_CONTEXT; }},
        {"eglCreateWindowSurface",
         [&] { return m.eglCreateWindowSurface(nullptr, nullptr, 0, nullptr) == EGL_NO_SURFACE; }},
        {"eglMakeCurrent", [&] { return m.eglMakeCurrent(nullptr, nullptr, nullptr, nullptr) != EGL_TRUE; }},
        {"eglSwapBuffers", [&] { return m.eglSwapBuffers(nullptr, nullptr) != EGL_TRUE; }},
        {"eglGetError", [&] { return m.eglGetError() != EGL_SUCCESS; }},
        {"eglQueryString", [&] { return m.eglQueryString(nullptr, EGL_EXTENSIONS) == nullptr; }},
        {"eglGetProcAddress", [&] { return m.eglGetProcAddress("glClear") == nullptr; }},
        {"pci_system_init", [&] { return m.pci_system_init() == ENODEV; }},
        {"pci_id_match_iterator_create", [&] { return m.pci_id_match_iterator_create(nullptr) == nullptr; }},
        {"pci_device_find_by_slot", [&] { return m.pci_device_find_by_slot(0, 0, 2, 0) == nullptr; }},
        {"pci_device_next", [&] { return m.pci_device_next(nullptr) == nullptr; }},
        {"pci_device_probe", [&] { return m.pci_device_probe(&device) == ENODEV; }},
        {"pci_device_map_range", [&] { return m.pci_device_map_range(&device, 0, 4096, 0, &base) == ENODEV; }},
        {"pci_device_unmap_range", [&] { return m.pci_device_unmap_range(&device, base, 4096) == ENODEV; }},
    });
}
