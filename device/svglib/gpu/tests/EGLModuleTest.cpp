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
        if (QOVModule::isLoaded("gpu-egl"))
            failures += "opened before a call; ";
        const svg::gpu::WindowSystem& ws = svg::gpu::windowSystem();
        // No GBM device on a descriptor that is not a card.
        if (ws.createDevice(-1) != nullptr)
            failures += "a GBM device on no card; ";
        ws.getError();
        if (!QOVModule::isLoaded("gpu-egl") || mappedCount("libqov-gpu-egl") != 1)
            failures += "module not opened once; ";
        return failures;
    });
}

TEST(EGLModuleTest, withoutTheModuleEveryCallFailsAsWithoutAGPU)
{
    inFreshProcess([] {
        std::string failures;
        char pattern[] = "/tmp/egl-module-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (!dir)
            return std::string("no folder");
        QOVModule::setDirectory(std::string(dir) + "/");
        const svg::gpu::WindowSystem& ws = svg::gpu::windowSystem();
        if (ws.createDevice(3) != nullptr || ws.getDisplay(nullptr) != nullptr)
            failures += "a device or display; ";
        int32_t major = 0, minor = 0;
        if (ws.initialize(nullptr, &major, &minor) != EGL_FALSE || ws.bindAPI(EGL_OPENGL_ES_API) != EGL_FALSE)
            failures += "EGL calls succeeded; ";
        if (ws.getError() != EGL_NOT_INITIALIZED)
            failures += "error is not EGL_NOT_INITIALIZED; ";
        if (ws.getProcAddress("glClear") != nullptr)
            failures += "an entry point; ";
        const svg::gpu::EGLModule& m = svg::gpu::eglModule();
        if (m.pci_system_init() == 0 || m.eglMakeCurrent(nullptr, nullptr, nullptr, nullptr) != EGL_FALSE)
            failures += "PCI or EGL call succeeded; ";
        m.pci_iterator_destroy(nullptr); // nothing to free
        if (mappedCount("libqov-gpu-egl") != 0)
            failures += "module mapped; ";
        std::filesystem::remove_all(dir);
        return failures;
    });
}
